/*
 * Lists X11 capture sources without blocking the UI thread. listSources reads the screens' names
 * and device-pixel rectangles on the UI thread, then runs listOnOwnConnection on a worker with its
 * own xcb connection. The worker grabs each screen from the root window and each shown, titled
 * client window. It returns the sources or an error text, which listSources turns back into an
 * exception. exists checks a window id on Qt's own connection.
 */
#include "data/platform/x11_capture_sources.h"

#include <QCoro/QCoroFuture>
#include <QGuiApplication>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>

#include <xcb/xcb.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace velmora::platform {

namespace {

// xcb allocates replies with malloc, so this owner releases them with free.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
XcbReply<T> own(T *reply)
{
    return XcbReply<T>(reply, &std::free);
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    // only_if_exists is 1, so an atom the server does not know comes back as none and is not
    // created; property reads with it then return empty.
    auto reply = own(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The bytes of a window property, or empty.
QByteArray property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    if (name == XCB_ATOM_NONE)
        return {};
    // Reads from offset 0, at most 4096 32-bit units (16 KiB), without deleting the property.
    auto reply = own(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, 4096), nullptr));
    // A property missing from the window reports the type none.
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

QList<xcb_window_t> windowList(const QByteArray &bytes)
{
    QList<xcb_window_t> windows;
    const auto *ids = reinterpret_cast<const xcb_window_t *>(bytes.constData());
    // Only whole ids are read: 12 bytes give three 4-byte windows, and leftover bytes are dropped.
    for (qsizetype i = 0; i < bytes.size() / qsizetype(sizeof(xcb_window_t)); ++i)
        windows.append(ids[i]);
    return windows;
}

// The connection, root window and two atoms shared by the title, visibility and stacking queries.
// It owns none of them.
struct X11 {
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t utf8 = XCB_ATOM_NONE;
    xcb_atom_t netWmName = XCB_ATOM_NONE;

    QString title(xcb_window_t window) const
    {
        // Prefers the UTF-8 _NET_WM_NAME and falls back to WM_NAME, which is also decoded as
        // UTF-8.
        QByteArray name = property(connection, window, netWmName, utf8);
        if (name.isEmpty())
            name = property(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        return QString::fromUtf8(name).trimmed();
    }

    bool isShown(xcb_window_t window) const
    {
        auto attributes = own(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, window), nullptr));
        // Skips unmapped windows, override-redirect windows such as menus and tooltips, and
        // input-only windows.
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect
               && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
    }

    // Top-most first.
    QList<xcb_window_t> windows() const
    {
        // The stacking list runs bottom to top. The plain client list is used only when no
        // stacking list is offered.
        QList<xcb_window_t> list = windowList(
            property(connection, root, atom(connection, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW));
        if (list.isEmpty())
            list =
                windowList(property(connection, root, atom(connection, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW));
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
        // Reversing turns the bottom-to-top order into top-most first, for whichever list was
        // found.
        std::reverse(list.begin(), list.end());
        return list;
    }
};

} // namespace

namespace {

// The pixels of a rectangle of a drawable (a window, or the root for a
// screen), or a null picture when they cannot be had.
QImage grab(xcb_connection_t *connection, xcb_drawable_t drawable, QRect area)
{
    if (area.isEmpty())
        return {};
    // The plane mask ~0U takes every plane, and the coordinates are relative to the drawable.
    auto reply = own(xcb_get_image_reply(connection,
                                         xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                                                       int16_t(area.x()), int16_t(area.y()),
                                                       uint16_t(area.width()), uint16_t(area.height()), ~0U),
                                         nullptr));
    // True-colour displays hand 32 bits a pixel (blue, green, red, unused).
    if (!reply || reply->depth < 24
        || xcb_get_image_data_length(reply.get()) < area.width() * area.height() * 4)
        return {};
    // The QImage only points into the reply, which is freed on return, so copy takes the pixels. A
    // 100 × 50 area needs 20,000 bytes in rows of 400.
    return QImage(xcb_get_image_data(reply.get()), area.width(), area.height(), area.width() * 4,
                  QImage::Format_RGB32)
        .copy();
}

// What the worker needs to know about a QScreen, gathered on the UI thread.
struct ScreenArea {
    QString name;
    QRect geometry; // in the root window, device pixels
};

// The error travels as text inside the value the future returns; listSources throws it on the
// awaiting side.
struct Listing {
    QList<CaptureSource> sources;
    QString error;
};

// On a connection of its own, so that it can run on a worker thread: the
// round trips and the pictures' scaling and encoding never hold the UI.
Listing listOnOwnConnection(const QByteArray &display, const QList<CaptureSourceType> &types,
                            QSize thumbnailSize, const QList<ScreenArea> &screens)
{
    // An empty DISPLAY lets xcb choose its default display.
    xcb_connection_t *connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    // Closes the connection on every return below.
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> closing(connection, &xcb_disconnect);
    // Both checks are made because xcb reports a failed connect through has_error.
    if (!connection || xcb_connection_has_error(connection))
        return {{}, QStringLiteral("could not connect to the X11 display")};
    X11 x11;
    x11.connection = connection;
    // The first X screen's root window; every screen area is grabbed from it.
    x11.root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    x11.utf8 = atom(connection, "UTF8_STRING");
    x11.netWmName = atom(connection, "_NET_WM_NAME");

    Listing listing;
    if (types.contains(CaptureSourceType::screen)) {
        // Screen ids are positions in Qt's list at the time of the call, so the first screen is
        // "screen:0".
        for (qsizetype i = 0; i < screens.size(); ++i)
            listing.sources.append(
                {QStringLiteral("screen:%1").arg(i), screens[i].name, CaptureSourceType::screen,
                 fittedPng(grab(connection, x11.root, screens[i].geometry), thumbnailSize)});
    }
    // With no screens, windows are not listed either.
    if (types.contains(CaptureSourceType::window) && !screens.isEmpty()) {
        for (xcb_window_t window : x11.windows()) {
            if (!x11.isShown(window))
                continue;
            const QString title = x11.title(window);
            if (title.isEmpty())
                continue;
            auto geometry =
                own(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
            // The rectangle starts at 0,0 because grab reads in the window's own coordinates. A
            // failed geometry query gives an empty rectangle and a null picture, but the window is
            // still listed.
            const QRect area = geometry ? QRect(0, 0, geometry->width, geometry->height) : QRect();
            listing.sources.append({QStringLiteral("window:%1").arg(window), title, CaptureSourceType::window,
                                    fittedPng(grab(connection, window, area), thumbnailSize)});
        }
    }
    return listing;
}

} // namespace

QCoro::Task<QList<CaptureSource>> X11CaptureSourceEnumerator::listSources(QList<CaptureSourceType> types,
                                                                          QSize thumbnailSize)
{
    // Only an X11 platform offers this native interface; any other platform ends here.
    auto *native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!native || !native->connection())
        throw std::runtime_error("the desktop is not an X11 display");
    // What only the UI thread may ask: the screens' names and places.
    QList<ScreenArea> screens;
    const QList<QScreen *> all = QGuiApplication::screens();
    for (qsizetype i = 0; i < all.size(); ++i) {
        QScreen *screen = all[i];
        const QRect geometry = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        // Unnamed screens are called "Screen 1", "Screen 2" and so on by position. At a ratio of
        // 1.5, a 1920 × 1080 screen at 1920,0 becomes 2880 × 1620 at 2880,0.
        screens.append({screen->name().isEmpty() ? QStringLiteral("Screen %1").arg(i + 1) : screen->name(),
                        QRect(geometry.topLeft() * ratio, geometry.size() * ratio)});
    }
    // DISPLAY is read here and copied into the worker, so both connections point at the same
    // display.
    const QByteArray display = qgetenv("DISPLAY");
    // Named before the await (a temporary lambda inside it is destroyed twice by GCC 12).
    auto work = [display, types, thumbnailSize, screens] {
        return listOnOwnConnection(display, types, thumbnailSize, screens);
    };
    // The lambda holds its own copies, so the worker uses none of this coroutine's locals.
    QFuture<Listing> running = QtConcurrent::run(std::move(work));
    // The coroutine resumes once the worker's listing is ready.
    const Listing listing = co_await running;
    if (!listing.error.isEmpty())
        throw std::runtime_error(listing.error.toStdString());
    co_return listing.sources;
}

bool X11CaptureSourceEnumerator::exists(const QString &sourceId) const
{
    if (!sourceId.startsWith(QLatin1String("window:")))
        return true; // screens come and go with Qt's screen list, not here
    auto *native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Without X11 access, windows are assumed to still exist.
    if (!native || !native->connection())
        return true;
    bool valid = false;
    // mid(7) drops "window:": "window:4194307" gives 4194307, and text that is not a number sets
    // valid to false.
    const xcb_window_t window = sourceId.mid(7).toUInt(&valid);
    if (!valid)
        return false;
    xcb_connection_t *connection = native->connection();
    // A window that was destroyed answers with an error instead of attributes.
    xcb_generic_error_t *error = nullptr;
    auto reply = own(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), &error));
    // The error matters only as a sign that the window is gone; free also accepts the null left
    // when there is no error.
    std::free(error);
    return reply != nullptr;
}

} // namespace velmora::platform
