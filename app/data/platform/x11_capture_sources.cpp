#include "data/platform/x11_capture_sources.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <xcb/xcb.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace velmora::platform {

namespace {

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
XcbReply<T> own(T *reply)
{
    return XcbReply<T>(reply, &std::free);
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    auto reply = own(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The bytes of a window property, or empty.
QByteArray property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    if (name == XCB_ATOM_NONE)
        return {};
    auto reply = own(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, 4096), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

QList<xcb_window_t> windowList(const QByteArray &bytes)
{
    QList<xcb_window_t> windows;
    const auto *ids = reinterpret_cast<const xcb_window_t *>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size() / qsizetype(sizeof(xcb_window_t)); ++i)
        windows.append(ids[i]);
    return windows;
}

struct X11 {
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t utf8 = XCB_ATOM_NONE;
    xcb_atom_t netWmName = XCB_ATOM_NONE;

    QString title(xcb_window_t window) const
    {
        QByteArray name = property(connection, window, netWmName, utf8);
        if (name.isEmpty())
            name = property(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        return QString::fromUtf8(name).trimmed();
    }

    bool isShown(xcb_window_t window) const
    {
        auto attributes = own(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect
               && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
    }

    // Top-most first.
    QList<xcb_window_t> windows() const
    {
        QList<xcb_window_t> list = windowList(property(
            connection, root, atom(connection, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW));
        if (list.isEmpty())
            list = windowList(property(connection, root, atom(connection, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW));
        if (list.isEmpty()) {
            // No window manager: the root's children, bottom to top.
            auto tree = own(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
            if (tree) {
                const xcb_window_t *children = xcb_query_tree_children(tree.get());
                const int count = xcb_query_tree_children_length(tree.get());
                for (int i = 0; i < count; ++i)
                    list.append(children[i]);
            }
        }
        std::reverse(list.begin(), list.end());
        return list;
    }
};

} // namespace

QCoro::Task<QList<CaptureSource>> X11CaptureSourceEnumerator::listSources(QList<CaptureSourceType> types,
                                                                          QSize thumbnailSize)
{
    auto *native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!native || !native->connection())
        throw std::runtime_error("the desktop is not an X11 display");
    X11 x11;
    x11.connection = native->connection();
    const xcb_setup_t *setup = xcb_get_setup(x11.connection);
    x11.root = xcb_setup_roots_iterator(setup).data->root;
    x11.utf8 = atom(x11.connection, "UTF8_STRING");
    x11.netWmName = atom(x11.connection, "_NET_WM_NAME");

    QList<CaptureSource> sources;
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (types.contains(CaptureSourceType::screen))
        sources = screenSources(thumbnailSize);
    if (types.contains(CaptureSourceType::window) && !screens.isEmpty()) {
        for (xcb_window_t window : x11.windows()) {
            if (!x11.isShown(window))
                continue;
            const QString title = x11.title(window);
            if (title.isEmpty())
                continue;
            sources.append({QStringLiteral("window:%1").arg(window), title, CaptureSourceType::window,
                            fittedPng(screens.first()->grabWindow(WId(window)).toImage(), thumbnailSize)});
        }
    }
    co_return sources;
}

bool X11CaptureSourceEnumerator::exists(const QString &sourceId) const
{
    if (!sourceId.startsWith(QLatin1String("window:")))
        return true; // screens come and go with Qt's screen list, not here
    auto *native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!native || !native->connection())
        return true;
    bool valid = false;
    const xcb_window_t window = sourceId.mid(7).toUInt(&valid);
    if (!valid)
        return false;
    xcb_connection_t *connection = native->connection();
    // A window that was destroyed answers with an error instead of attributes.
    xcb_generic_error_t *error = nullptr;
    auto reply = own(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), &error));
    std::free(error);
    return reply != nullptr;
}

} // namespace velmora::platform
