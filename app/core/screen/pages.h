#pragma once

// Which view shows a page. The choice of page is state, made in C++ by a
// router (the root screen, the shell's content pane); the view of each page
// is registered by the feature that owns it, so that adding a screen means
// registering it, not editing a switch in a view.
//
//   VELMORA_PAGE(chat, "qrc:/qt/qml/Velmora/Chat/ChatPanel.qml");
//
// in the source file of the page's state class (that file is linked whenever
// the page's QML module is).

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace velmora {

namespace pages {
// Registers (or replaces) the view of page `name`.
void add(const QString &name, const QUrl &view);
// The view of page `name`; an empty URL when no feature registered it.
[[nodiscard]] QUrl view(const QString &name);
[[nodiscard]] bool has(const QString &name);

struct Registration {
    Registration(const char *name, const char *view);
};
} // namespace pages

// The page registry for views: Pages.view("chat") in QML.
class Pages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE static QUrl view(const QString &name) { return pages::view(name); }
    Q_INVOKABLE static bool has(const QString &name) { return pages::has(name); }
};

} // namespace velmora

#define VELMORA_PAGE_CONCAT2(a, b) a##b
#define VELMORA_PAGE_CONCAT(a, b) VELMORA_PAGE_CONCAT2(a, b)
#define VELMORA_PAGE(name, view)                                                                               \
    namespace {                                                                                                \
    const ::velmora::pages::Registration VELMORA_PAGE_CONCAT(velmoraPage_, name)(#name, view);                  \
    }
