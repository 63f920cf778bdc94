#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

namespace velmora {

class Container;
class Theme;

// Drives the QML `Theme` from the state: the palette of paletteProvider and the
// system's light/dark setting. Placed once in the root of the window; the first
// look is applied at once, later changes blend.
class ThemeBinding : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

public:
    explicit ThemeBinding(QObject *parent = nullptr);

    static void bind(Theme &theme, Container &container);

    void classBegin() override {}
    void componentComplete() override;
};

} // namespace velmora
