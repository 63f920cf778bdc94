/*
 * Joins a Janus VideoRoom as a publisher over a JanusSession, then sends the microphone and a
 * screen share on one webrtcbin peer and receives other participants' streams on a second peer,
 * both inside the MediaEngine pipeline. connect reads the room and identity from the address
 * query, opens the session, attaches a videoroom handle and joins, then starts the engine, creates
 * both peers, forwards their ICE candidates as trickle messages, and routes the subscriber's new
 * source pads into the engine. Each local change adds send streams and calls _negotiatePublisher,
 * which runs one offer/answer round at a time using m_publishing, m_publishAgain and the shared
 * NegotiationTurn. Mute state reaches the server as per-mid descriptions in configure requests.
 * disconnect, _end, failed connects and the destructor all end in _teardown, and m_state keeps
 * disconnect and _end from running twice.
 */
#include "data/media/room/janus_room.h"

#include "core/config.h"
#include "core/task.h"
#include "data/media/room/frame_crypto.h"
#include "data/media/room/janus_session.h"
#include "data/media/room/stats_mapping.h"
#include "data/media/room/webrtc_peer.h"

#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QRandomGenerator>
#include <QUrlQuery>

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

namespace velmora::media {

namespace {

// Plugin name given to attach when the publisher handle is created.
const QString videoroom = QStringLiteral("janus.plugin.videoroom");
// Period of the speaker timer that drives _updateSpeakers; connect starts the timer once joined
// and _teardown stops it.
constexpr int speakerSampleMs = 200;

// The VideoRoom's refusal of a publisher id that is already in the room.
constexpr int errorIdExists = 436;

// RTP caps for the share's video send stream; the same vp9 flag also picks the sealer codec passed
// to addScreen, so the caps and the encrypted frames always agree.
QByteArray videoCaps(bool vp9)
{
    return vp9 ? QByteArrayLiteral(
                     "application/x-rtp,media=video,encoding-name=VP9,payload=98,clock-rate=90000")
               : QByteArrayLiteral(
                     "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000");
}

// g_object_get hands back a reference to the transceiver, hence the unref; a pad without a
// transceiver is left untouched.
void setDirection(GstPad *pad, GstWebRTCRTPTransceiverDirection direction)
{
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        g_object_set(transceiver, "direction", direction, nullptr);
        gst_object_unref(transceiver);
    }
}

// Only the duplicate-id refusal gets its own reason; every other Janus error during connect counts
// as a plain join failure.
DisconnectReason joinFailureReason(const JanusError &error)
{
    if (error.code() == errorIdExists)
        return DisconnectReason::duplicateIdentity;
    return DisconnectReason::joinFailure;
}

} // namespace

JanusRoom::JanusRoom(RoomOptions options, Logger logger, QObject *parent)
    : MediaRoom(parent), m_options(std::move(options)), m_logger(std::move(logger))
{
    // Only the interval is set here; the timer runs from a successful connect until _teardown.
    m_speakerTimer.setInterval(speakerSampleMs);
    QObject::connect(&m_speakerTimer, &QTimer::timeout, this, &JanusRoom::_updateSpeakers);
}

JanusRoom::~JanusRoom()
{
    // Engine, peers and session are released before any waiting change resumes.
    _teardown();
    // Changes still waiting on a negotiation end once the room has gone.
    if (m_publishing) {
        // The lambda holds its own copy of the shared pointer, so the turn survives the room until
        // the queued call runs and wakes callers still suspended in _negotiatePublisher.
        QMetaObject::invokeMethod(
            m_negotiationTurn.get(), [turn = m_negotiationTurn] { emit turn->ended(); },
            Qt::QueuedConnection);
    }
}

QList<RemoteParticipant *> JanusRoom::remoteParticipants() const
{
    QList<RemoteParticipant *> list;
    for (auto *p : m_remotes)
        list.append(p);
    return list;
}

quint64 JanusRoom::undecryptableFrames() const
{
    // Zero when no shared key was configured, since m_crypto then stays null.
    return m_crypto ? m_crypto->failedFrames() : 0;
}

void JanusRoom::setOutputDevice(std::optional<QString> deviceId)
{
    m_options.outputDeviceId = deviceId; // a reconnection builds its engine with it
    // Without an engine, that is while not connected, only the stored option changes.
    if (m_engine)
        m_engine->setOutputDevice(deviceId);
}

QCoro::Task<> JanusRoom::connect(QString url, QString token)
{
    // Any state other than disconnected is refused, including connecting, so a second connect
    // during the handshake fails here.
    if (m_state != ConnectionState::disconnected)
        throw MediaRoomError(DisconnectReason::stateMismatch,
                             QStringLiteral("the room is already connected"));
    QPointer<JanusRoom> self(this);
    const QUrl parsed(url);
    const QUrlQuery query(parsed);
    m_roomId = query.queryItemValue(QStringLiteral("room"));
    m_identity = query.queryItemValue(QStringLiteral("identity"));
    if (!parsed.isValid() || m_roomId.isEmpty() || m_identity.isEmpty()
        || (parsed.scheme() != QLatin1String("ws") && parsed.scheme() != QLatin1String("wss")))
        throw MediaRoomError(DisconnectReason::joinFailure,
                             QStringLiteral("the media server address is not usable"));
    // Checked before any connection: the token must not leave in clear.
    if (parsed.scheme() == QLatin1String("ws")
        && !(m_options.developmentBuild && AppConfig::isLoopbackAddress(url)))
        throw MediaRoomError(
            DisconnectReason::joinFailure,
            QStringLiteral("the media server address is not encrypted (ws:// instead of wss://)"));
    m_url = parsed;
    // The session is opened on the address without its query; the token travels separately through
    // open.
    m_url.setQuery(QString());
    m_token = token;
    // Set before the first await so concurrent calls see a room in progress.
    m_state = ConnectionState::connecting;

    try {
        // Encryption is on only when a shared key is configured; the same FrameCrypto instance is
        // also handed to the pad-added context, so sent and received frames use it.
        if (!m_options.e2eeSharedKey.isEmpty())
            m_crypto = std::make_shared<FrameCrypto>(m_options.e2eeSharedKey, m_identity);
        m_engine = std::make_unique<MediaEngine>(m_options.outputDeviceId);
        QObject::connect(m_engine.get(), &MediaEngine::streamReceived, this, &JanusRoom::_onStreamReceived);
        // Engine errors are logged and then checked against the share's source; errors from
        // anything else end nothing.
        QObject::connect(m_engine.get(), &MediaEngine::failed, this, [this](const QString &message) {
            m_logger.warning(QStringLiteral("media room: media engine error: ") + message);
            _endShareOnSourceFailure(message);
        });

        m_session = new JanusSession(
            m_logger, m_options.signallingKeepalive.value_or(JanusSession::defaultKeepalive), this);
        QObject::connect(m_session, &JanusSession::pluginEvent, this, &JanusRoom::_onPluginEvent);
        QObject::connect(m_session, &JanusSession::handleEvent, this, &JanusRoom::_onHandleEvent);
        QObject::connect(m_session, &JanusSession::lost, this, &JanusRoom::_onLost);
        // Each await can outlive the room; when it has gone, the task ends quietly without
        // touching members.
        co_await m_session->open(m_url, m_token);
        if (!self)
            co_return;
        m_pubHandle = co_await m_session->attach(videoroom);
        if (!self)
            co_return;
        QJsonObject join{{QStringLiteral("request"), QStringLiteral("join")},
                         {QStringLiteral("ptype"), QStringLiteral("publisher")},
                         {QStringLiteral("room"), m_roomId},
                         {QStringLiteral("id"), m_identity},
                         {QStringLiteral("display"), m_identity}};
        _addRoomToken(join);
        // The join carries the room token too (see _addRoomToken).
        const JanusReply joined = co_await m_session->message(m_pubHandle, join);
        if (!self)
            co_return;
        // Any reply other than "joined" in the videoroom field is treated as a refusal.
        if (joined.data.value(QStringLiteral("videoroom")).toString() != QLatin1String("joined"))
            throw MediaRoomError(DisconnectReason::joinFailure,
                                 QStringLiteral("the media server did not let us join"));
        m_privateId = joined.data.value(QStringLiteral("private_id")).toInteger();

        // The engine starts before the peers are created because both peers are placed in its
        // pipeline.
        m_engine->start();
        m_pub =
            new WebrtcPeer(m_engine->pipeline(), QStringLiteral("publisher"), m_options.iceAddresses, this);
        m_sub =
            new WebrtcPeer(m_engine->pipeline(), QStringLiteral("subscriber"), m_options.iceAddresses, this);
        // Elements added to a running pipeline do not follow its state until synced.
        gst_element_sync_state_with_parent(m_pub->element());
        gst_element_sync_state_with_parent(m_sub->element());
        // Candidates go out only while the session and that peer's handle exist; a zero handle, as
        // after _teardown, stops the forwarding.
        QObject::connect(m_pub, &WebrtcPeer::localCandidate, this,
                         [this](int mline, const QString &candidate) {
                             if (m_session && m_pubHandle)
                                 m_session->trickle(m_pubHandle, mline, candidate);
                         });
        QObject::connect(m_pub, &WebrtcPeer::iceGatheringComplete, this, [this] {
            if (m_session && m_pubHandle)
                m_session->trickleCompleted(m_pubHandle);
        });
        QObject::connect(m_sub, &WebrtcPeer::localCandidate, this,
                         [this](int mline, const QString &candidate) {
                             if (m_session && m_subHandle)
                                 m_session->trickle(m_subHandle, mline, candidate);
                         });
        QObject::connect(m_sub, &WebrtcPeer::iceGatheringComplete, this, [this] {
            if (m_session && m_subHandle)
                m_session->trickleCompleted(m_subHandle);
        });
        // Data for the plain C callback below: the engine pointer plus a shared pointer that keeps
        // FrameCrypto alive for as long as the handler stays connected. The destroy notify deletes
        // it when the handler is disconnected in _teardown.
        struct PadContext {
            MediaEngine *engine;
            std::shared_ptr<FrameCrypto> crypto;
        };
        m_padAddedHandler = g_signal_connect_data(
            m_sub->element(), "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer data) {
                // Only source pads carry received media; sink pads are ignored.
                if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
                    return;
                auto *context = static_cast<PadContext *>(data);
                GstCaps *caps = gst_pad_get_current_caps(pad);
                // Negotiated caps may not be set yet, so the pad is queried as a fallback.
                if (!caps)
                    caps = gst_pad_query_caps(pad, nullptr);
                const QString encoding =
                    QString::fromUtf8(
                        gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name"))
                        .toUpper();
                gst_caps_unref(caps);
                // "vp8" or "vp9" in any case picks a video codec; anything else, including a
                // missing encoding-name that turns into an empty string, is treated as Opus.
                const FrameCodec codec = encoding == QLatin1String("VP8")   ? FrameCodec::vp8
                                         : encoding == QLatin1String("VP9") ? FrameCodec::vp9
                                                                            : FrameCodec::opus;
                // Without encryption an empty FrameTransform is passed, so frames are linked
                // through unchanged.
                context->engine->linkReceivedPad(pad, context->crypto ? context->crypto->opener(codec)
                                                                      : FrameTransform());
            }),
            new PadContext{m_engine.get(), m_crypto},
            [](gpointer data, GClosure *) { delete static_cast<PadContext *>(data); }, GConnectFlags(0));

        m_local = new JanusLocalParticipant(this, m_identity, this);
        // Connected is set before existing publishers are announced, so handlers reached from
        // _onPublishers see a joined room.
        m_state = ConnectionState::connected;
        m_speakerTimer.start();
        _onPublishers(joined.data.value(QStringLiteral("publishers")).toArray());
    } catch (const JanusError &error) {
        if (self) {
            _teardown();
            m_state = ConnectionState::disconnected;
        }
        throw MediaRoomError(joinFailureReason(error), QString::fromUtf8(error.what()));
    } catch (const MediaRoomError &) {
        if (self) {
            _teardown();
            m_state = ConnectionState::disconnected;
        }
        throw;
    } catch (const std::exception &error) {
        if (self) {
            _teardown();
            m_state = ConnectionState::disconnected;
        }
        // Errors other than Janus replies, such as socket failures, are reported as a signalling
        // failure.
        throw MediaRoomError(DisconnectReason::signalingConnectionFailure, QString::fromUtf8(error.what()));
    }
    // Reached only after the whole sequence ran; the room can be destroyed during _onPublishers.
    if (!self)
        throw MediaRoomError(DisconnectReason::clientInitiated, QStringLiteral("the room was closed"));
}

QCoro::Task<> JanusRoom::disconnect()
{
    if (m_state == ConnectionState::disconnected)
        co_return;
    QPointer<JanusRoom> self(this);
    // Marked disconnected before any await so _end and further disconnect calls return at once.
    m_state = ConnectionState::disconnected;
    if (m_session && m_session->isOpen()) {
        try {
            const QJsonObject leave{{QStringLiteral("request"), QStringLiteral("leave")}};
            // A failed leave is only logged; the session is still closed.
            co_await m_session->message(m_pubHandle, leave);
        } catch (const std::exception &error) {
            if (self)
                m_logger.fine(QStringLiteral("media room: leave failed: ") + QString::fromUtf8(error.what()));
        }
        if (self && m_session)
            co_await m_session->close();
    }
    if (!self)
        co_return;
    // _dropRemotes may destroy this room, hence the check before _teardown.
    _dropRemotes();
    if (!self)
        co_return;
    _teardown();
    emit disconnected(DisconnectReason::clientInitiated);
}

// Unlike disconnect, no leave is sent. The session is taken out of m_session and unparented before
// _teardown, so _teardown does not delete it; the detached coroutine closes it and then deletes
// it, and the QPointer covers it being destroyed first.
void JanusRoom::_end(DisconnectReason reason)
{
    if (m_state == ConnectionState::disconnected)
        return;
    m_state = ConnectionState::disconnected;
    m_logger.info(QStringLiteral("media room: disconnected: ") + disconnectReasonName(reason));
    if (m_session) {
        QPointer<JanusSession> session = m_session;
        m_session = nullptr;
        session->setParent(nullptr);
        [](QPointer<JanusSession> s) -> QCoro::Task<> {
            if (s)
                co_await s->close();
            if (s)
                s->deleteLater();
        }(session);
    }
    QPointer<JanusRoom> self(this);
    _dropRemotes();
    if (!self)
        return;
    _teardown();
    emit disconnected(reason);
}

void JanusRoom::_teardown()
{
    // The order matters: the pad-added handler is disconnected while m_sub still exists, and the
    // engine stops before the peers and pads are freed. Every pointer is reset, so running again,
    // as the destructor does after disconnect, frees nothing twice.
    m_speakerTimer.stop();
    if (m_sub && m_padAddedHandler)
        g_signal_handler_disconnect(m_sub->element(), m_padAddedHandler);
    m_padAddedHandler = 0;
    if (m_engine)
        m_engine->stop();
    delete m_pub;
    m_pub = nullptr;
    delete m_sub;
    m_sub = nullptr;
    _retireScreenPads();
    if (m_micPad)
        gst_object_unref(m_micPad);
    m_micPad = nullptr;
    // Streams of earlier shares are released only here.
    for (GstPad *pad : std::as_const(m_retiredPads))
        gst_object_unref(pad);
    m_retiredPads.clear();
    m_sinkOrder.clear();
    m_mic.reset();
    m_screen.reset();
    m_engine.reset();
    if (m_session) {
        m_session->deleteLater();
        m_session = nullptr;
    }
    // Zero handles make the trickle lambdas stop forwarding candidates.
    m_pubHandle = m_subHandle = 0;
    m_subscribed.clear();
    m_requestedStreams.clear();
    m_subscriberQueue.clear();
    // The next connect publishes with "publish" instead of "configure".
    m_published = false;
}

void JanusRoom::_retireScreenPads()
{
    // The pads stay requested (their streams stay in the offer, inactive);
    // only the room forgets them as the share's.
    for (GstPad **pad : {&m_screenVideoPad, &m_screenSoundPad}) {
        // Moved to m_retiredPads rather than released, so _teardown still drops their references.
        if (*pad)
            m_retiredPads.append(*pad);
        *pad = nullptr;
    }
}

void JanusRoom::_addRoomToken(QJsonObject &join) const
{
    // A room that admits only listed tokens checks the one in each join,
    // the session-level token notwithstanding.
    if (!m_token.isEmpty())
        join.insert(QStringLiteral("token"), m_token);
}

// --- publishing -------------------------------------------------------------

QString JanusRoom::_mid(GstPad *sinkPad) const
{
    // Finds the mid of a send stream by locating its m-line in m_localOffer. Example: an offer
    // with "m=audio", "a=mid:0", "m=video", "a=mid:1" and an m-line index of 1 raises index to 0
    // then 1 and returns "1". Returns empty for a null pad, a pad without a transceiver, or before
    // any offer exists.
    if (!sinkPad)
        return {};
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(sinkPad, "transceiver", &transceiver, nullptr);
    if (!transceiver)
        return {};
    guint mline = G_MAXUINT;
    g_object_get(transceiver, "mlineindex", &mline, nullptr);
    gst_object_unref(transceiver);
    // Before an answer is applied the index may be unset; m-lines follow the
    // order in which the streams were added.
    if (mline == G_MAXUINT)
        mline = guint(m_sinkOrder.indexOf(sinkPad));
    // The mid of that m-line in our last offer (1.22's transceivers carry none).
    int index = -1;
    for (const QString &line : m_localOffer.split(QStringLiteral("\r\n"))) {
        if (line.startsWith(QLatin1String("m=")))
            ++index;
        else if (index == int(mline) && line.startsWith(QLatin1String("a=mid:")))
            return line.mid(6);
    }
    return {};
}

QJsonArray JanusRoom::_descriptions() const
{
    // Each entry pairs a mid with the track source name, plus " muted" when muted. A stopped share
    // is left out because its publication pointers are null.
    QJsonArray descriptions;
    auto add = [&](GstPad *pad, const TrackPublication *publication) {
        const QString mid = _mid(pad);
        if (mid.isEmpty() || !publication)
            return;
        QString description = trackSourceName(publication->source());
        if (publication->isMuted())
            description += QStringLiteral(" muted");
        descriptions.append(
            QJsonObject{{QStringLiteral("mid"), mid}, {QStringLiteral("description"), description}});
    };
    add(m_micPad, m_micPublication);
    add(m_screenVideoPad, m_screenPublication);
    add(m_screenSoundPad, m_screenSoundPublication);
    return descriptions;
}

QCoro::Task<> JanusRoom::_negotiatePublisher()
{
    // One negotiation at a time; a change made meanwhile negotiates again, and
    // its caller waits for the negotiation that covers it to end.
    if (m_publishing) {
        m_publishAgain = true;
        const std::shared_ptr<NegotiationTurn> turn = m_negotiationTurn;
        co_await qCoro(turn.get(), &NegotiationTurn::ended);
        co_return;
    }
    QPointer<JanusRoom> self(this);
    m_publishing = true;
    // However it ends (done, failed, the session gone), the turn is over.
    const auto endTurn = [self] {
        if (!self)
            return;
        self->m_publishing = false;
        self->m_publishAgain = false;
        emit self->m_negotiationTurn->ended();
    };
    try {
        do {
            m_publishAgain = false;
            const QString offer = co_await m_pub->createOffer();
            // Leaving the loop when the session is gone still ends the turn below.
            if (!self || !m_session)
                break;
            // Stored before _descriptions runs, so the mids sent come from this same offer.
            m_localOffer = offer;
            QJsonObject jsep{{QStringLiteral("type"), QStringLiteral("offer")},
                             {QStringLiteral("sdp"), offer}};
            if (m_crypto)
                jsep.insert(QStringLiteral("e2ee"), true);
            // The first round publishes, and every later round on the same connection
            // reconfigures.
            const QJsonObject publish{{QStringLiteral("request"),
                                       m_published ? QStringLiteral("configure") : QStringLiteral("publish")},
                                      {QStringLiteral("descriptions"), _descriptions()}};
            const JanusReply reply = co_await m_session->message(m_pubHandle, publish, jsep);
            if (!self || !m_pub)
                break;
            // Set as soon as the server answers, before the answer is applied.
            m_published = true;
            co_await m_pub->setRemoteDescription(false, reply.jsep.value(QStringLiteral("sdp")).toString());
            if (!self)
                break;
        } while (m_publishAgain);
    } catch (...) {
        endTurn();
        throw;
    }
    endTurn();
}

void JanusRoom::_sendMuteState()
{
    // Nothing is sent before the first publish, since those descriptions go out with it.
    if (!m_session || !m_published)
        return;
    QPointer<JanusRoom> self(this);
    // Runs detached with the session and handle as they are now; a failure is only logged, and
    // mute state is not retried.
    [](QPointer<JanusRoom> room, QPointer<JanusSession> session, qint64 handle,
       QJsonArray descriptions) -> QCoro::Task<> {
        try {
            const QJsonObject configure{{QStringLiteral("request"), QStringLiteral("configure")},
                                        {QStringLiteral("descriptions"), descriptions}};
            if (session)
                co_await session->message(handle, configure);
        } catch (const std::exception &error) {
            if (room)
                room->m_logger.fine(QStringLiteral("media room: could not publish mute state: ")
                                    + QString::fromUtf8(error.what()));
        }
    }(self, m_session, m_pubHandle, _descriptions());
}

QCoro::Task<> JanusRoom::setMicrophoneEnabled(bool enabled, std::optional<AudioCaptureOptions> options)
{
    // Reconnecting is accepted too; any other state throws.
    if (m_state != ConnectionState::connected && m_state != ConnectionState::reconnecting)
        throw std::runtime_error("media room: not connected");
    const AudioCaptureOptions capture = options.value_or(m_options.audioCapture);
    // The first enable creates the stream and publication; later calls only change mute or
    // capture. Disabling with no microphone does nothing.
    if (enabled && !m_mic) {
        // One random SSRC goes to both the send stream and the engine branch, so the packets match
        // what the offer announces.
        const guint ssrc = QRandomGenerator::global()->generate();
        m_micSsrc = ssrc;
        m_micPad = m_pub->addSendStream(kOpusCaps, ssrc);
        // Recorded in the order added, which _mid relies on before an answer assigns m-line
        // indexes.
        m_sinkOrder.append(m_micPad);
        m_mic = m_engine->addMicrophone(capture, m_options.audioPublish, m_micPad, ssrc,
                                        m_crypto ? m_crypto->sealer(FrameCodec::opus) : FrameTransform());
        auto *track = new JanusLocalTrack(this, QStringLiteral("microphone"), TrackKind::audio,
                                          TrackSource::microphone, m_mic->gain, this);
        m_micPublication = new LocalTrackPublication(QStringLiteral("microphone"), TrackKind::audio,
                                                     TrackSource::microphone, this);
        m_micPublication->setTrack(track);
        m_local->addPublication(m_micPublication);
        // The publication is announced only after the negotiation covering it ends.
        co_await _negotiatePublisher();
        emit localTrackPublished(m_micPublication);
        co_return;
    }
    if (!m_mic)
        co_return;
    // Capture is reconfigured only when enabling with explicit options.
    if (enabled && options)
        m_engine->reconfigureMicrophone(*m_mic, capture);
    const bool wasMuted = m_micPublication->isMuted();
    g_object_set(m_mic->mute, "mute", gboolean(!enabled), nullptr);
    // For example, disabling an already muted microphone finds wasMuted true and !enabled true, so
    // no event or configure is sent.
    if (wasMuted == !enabled)
        co_return;
    m_micPublication->setMutedState(!enabled);
    m_micPublication->track()->setMutedState(!enabled);
    _sendMuteState();
    if (enabled)
        emit trackUnmuted(m_micPublication, m_local);
    else
        emit trackMuted(m_micPublication, m_local);
}

// Starts from the configured capture options, so other options given earlier to
// setMicrophoneEnabled are not kept.
QCoro::Task<> JanusRoom::switchDevice(QString deviceId)
{
    if (!m_mic)
        throw std::runtime_error("media room: no microphone is published");
    AudioCaptureOptions capture = m_options.audioCapture;
    capture.deviceId = deviceId;
    m_engine->reconfigureMicrophone(*m_mic, capture);
    co_return;
}

QCoro::Task<> JanusRoom::setScreenShareEnabled(bool enabled, std::optional<ScreenShareCaptureOptions> options)
{
    if (m_state != ConnectionState::connected && m_state != ConnectionState::reconnecting)
        throw std::runtime_error("media room: not connected");
    // Asking for the state already in place does nothing.
    if (enabled == m_screen.has_value())
        co_return;
    QPointer<JanusRoom> self(this);
    if (!enabled) {
        // Stopping: the preview and branch go first, the transceivers turn inactive, and the
        // publications leave the participant before the renegotiation; their unpublished events
        // and deletion follow it.
        m_engine->setScreenPreview(*m_screen, false);
        m_engine->removeBranch(m_screen->elements);
        m_screen.reset();
        for (GstPad *pad : {m_screenVideoPad, m_screenSoundPad})
            if (pad)
                setDirection(pad, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE);
        QList<LocalTrackPublication *> gone{m_screenPublication, m_screenSoundPublication};
        // Nulled before the await so _descriptions leaves the share out of the configure request.
        m_screenPublication = m_screenSoundPublication = nullptr;
        for (auto *publication : gone)
            if (publication)
                m_local->removePublication(publication);
        co_await _negotiatePublisher();
        if (!self)
            co_return;
        for (auto *publication : gone) {
            if (!publication)
                continue;
            emit localTrackUnpublished(publication);
            publication->deleteLater();
        }
        co_return;
    }
    const ScreenShareCaptureOptions capture = options.value_or(m_options.screenShareCapture);
    VideoPublishOptions video = m_options.videoPublish;
    // The share's frames stay readable to the payloader only in VP8's layout,
    // so an encrypted share falls back to the backup codec.
    if (m_crypto)
        video.codec = QStringLiteral("vp8");
    // Decides the RTP caps and the sealer codec alike.
    const bool vp9 = video.codec.compare(QLatin1String("vp9"), Qt::CaseInsensitive) == 0;
    // The capture is built and its sources opened before any send stream is
    // asked of the connection: a stream once added is offered for good, so a
    // share that cannot start must leave none behind.
    //
    // Each share sends on streams of its own. A stream that was stopped stays
    // in the offer as inactive for good: webrtcbin 1.22 refuses to turn a
    // negotiated inactive stream back on, so a second share on it would fail.
    _retireScreenPads();
    // Every share gets fresh SSRCs for its new streams.
    m_screenVideoSsrc = QRandomGenerator::global()->generate();
    if (capture.captureSound)
        m_screenSoundSsrc = QRandomGenerator::global()->generate();
    ScreenBranch branch = m_engine->addScreen(
        capture, video, m_options.audioPublish, m_screenVideoSsrc,
        capture.captureSound ? std::optional<guint>(m_screenSoundSsrc) : std::nullopt,
        m_crypto ? m_crypto->sealer(vp9 ? FrameCodec::vp9 : FrameCodec::vp8) : FrameTransform(),
        m_crypto ? m_crypto->sealer(FrameCodec::opus) : FrameTransform());
    // Each added pad is also recorded in m_sinkOrder for _mid.
    auto sendStream = [this](GstPad *&pad, guint ssrc, const QByteArray &caps) {
        pad = m_pub->addSendStream(caps, ssrc);
        m_sinkOrder.append(pad);
    };
    try {
        sendStream(m_screenVideoPad, m_screenVideoSsrc, videoCaps(vp9));
        if (capture.captureSound)
            sendStream(m_screenSoundPad, m_screenSoundSsrc, kOpusCaps);
        m_engine->startScreen(branch, m_screenVideoPad, capture.captureSound ? m_screenSoundPad : nullptr);
    } catch (...) {
        // Only linking a built branch can fail here (caps the stream refuses).
        m_engine->removeBranch(branch.elements);
        // The failed share's streams are set inactive and retired, so they remain offered as
        // inactive and are released at teardown.
        for (GstPad *pad : {m_screenVideoPad, m_screenSoundPad})
            if (pad)
                setDirection(pad, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE);
        _retireScreenPads();
        throw;
    }
    // The branch is kept only once it is linked to its streams.
    m_screen = std::move(branch);
    m_screenPublication =
        new LocalTrackPublication(QStringLiteral("screen"), TrackKind::video, TrackSource::screenShare, this);
    auto *screenTrack = new JanusLocalTrack(this, QStringLiteral("screen"), TrackKind::video,
                                            TrackSource::screenShare, nullptr, m_screenPublication);
    m_screenPublication->setTrack(screenTrack);
    // The connection's context is the track, so it ends when the track is destroyed; only frames
    // under the local screen key are forwarded.
    QObject::connect(m_engine.get(), &MediaEngine::frameReceived, screenTrack,
                     [screenTrack](const QString &key) {
                         if (key == MediaEngine::kLocalScreenFrames)
                             emit screenTrack->frameReceived();
                     });
    m_local->addPublication(m_screenPublication);
    if (capture.captureSound) {
        m_screenSoundPublication = new LocalTrackPublication(QStringLiteral("screen-audio"), TrackKind::audio,
                                                             TrackSource::screenShareAudio, this);
        m_screenSoundPublication->setTrack(
            new JanusLocalTrack(this, QStringLiteral("screen-audio"), TrackKind::audio,
                                TrackSource::screenShareAudio, nullptr, m_screenSoundPublication));
        m_local->addPublication(m_screenSoundPublication);
    }
    co_await _negotiatePublisher();
    if (!self)
        co_return;
    // Viewers subscribe a moment after the share is published and miss its
    // first key frame; their requests for one were not seen reaching this
    // encoder, so without these they waited for its next one, up to five
    // seconds.
    if (m_screen) {
        // The encoder pointer tells the timers which share scheduled them; after the share stops
        // or another one begins, the check fails and they do nothing.
        GstElement *encoder = m_screen->videoEncoder;
        for (const int ms : {300, 700, 1200, 2000})
            QTimer::singleShot(ms, this, [this, encoder] {
                if (m_engine && m_screen && m_screen->videoEncoder == encoder)
                    m_engine->requestKeyFrame(*m_screen);
            });
    }
    emit localTrackPublished(m_screenPublication);
    if (m_screenSoundPublication)
        emit localTrackPublished(m_screenSoundPublication);
}

void JanusRoom::setScreenPreviewEnabled(const JanusLocalTrack *track, bool enabled)
{
    // Any track other than the current share's own is ignored.
    if (m_engine && m_screen && m_screenPublication && m_screenPublication->track() == track)
        m_engine->setScreenPreview(*m_screen, enabled);
}

void JanusRoom::_endShareOnSourceFailure(const QString &message)
{
    // The engine names the element that failed first; the share's source
    // leads its branch.
    if (!m_screen || m_screen->elements.isEmpty())
        return;
    // For a branch whose first element is named screensrc, only messages beginning with
    // "screensrc: " end the share.
    const QString source =
        QString::fromUtf8(GST_ELEMENT_NAME(m_screen->elements.first())) + QStringLiteral(": ");
    if (!message.startsWith(source))
        return;
    m_logger.info(QStringLiteral("media room: the shared screen or window is gone; the share ends"));
    // Stopping forgets the branch at once, so further errors of it are not seen here.
    spawn([](QPointer<JanusRoom> self) -> QCoro::Task<> {
        if (self)
            co_await self->setScreenShareEnabled(false, std::nullopt);
    }(QPointer<JanusRoom>(this)));
}

} // namespace velmora::media
