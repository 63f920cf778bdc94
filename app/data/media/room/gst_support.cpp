/*
 * Wraps GStreamer for the Qt side: one-time initialisation, element creation, moving work onto the
 * Qt thread, converting structures into nested QVariantMaps, and splitting or rebuilding RTP
 * packets so a payload can be transformed while its header is kept. rtpPayload and rtpWithPayload
 * both take their sizes from rtpLayout, so the bytes cut out by one are the bytes the other
 * replaces.
 */
#include "data/media/room/gst_support.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <gst/rtp/rtp.h>

#include <mutex>

namespace velmora::media {

void ensureGstreamer()
{
    static std::once_flag once;
    // Static, so a failed initialisation makes every later call throw the same message instead of
    // retrying.
    static QString failure;
    std::call_once(once, [] {
        GError *error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            failure = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
            if (error)
                g_error_free(error);
        }
    });
    if (!failure.isEmpty())
        throw std::runtime_error("the media engine could not start: " + failure.toStdString());
}

GstElement *makeElement(const char *factory, const QString &name)
{
    // An empty name passes null, which lets GStreamer choose the name; the temporary UTF-8 buffer
    // lives until the call returns.
    GstElement *element =
        gst_element_factory_make(factory, name.isEmpty() ? nullptr : name.toUtf8().constData());
    if (!element)
        throw std::runtime_error(std::string("the media engine lacks the element ") + factory);
    return element;
}

void postToQt(const QPointer<QObject> &target, std::function<void()> work)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is no Qt thread to run on, so the work is dropped.
    if (!app)
        return;
    // Queued on the application object, so the lambda runs in that object's thread; target is
    // checked when the lambda runs, not when it is posted.
    QMetaObject::invokeMethod(
        app,
        [target, work = std::move(work)] {
            if (target)
                work();
        },
        Qt::QueuedConnection);
}

QVariant variantFromGValue(const GValue *value)
{
    const GType type = G_VALUE_TYPE(value);
    // Switching on the fundamental type folds derived types in, so any enum type arrives here and
    // becomes its int value.
    switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_BOOLEAN: return bool(g_value_get_boolean(value));
    case G_TYPE_INT: return g_value_get_int(value);
    case G_TYPE_UINT: return g_value_get_uint(value);
    case G_TYPE_INT64: return qint64(g_value_get_int64(value));
    case G_TYPE_UINT64: return quint64(g_value_get_uint64(value));
    case G_TYPE_LONG: return qint64(g_value_get_long(value));
    case G_TYPE_ULONG: return quint64(g_value_get_ulong(value));
    case G_TYPE_DOUBLE: return g_value_get_double(value);
    case G_TYPE_FLOAT: return double(g_value_get_float(value));
    case G_TYPE_STRING: return QString::fromUtf8(g_value_get_string(value));
    case G_TYPE_ENUM: return g_value_get_enum(value);
    default: break;
    }
    // Structures are a boxed type rather than a fundamental one, so they need this separate check;
    // recursing through mapFromStructure handles any depth of nesting.
    if (type == GST_TYPE_STRUCTURE) {
        const GstStructure *nested = gst_value_get_structure(value);
        return nested ? QVariant(mapFromStructure(nested)) : QVariant();
    }
    return {};
}

QVariantMap mapFromStructure(const GstStructure *structure)
{
    QVariantMap map;
    const int n = gst_structure_n_fields(structure);
    for (int i = 0; i < n; ++i) {
        const char *field = gst_structure_nth_field_name(structure, i);
        const QVariant v = variantFromGValue(gst_structure_get_value(structure, field));
        // Fields whose type is not converted are left out rather than stored as invalid values.
        if (v.isValid())
            map.insert(QString::fromUtf8(field), v);
    }
    return map;
}

namespace {

struct RtpLayout {
    guint header = 0;
    guint payload = 0;
};

std::optional<RtpLayout> rtpLayout(GstBuffer *packet)
{
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(packet, GST_MAP_READ, &rtp))
        return std::nullopt;
    // The header length includes CSRCs and any extension; the payload length stops before padding.
    const RtpLayout layout{gst_rtp_buffer_get_header_len(&rtp), gst_rtp_buffer_get_payload_len(&rtp)};
    gst_rtp_buffer_unmap(&rtp);
    return layout;
}

} // namespace

std::optional<QByteArray> rtpPayload(GstBuffer *packet)
{
    const std::optional<RtpLayout> layout = rtpLayout(packet);
    if (!layout)
        return std::nullopt;
    QByteArray payload(qsizetype(layout->payload), Qt::Uninitialized);
    // Copies starting just after the header: a 12-byte header with a 100-byte payload yields bytes
    // 12 to 111.
    gst_buffer_extract(packet, layout->header, payload.data(), layout->payload);
    return payload;
}

GstBuffer *rtpWithPayload(GstBuffer *packet, QByteArrayView payload)
{
    const std::optional<RtpLayout> layout = rtpLayout(packet);
    if (!layout)
        return nullptr;
    QByteArray bytes(qsizetype(layout->header), Qt::Uninitialized);
    gst_buffer_extract(packet, 0, bytes.data(), layout->header);
    bytes[0] = char(quint8(bytes[0]) & ~0x20u); // the padding went with the old payload
    bytes.append(payload.data(), payload.size());
    // The bytes go into newly allocated memory, so packet is left unchanged and the caller owns
    // the returned buffer.
    GstBuffer *out = gst_buffer_new_memdup(bytes.constData(), gsize(bytes.size()));
    // Copies only metadata such as timestamps and flags, not memory, so the payload built above is
    // kept.
    gst_buffer_copy_into(out, packet, GST_BUFFER_COPY_METADATA, 0, -1);
    return out;
}

} // namespace velmora::media
