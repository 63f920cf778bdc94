#pragma once

// Small pieces shared by everything here that touches GStreamer: start-up,
// element creation that fails loudly, and the hop from GStreamer's threads to
// the Qt thread (application logic never runs on a streaming thread).

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <gst/gst.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace velmora::media {

// Initialises GStreamer once; throws when it cannot be.
void ensureGstreamer();

// Creates an element or throws naming the missing factory.
GstElement *makeElement(const char *factory, const QString &name = {});

// Runs `work` on the Qt thread if `target` still exists by then. Safe to call
// from any thread.
void postToQt(const QPointer<QObject> &target, std::function<void()> work);

// A GValue as a QVariant: numbers, strings, booleans, enums (as numbers) and
// nested structures (as maps); anything else is skipped (invalid).
QVariant variantFromGValue(const GValue *value);
QVariantMap mapFromStructure(const GstStructure *structure);

// The payload of an RTP packet (padding excluded), or none when the buffer
// is no RTP packet.
std::optional<QByteArray> rtpPayload(GstBuffer *packet);
// A new packet with the header of `packet` (timestamps and flags too) and
// another payload; null when `packet` is no RTP packet.
GstBuffer *rtpWithPayload(GstBuffer *packet, QByteArrayView payload);

// Holds a reference to a GstObject and drops it when destroyed.
template <typename T>
class GstRef {
public:
    GstRef() = default;
    explicit GstRef(T *object) : m_object(object) {}
    GstRef(const GstRef &) = delete;
    GstRef &operator=(const GstRef &) = delete;
    GstRef(GstRef &&other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GstRef &operator=(GstRef &&other) noexcept
    {
        reset();
        m_object = std::exchange(other.m_object, nullptr);
        return *this;
    }
    ~GstRef() { reset(); }
    void reset()
    {
        if (m_object)
            gst_object_unref(m_object);
        m_object = nullptr;
    }
    [[nodiscard]] T *get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T *m_object = nullptr;
};

} // namespace velmora::media
