#pragma once

// What can be shared: the screens and the windows on them, each with a
// small picture for the share dialog.
//
// Ids are what the media room's screen capture accepts: "screen:<index>"
// (the index into QGuiApplication::screens()) and "window:<native id>".

#include <QByteArray>
#include <QImage>
#include <QCoro/QCoroTask>
#include <QList>
#include <QSize>
#include <QString>

namespace velmora::platform {

enum class CaptureSourceType { screen, window };

struct CaptureSource {
    QString id;
    QString name; // the screen's name or the window's title
    CaptureSourceType type = CaptureSourceType::screen;
    QByteArray thumbnail; // PNG, fitted inside the asked size; empty when it could not be taken
};

// Pieces every desktop shares: a picture fitted inside `size` as PNG (empty
// for a null picture), and the screens Qt lists, each with its picture.
QByteArray fittedPng(const QImage &picture, QSize size);
QList<CaptureSource> screenSources(QSize thumbnailSize);

class CaptureSourceEnumerator {
public:
    virtual ~CaptureSourceEnumerator() = default;
    // Screens first, then windows from top to bottom. Fails (std::runtime_error)
    // when this desktop cannot be listed.
    virtual QCoro::Task<QList<CaptureSource>> listSources(QList<CaptureSourceType> types, QSize thumbnailSize) = 0;
    // Whether a listed source still exists (a window that was closed does not).
    [[nodiscard]] virtual bool exists(const QString &sourceId) const
    {
        Q_UNUSED(sourceId)
        return true;
    }
};

} // namespace velmora::platform
