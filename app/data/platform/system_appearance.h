#pragma once

// Whether the operating system asks applications for a dark appearance.

#include <QObject>

#include <memory>

namespace velmora {

class SystemAppearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The current setting; false (light) whenever it cannot be read.
    [[nodiscard]] virtual bool prefersDark() const = 0;

    // The platform's own source: the desktop portal on Linux, the registry on Windows.
    static std::unique_ptr<SystemAppearance> create();

signals:
    void changed(bool dark);
};

// A source whose setting is changed by hand (tests, and platforms without one).
class FixedAppearance : public SystemAppearance {
    Q_OBJECT
public:
    explicit FixedAppearance(bool dark = false, QObject *parent = nullptr) : SystemAppearance(parent), m_dark(dark) {}
    [[nodiscard]] bool prefersDark() const override { return m_dark; }
    void setDark(bool dark)
    {
        if (dark == m_dark)
            return;
        m_dark = dark;
        emit changed(dark);
    }

private:
    bool m_dark;
};

} // namespace velmora
