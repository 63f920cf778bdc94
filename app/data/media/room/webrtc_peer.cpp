/*
 * Wraps one webrtcbin element in a Qt object whose operations are QCoro tasks. Each operation goes
 * through _await. _await creates a GstPromise whose callback, onPromise, runs on a GStreamer
 * thread, turns the reply into a QVariant with a per-call extractor, and posts it to the Qt thread
 * as a PromiseWaiter signal. The coroutine awaits that signal for up to ten seconds. Failures
 * travel as a map with an "error" key, which throwIfError turns into std::runtime_error.
 * webrtcbin's own signals are forwarded to the Qt thread through one shared QPointer guard, which
 * shutdown disconnects and frees before removing the element.
 */
#include "data/media/room/webrtc_peer.h"

#include <QCoro/QCoroSignal>

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>

namespace velmora::media {

namespace {

// Receives one promise's reply on the Qt thread.
class PromiseWaiter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    // Carries either the extractor's value or an error map.
    void replied(const QVariant &value);
};

// Owned by the promise and freed by deleteContext. The waiter is a QPointer because a timed-out
// coroutine destroys it before a late reply arrives.
struct PromiseContext {
    QPointer<QObject> waiter;
    std::function<QVariant(const GstStructure *)> extract;
};

// Runs on whatever thread answers the promise, so it only builds a value and posts it. There are
// three outcomes. No reply gives an error map, a reply holding an "error" GError gives its
// message, and anything else goes to the extractor, which may receive a null structure.
void onPromise(GstPromise *promise, gpointer data)
{
    auto *context = static_cast<PromiseContext *>(data);
    const bool replied = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
    // A reply may carry no structure (setting a description answers so).
    const GstStructure *reply = replied ? gst_promise_get_reply(promise) : nullptr;
    QVariant value;
    GError *error = nullptr;
    if (!replied) {
        value = QVariantMap{{QStringLiteral("error"), QStringLiteral("the media engine gave no answer")}};
    } else if (reply && gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr) && error) {
        value = QVariantMap{{QStringLiteral("error"), QString::fromUtf8(error->message)}};
        g_error_free(error);
    } else {
        value = context->extract(reply);
    }
    // The posted lambda captures its own copy of the pointer, not the context, which is freed
    // along with the promise.
    QPointer<QObject> waiter = context->waiter;
    postToQt(waiter, [waiter, value] { emit static_cast<PromiseWaiter *>(waiter.data())->replied(value); });
}

void deleteContext(gpointer data)
{
    delete static_cast<PromiseContext *>(data);
}

// A null reply or a missing description yields an empty string, which createOffer and createAnswer
// treat as failure.
QString sdpOf(const GstStructure *reply, const char *field)
{
    GstWebRTCSessionDescription *desc = nullptr;
    if (!reply)
        return {};
    gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
    if (!desc)
        return {};
    gchar *text = gst_sdp_message_as_text(desc->sdp);
    QString sdp = QString::fromUtf8(text);
    g_free(text);
    gst_webrtc_session_description_free(desc);
    return sdp;
}

// Enum values not listed here become "unknown".
QString statsTypeName(int type)
{
    switch (type) {
    case GST_WEBRTC_STATS_CODEC: return QStringLiteral("codec");
    case GST_WEBRTC_STATS_INBOUND_RTP: return QStringLiteral("inbound-rtp");
    case GST_WEBRTC_STATS_OUTBOUND_RTP: return QStringLiteral("outbound-rtp");
    case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP: return QStringLiteral("remote-inbound-rtp");
    case GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP: return QStringLiteral("remote-outbound-rtp");
    case GST_WEBRTC_STATS_CSRC: return QStringLiteral("csrc");
    case GST_WEBRTC_STATS_PEER_CONNECTION: return QStringLiteral("peer-connection");
    case GST_WEBRTC_STATS_DATA_CHANNEL: return QStringLiteral("data-channel");
    case GST_WEBRTC_STATS_STREAM: return QStringLiteral("stream");
    case GST_WEBRTC_STATS_TRANSPORT: return QStringLiteral("transport");
    case GST_WEBRTC_STATS_CANDIDATE_PAIR: return QStringLiteral("candidate-pair");
    case GST_WEBRTC_STATS_LOCAL_CANDIDATE: return QStringLiteral("local-candidate");
    case GST_WEBRTC_STATS_REMOTE_CANDIDATE: return QStringLiteral("remote-candidate");
    case GST_WEBRTC_STATS_CERTIFICATE: return QStringLiteral("certificate");
    default: return QStringLiteral("unknown");
    }
}

// Each top-level field is one report keyed by its id. Fields that are not structures or lack a
// "type" enum are skipped. The result is always a map with a "reports" list, which is empty for a
// null reply.
QVariant statsFromReply(const GstStructure *reply)
{
    QVariantList reports;
    if (!reply)
        return QVariantMap{{QStringLiteral("reports"), reports}};
    const int n = gst_structure_n_fields(reply);
    for (int i = 0; i < n; ++i) {
        const char *id = gst_structure_nth_field_name(reply, i);
        const GValue *value = gst_structure_get_value(reply, id);
        if (!GST_VALUE_HOLDS_STRUCTURE(value))
            continue;
        const GstStructure *report = gst_value_get_structure(value);
        GstWebRTCStatsType type = GST_WEBRTC_STATS_CODEC;
        if (!gst_structure_get_enum(report, "type", GST_TYPE_WEBRTC_STATS_TYPE, reinterpret_cast<gint *>(&type)))
            continue;
        QVariantMap values = mapFromStructure(report);
        // The type is given once, as a name, at the report's top level.
        values.remove(QStringLiteral("type"));
        reports.append(QVariantMap{{QStringLiteral("id"), QString::fromUtf8(id)},
                                   {QStringLiteral("type"), statsTypeName(type)},
                                   {QStringLiteral("values"), values}});
    }
    return QVariantMap{{QStringLiteral("reports"), reports}};
}

// Values that are not maps convert to an empty map and pass.
void throwIfError(const QVariant &value)
{
    const QVariantMap map = value.toMap();
    if (map.contains(QStringLiteral("error")))
        throw std::runtime_error("media engine: " + map.value(QStringLiteral("error")).toString().toStdString());
}

} // namespace

// ICE over TCP is turned off, and each address is offered to the agent as a local one, only when
// addresses are given. The agent's `added` answer is not checked. The element joins the pipeline,
// but its state is not changed here.
WebrtcPeer::WebrtcPeer(GstElement *pipeline, const QString &name, const QStringList &iceAddresses,
                       QObject *parent)
    : QObject(parent), m_pipeline(pipeline)
{
    m_webrtc = makeElement("webrtcbin", name);
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 40u, nullptr);
    GstElement *agent = nullptr;
    g_object_get(m_webrtc, "ice-agent", &agent, nullptr);
    if (agent) {
        if (!iceAddresses.isEmpty()) {
            g_object_set(agent, "ice-tcp", FALSE, nullptr);
            for (const QString &address : iceAddresses) {
                gboolean added = FALSE;
                g_signal_emit_by_name(agent, "add-local-ip-address", address.toUtf8().constData(), &added);
            }
        }
        gst_object_unref(agent);
    }
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);

    // One guard shared by every callback; it outlives this object until the
    // handlers are disconnected in shutdown().
    m_guard = new QPointer<QObject>(this);
    // These callbacks run on GStreamer threads and read the shared guard, so it must stay valid
    // until shutdown disconnects them. Each copies the QPointer and hands it to postToQt with the
    // emit.
    g_signal_connect(m_webrtc, "on-ice-candidate",
                     G_CALLBACK(+[](GstElement *, guint mline, gchar *candidate, gpointer data) {
                         QPointer<QObject> target = *static_cast<QPointer<QObject> *>(data);
                         const QString text = QString::fromUtf8(candidate);
                         postToQt(target, [target, mline, text] {
                             emit static_cast<WebrtcPeer *>(target.data())->localCandidate(int(mline), text);
                         });
                     }),
                     m_guard);
    g_signal_connect(m_webrtc, "notify::ice-gathering-state",
                     G_CALLBACK(+[](GstElement *webrtc, GParamSpec *, gpointer data) {
                         GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
                         g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
                         // Only completion is forwarded; the intermediate gathering states are
                         // dropped.
                         if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
                             return;
                         QPointer<QObject> target = *static_cast<QPointer<QObject> *>(data);
                         postToQt(target,
                                  [target] { emit static_cast<WebrtcPeer *>(target.data())->iceGatheringComplete(); });
                     }),
                     m_guard);
    // Every change is forwarded as the raw enum value.
    g_signal_connect(m_webrtc, "notify::connection-state",
                     G_CALLBACK(+[](GstElement *webrtc, GParamSpec *, gpointer data) {
                         GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
                         g_object_get(webrtc, "connection-state", &state, nullptr);
                         QPointer<QObject> target = *static_cast<QPointer<QObject> *>(data);
                         postToQt(target, [target, state] {
                             emit static_cast<WebrtcPeer *>(target.data())->connectionStateChanged(int(state));
                         });
                     }),
                     m_guard);
}

WebrtcPeer::~WebrtcPeer()
{
    shutdown();
}

// Repeat calls do nothing once m_webrtc is cleared, which covers the destructor's call after an
// explicit shutdown. Handlers are disconnected before the guard is deleted so no callback can read
// a freed guard. The element reaches NULL state before it leaves the bin. Afterwards _await throws
// and addRemoteCandidate does nothing.
void WebrtcPeer::shutdown()
{
    if (!m_webrtc)
        return;
    g_signal_handlers_disconnect_by_data(m_webrtc, m_guard);
    delete m_guard;
    m_guard = nullptr;
    gst_element_set_state(m_webrtc, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline), m_webrtc);
    m_webrtc = nullptr;
}

// The waiter belongs to this coroutine frame. After a timeout it is destroyed, and a later reply
// finds a null QPointer in its context. The local promise reference is dropped once start has
// handed the promise to webrtcbin.
QCoro::Task<QVariant> WebrtcPeer::_await(std::function<void(GstPromise *)> start,
                                         std::function<QVariant(const GstStructure *)> extract)
{
    if (!m_webrtc)
        throw std::runtime_error("media engine: the connection is closed");
    auto waiter = std::make_unique<PromiseWaiter>();
    auto *context = new PromiseContext{QPointer<QObject>(waiter.get()), std::move(extract)};
    GstPromise *promise = gst_promise_new_with_change_func(onPromise, context, deleteContext);
    start(promise);
    gst_promise_unref(promise);
    const auto value = co_await qCoro(waiter.get(), &PromiseWaiter::replied, std::chrono::seconds(10));
    if (!value)
        throw std::runtime_error("media engine: no answer in time");
    co_return *value;
}

// Each call requests a new sink pad and makes its transceiver send-only. Its codec preferences are
// the given caps with this SSRC appended; for example "application/x-rtp,media=video" and 1234
// give "application/x-rtp,media=video,ssrc=(uint)1234". The caller receives the pad's reference.
GstPad *WebrtcPeer::addSendStream(const QByteArray &rtpCaps, guint ssrc)
{
    GstPad *pad = gst_element_request_pad_simple(m_webrtc, "sink_%u");
    if (!pad)
        throw std::runtime_error("media engine: the connection refused another stream");
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        GstCaps *caps = gst_caps_from_string((rtpCaps + ",ssrc=(uint)" + QByteArray::number(ssrc)).constData());
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences",
                     caps, nullptr);
        gst_caps_unref(caps);
        gst_object_unref(transceiver);
    }
    return pad;
}

// The offer becomes the local description before it is returned, so the caller sends what the
// engine already uses. A reply without an offer throws.
QCoro::Task<QString> WebrtcPeer::createOffer()
{
    GstElement *webrtc = m_webrtc;
    const QVariant value = co_await _await(
        [webrtc](GstPromise *p) { g_signal_emit_by_name(webrtc, "create-offer", nullptr, p); },
        [](const GstStructure *reply) { return QVariant(sdpOf(reply, "offer")); });
    throwIfError(value);
    const QString sdp = value.toString();
    if (sdp.isEmpty())
        throw std::runtime_error("media engine: no offer was created");
    co_await _setLocal(true, sdp);
    co_return sdp;
}

// With passiveDtls, every "a=setup:active" becomes passive before the answer is applied, so the
// other side starts the DTLS handshake. The text is edited before being set, so the description
// applied and the one returned match.
QCoro::Task<QString> WebrtcPeer::createAnswer(bool passiveDtls)
{
    GstElement *webrtc = m_webrtc;
    const QVariant value = co_await _await(
        [webrtc](GstPromise *p) { g_signal_emit_by_name(webrtc, "create-answer", nullptr, p); },
        [](const GstStructure *reply) { return QVariant(sdpOf(reply, "answer")); });
    throwIfError(value);
    QString sdp = value.toString();
    if (sdp.isEmpty())
        throw std::runtime_error("media engine: no answer was created");
    if (passiveDtls)
        sdp.replace(QStringLiteral("a=setup:active"), QStringLiteral("a=setup:passive"));
    co_await _setLocal(false, sdp);
    co_return sdp;
}

QCoro::Task<> WebrtcPeer::_setLocal(bool isOffer, QString sdp)
{
    co_await _setDescription(true, isOffer, std::move(sdp));
}

QCoro::Task<> WebrtcPeer::setRemoteDescription(bool isOffer, QString sdp)
{
    co_await _setDescription(false, isOffer, std::move(sdp));
}

// Unreadable SDP throws before any promise exists. The description is freed inside start once the
// signal has been emitted. The extractor ignores the reply, because a successful set carries no
// structure.
QCoro::Task<> WebrtcPeer::_setDescription(bool local, bool isOffer, QString sdp)
{
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message);
    if (!message)
        throw std::runtime_error(local ? "media engine: unreadable local description"
                                       : "media engine: unreadable remote description");
    GstWebRTCSessionDescription *desc =
        gst_webrtc_session_description_new(isOffer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
    GstElement *webrtc = m_webrtc;
    const char *signal = local ? "set-local-description" : "set-remote-description";
    const QVariant value = co_await _await(
        [webrtc, desc, signal](GstPromise *p) {
            g_signal_emit_by_name(webrtc, signal, desc, p);
            gst_webrtc_session_description_free(desc);
        },
        [](const GstStructure *) { return QVariant(true); });
    throwIfError(value);
}

// Does nothing after shutdown; the candidate is not queued.
void WebrtcPeer::addRemoteCandidate(int mlineIndex, const QString &candidate)
{
    if (m_webrtc)
        g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(mlineIndex), candidate.toUtf8().constData());
}

// The pad reference taken here keeps the pad alive until start emits get-stats, and a null pad
// asks for the whole connection's statistics. The reply's reports come back as RawStatsReport
// entries for standardReports.
QCoro::Task<QList<RawStatsReport>> WebrtcPeer::statistics(GstPad *pad)
{
    GstElement *webrtc = m_webrtc;
    if (pad)
        gst_object_ref(pad);
    const QVariant value = co_await _await(
        [webrtc, pad](GstPromise *p) {
            g_signal_emit_by_name(webrtc, "get-stats", pad, p);
            if (pad)
                gst_object_unref(pad);
        },
        statsFromReply);
    throwIfError(value);
    QList<RawStatsReport> reports;
    for (const QVariant &entry : value.toMap().value(QStringLiteral("reports")).toList()) {
        const QVariantMap m = entry.toMap();
        reports.append({m.value(QStringLiteral("id")).toString(), m.value(QStringLiteral("type")).toString(),
                        m.value(QStringLiteral("values")).toMap()});
    }
    co_return reports;
}

} // namespace velmora::media

#include "webrtc_peer.moc"
