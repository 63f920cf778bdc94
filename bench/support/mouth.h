#pragma once

// A voice that starts and stops on demand, for figures that time what follows
// speech: a 1 kHz sine played into a sink whose monitor is a microphone.

#include <QString>

#include <gst/gst.h>

namespace velmora::bench {

struct Mouth {
    Mouth(const Mouth &) = delete;
    Mouth &operator=(const Mouth &) = delete;
    GstElement *pipeline = nullptr;
    GstElement *source = nullptr;
    explicit Mouth(const QString &sink)
    {
        const QString description =
            QStringLiteral("audiotestsrc name=src is-live=true wave=sine freq=1000 volume=0 ! "
                           "audio/x-raw,rate=48000,channels=1 ! pulsesink device=%1 "
                           "buffer-time=20000 latency-time=5000")
                .arg(sink);
        pipeline = gst_parse_launch(qPrintable(description), nullptr);
        source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~Mouth()
    {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(source);
        gst_object_unref(pipeline);
    }
    void speak(bool on) { g_object_set(source, "volume", on ? 0.5 : 0.0, nullptr); }
};

} // namespace velmora::bench
