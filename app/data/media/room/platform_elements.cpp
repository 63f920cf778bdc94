#include "data/media/room/platform_elements.h"

#include "data/media/room/gst_support.h"

#include <QGuiApplication>
#include <QScreen>

#include <stdexcept>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace velmora::media {

namespace {

// Small buffers: a call is about latency, not about surviving a busy machine.
void lowLatency(GstElement *element, gint64 bufferUs)
{
    g_object_set(element, "buffer-time", bufferUs, "latency-time", gint64(10000), nullptr);
}

QScreen *screenOf(const QString &sourceId)
{
    bool ok = false;
    const int index = sourceId.mid(7).toInt(&ok);
    const QList<QScreen *> screens = qGuiApp ? QGuiApplication::screens() : QList<QScreen *>();
    if (!ok || index < 0 || index >= screens.size())
        throw std::runtime_error("media engine: there is no such screen to capture");
    return screens[index];
}

#ifdef Q_OS_WIN
// The monitor whose GDI device name is the screen's name (Qt names Windows
// screens after their device, "\\.\DISPLAY1").
HMONITOR monitorOf(QScreen *screen)
{
    struct Search {
        std::wstring device;
        HMONITOR found = nullptr;
    } search{screen->name().toStdWString(), nullptr};
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            auto *s = reinterpret_cast<Search *>(data);
            MONITORINFOEXW info{};
            info.cbSize = sizeof info;
            if (GetMonitorInfoW(monitor, &info) && s->device == info.szDevice) {
                s->found = monitor;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        throw std::runtime_error("media engine: the screen's monitor was not found");
    return search.found;
}
#endif

} // namespace

void setAudioDevice(GstElement *element, const std::optional<QString> &deviceId)
{
    // pulsesrc, pulsesink and the WASAPI elements all name their device "device".
    g_object_set(element, "device", deviceId && !deviceId->isEmpty() ? deviceId->toUtf8().constData() : nullptr,
                 nullptr);
}

#ifdef Q_OS_WIN

static GstElement *wasapi(const char *factory, gint64 bufferUs, const std::optional<QString> &deviceId)
{
    GstElement *element = makeElement(factory);
    g_object_set(element, "low-latency", TRUE, nullptr);
    lowLatency(element, bufferUs);
    setAudioDevice(element, deviceId);
    return element;
}

GstElement *makeMicrophoneSource(const std::optional<QString> &deviceId)
{
    return wasapi("wasapi2src", 40000, deviceId);
}

GstElement *makeSpeakerSink(const std::optional<QString> &deviceId)
{
    return wasapi("wasapi2sink", 60000, deviceId);
}

bool switchSpeakerSink(GstElement *sink, const std::optional<QString> &deviceId)
{
    // The sink opens its device when it starts.
    gst_element_set_state(sink, GST_STATE_NULL);
    setAudioDevice(sink, deviceId);
    return gst_element_sync_state_with_parent(sink);
}

GstElement *makePlaybackLoopbackSource()
{
    // The default output, recorded as it plays.
    GstElement *source = wasapi("wasapi2src", 40000, std::nullopt);
    g_object_set(source, "loopback", TRUE, nullptr);
    return source;
}

GstElement *makeScreenSource(const std::optional<QString> &sourceId)
{
    GstElement *source = makeElement("d3d11screencapturesrc");
    g_object_set(source, "show-cursor", TRUE, nullptr);
    if (sourceId && sourceId->startsWith(QLatin1String("window:"))) {
        // A single window needs Windows Graphics Capture (GStreamer 1.24 or later).
        gst_util_set_object_arg(G_OBJECT(source), "capture-api", "wgc");
        g_object_set(source, "window-handle", guint64(sourceId->mid(7).toULongLong()), nullptr);
    } else if (sourceId && sourceId->startsWith(QLatin1String("screen:"))) {
        g_object_set(source, "monitor-handle", guint64(reinterpret_cast<quintptr>(monitorOf(screenOf(*sourceId)))),
                     nullptr);
    }
    return source;
}

#else

GstElement *makeMicrophoneSource(const std::optional<QString> &deviceId)
{
    GstElement *source = makeElement("pulsesrc");
    lowLatency(source, 40000);
    setAudioDevice(source, deviceId);
    return source;
}

GstElement *makeSpeakerSink(const std::optional<QString> &deviceId)
{
    GstElement *sink = makeElement("pulsesink");
    lowLatency(sink, 30000);
    setAudioDevice(sink, deviceId);
    return sink;
}

bool switchSpeakerSink(GstElement *sink, const std::optional<QString> &deviceId)
{
    // The sink moves its stream on the server while it plays.
    g_object_set(sink, "device", deviceId && !deviceId->isEmpty() ? deviceId->toUtf8().constData() : "@DEFAULT_SINK@",
                 nullptr);
    return true;
}

GstElement *makePlaybackLoopbackSource()
{
    // The monitor of the default output.
    GstElement *source = makeElement("pulsesrc");
    g_object_set(source, "device", "@DEFAULT_MONITOR@", nullptr);
    lowLatency(source, 40000);
    return source;
}

GstElement *makeScreenSource(const std::optional<QString> &sourceId)
{
    // Resolve the screen first: nothing is made for an id that names none.
    QScreen *screen = sourceId && sourceId->startsWith(QLatin1String("screen:")) ? screenOf(*sourceId) : nullptr;
    GstElement *source = makeElement("ximagesrc");
    g_object_set(source, "use-damage", FALSE, "show-pointer", TRUE, nullptr);
    if (sourceId && sourceId->startsWith(QLatin1String("window:"))) {
        g_object_set(source, "xid", guint64(sourceId->mid(7).toULongLong()), nullptr);
    } else if (screen) {
        // Screens are the monitors Qt lists (one X screen may span several): capture that area.
        const qreal ratio = screen->devicePixelRatio();
        const QRect area = screen->geometry();
        g_object_set(source, "startx", guint(area.x() * ratio), "starty", guint(area.y() * ratio), "endx",
                     guint((area.x() + area.width()) * ratio) - 1, "endy",
                     guint((area.y() + area.height()) * ratio) - 1, nullptr);
    }
    return source;
}

#endif

} // namespace velmora::media
