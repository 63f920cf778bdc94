#pragma once

// A window of one colour, for a share to capture.

#include <QColor>
#include <QPainter>
#include <QRasterWindow>

namespace velmora::test {

class FilledWindow : public QRasterWindow {
public:
    explicit FilledWindow(QColor colour) : m_colour(colour) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), m_colour);
    }

private:
    QColor m_colour;
};

} // namespace velmora::test
