// The receiving half of the Janus room: Janus's events about publishers, the
// multistream subscription, received tracks, statistics and speakers.

#include "data/media/room/frame_crypto.h"
#include "data/media/room/janus_room.h"
#include "data/media/room/janus_session.h"
#include "data/media/room/stats_mapping.h"
#include "data/media/room/webrtc_peer.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDateTime>

namespace velmora::media {

namespace {

// A participant stays in the speaker list for 600 ms after the last sample at or above
// speakingLevel: heard at 1000 ms, they are still listed at 1600 ms and gone at 1601 ms.
constexpr int speakerHoldMs = 600;
constexpr double speakingLevel = 0.015; // about -36 dBFS RMS
// _reclaim sleeps 500, 1000 and 1500 ms before its three attempts, so resuming is given up after
// about 3 s of waiting plus the attempts themselves.
constexpr int reclaimAttempts = 3;

// "microphone", "microphone muted", "screen", "screen-audio".
std::pair<TrackSource, bool> parseDescription(const QString &description)
{
    // "microphone muted" gives ["microphone", "muted"]: the first word names the source, and
    // "muted" anywhere marks it muted. An empty description gives an unknown source that is not
    // muted.
    const QStringList parts = description.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const TrackSource source = parts.isEmpty() ? TrackSource::unknown : trackSourceFromName(parts.first());
    return {source, parts.contains(QStringLiteral("muted"))};
}

} // namespace

void JanusRoom::_onPluginEvent(qint64 handle, const QJsonObject &data, const QJsonObject &jsep)
{
    // Once the room has ended, late events are ignored so nothing is re-added or ended twice.
    if (m_state == ConnectionState::disconnected)
        return;
    const QString kind = data.value(QStringLiteral("videoroom")).toString();
    // "destroyed" ends the room whichever handle reports it.
    if (kind == QLatin1String("destroyed")) {
        _end(DisconnectReason::roomDeleted);
        return;
    }
    if (handle == m_subHandle) {
        // The stream map is applied at once, even when an offer comes with it; only the answer is
        // queued, so it cannot interleave with a subscribe request still in flight.
        if (data.contains(QStringLiteral("streams")))
            _onSubscriberStreams(data.value(QStringLiteral("streams")).toArray());
        if (!jsep.isEmpty()) {
            const QJsonArray streams = data.value(QStringLiteral("streams")).toArray();
            _enqueueSubscriberWork([this, jsep, streams]() { return _answerSubscriberOffer(jsep, streams); });
        }
        return;
    }
    // Events from any handle other than the two the room owns are dropped.
    if (handle != m_pubHandle)
        return;
    if (data.contains(QStringLiteral("publishers")))
        _onPublishers(data.value(QStringLiteral("publishers")).toArray());
    const QJsonValue leaving = data.value(QStringLiteral("leaving"));
    // "ok" answers our own leave; a kick reason maps to participantRemoved. Any other value of
    // "leaving" is the id of another publisher.
    if (leaving.isString() && leaving.toString() == QLatin1String("ok")) {
        const QString reason = data.value(QStringLiteral("reason")).toString();
        _end(reason == QLatin1String("kicked") ? DisconnectReason::participantRemoved : DisconnectReason::disconnected);
        return;
    }
    if (!leaving.isUndefined() && !leaving.isNull())
        _onPublisherGone(janusId(leaving), true);
    const QJsonValue unpublished = data.value(QStringLiteral("unpublished"));
    // "ok" answers our own unpublish. Any other value names a feed whose streams are dropped while
    // the participant stays in the room (left is false).
    if (!unpublished.isUndefined() && !unpublished.isNull() && unpublished.toString() != QLatin1String("ok"))
        _onPublisherGone(janusId(unpublished), false);
    const QJsonValue kicked = data.value(QStringLiteral("kicked"));
    if (!kicked.isUndefined() && !kicked.isNull())
        _onPublisherGone(janusId(kicked), true);
}

void JanusRoom::_onHandleEvent(qint64 handle, const QString &kind, const QJsonObject &message)
{
    if (kind == QLatin1String("trickle")) {
        const QJsonObject candidate = message.value(QStringLiteral("candidate")).toObject();
        // The end-of-candidates marker carries nothing to add to a peer.
        if (candidate.value(QStringLiteral("completed")).toBool())
            return;
        // Candidates for a handle without a peer are dropped.
        WebrtcPeer *peer = handle == m_pubHandle ? m_pub : handle == m_subHandle ? m_sub : nullptr;
        if (peer)
            peer->addRemoteCandidate(candidate.value(QStringLiteral("sdpMLineIndex")).toInt(),
                                     candidate.value(QStringLiteral("candidate")).toString());
    } else if (kind == QLatin1String("hangup") && handle == m_pubHandle && m_state != ConnectionState::disconnected) {
        // A hangup is only logged; the room ends on the "detached" that follows for the publisher
        // handle.
        m_logger.warning(QStringLiteral("media room: the media server hung up: ")
                         + message.value(QStringLiteral("reason")).toString());
    } else if (kind == QLatin1String("detached") && handle == m_pubHandle) {
        _end(DisconnectReason::disconnected);
    }
}

void JanusRoom::_onPublishers(const QJsonArray &publishers)
{
    // Collects requests from every publisher in this announcement so that a single subscribe
    // request covers them all.
    QJsonArray wanted; // {feed, mid} of streams to subscribe to
    for (const auto &value : publishers) {
        const QJsonObject publisher = value.toObject();
        const QString feedId = janusId(publisher.value(QStringLiteral("id")));
        // Entries without an id, and our own feed, are never turned into remote participants.
        if (feedId.isEmpty() || feedId == m_identity)
            continue;
        JanusRemoteParticipant *participant = nullptr;
        for (auto *p : std::as_const(m_remotes))
            if (p->identity() == feedId)
                participant = p;
        const bool isNew = participant == nullptr;
        if (isNew) {
            participant = new JanusRemoteParticipant(feedId, this);
            m_remotes.append(participant);
            // The frame crypto learns about the sender before any consumer hears of the
            // participant.
            if (m_crypto)
                m_crypto->addSender(feedId);
            emit participantConnected(participant);
        }
        // Mids listed and enabled in this announcement; after the loop, every publication not
        // named here, disabled streams included, is dropped.
        QStringList present;
        for (const auto &s : publisher.value(QStringLiteral("streams")).toArray()) {
            const QJsonObject stream = s.toObject();
            if (stream.value(QStringLiteral("disabled")).toBool())
                continue;
            const QString feedMid = stream.value(QStringLiteral("mid")).toString();
            const auto [source, muted] = parseDescription(stream.value(QStringLiteral("description")).toString());
            // Any type other than "video" is treated as audio.
            const TrackKind kind = stream.value(QStringLiteral("type")).toString() == QLatin1String("video")
                                       ? TrackKind::video
                                       : TrackKind::audio;
            present.append(feedMid);
            JanusRemotePublication *publication = participant->publication(feedMid);
            if (!publication) {
                publication = new JanusRemotePublication(this, feedMid, kind, source, participant);
                // A new publication starts in its announced mute state, so the check below emits
                // no mute signal for it.
                publication->setMutedState(muted);
                participant->addPublication(publication);
                emit trackPublished(publication, participant);
            }
            // Only the streams not asked for yet: asking for the whole feed again
            // would deliver its other streams a second time.
            const QString key = feedId + QLatin1Char('/') + feedMid;
            // Keys look like "123/1" for feed 123, mid 1. The set stops a stream from being
            // requested twice while its subscription is still pending.
            if (!publication->isSubscribed() && !m_requestedStreams.contains(key)) {
                m_requestedStreams.insert(key);
                wanted.append(QJsonObject{{QStringLiteral("feed"), feedId}, {QStringLiteral("mid"), feedMid}});
            }
            // Later announcements change the mute state of both the publication and an attached
            // track, and report the change.
            if (publication->isMuted() != muted) {
                publication->setMutedState(muted);
                if (publication->track())
                    publication->track()->setMutedState(muted);
                if (muted)
                    emit trackMuted(publication, participant);
                else
                    emit trackUnmuted(publication, participant);
            }
        }
        for (JanusRemotePublication *publication : participant->janusPublications()) {
            if (present.contains(publication->sid()))
                continue;
            _dropPublication(participant, publication);
        }
    }
    // Queued behind any earlier subscriber work, so the subscriber handle is attached and joined
    // only once.
    if (!wanted.isEmpty())
        _enqueueSubscriberWork([this, wanted]() { return _subscribeStreams(wanted); });
}

void JanusRoom::_dropPublication(JanusRemoteParticipant *participant, JanusRemotePublication *publication)
{
    // Clearing the request key lets the stream be asked for again if it is announced later.
    participant->removePublication(publication);
    m_requestedStreams.remove(participant->identity() + QLatin1Char('/') + publication->sid());
    // The track is detached and reported before the publication is, and both are deleted later, so
    // signal receivers can still use the pointers.
    if (RemoteTrack *track = publication->track()) {
        publication->setTrack(nullptr);
        emit trackUnsubscribed(track, publication, participant);
        track->deleteLater();
    }
    emit trackUnpublished(publication, participant);
    publication->deleteLater();
}

// left is false for an unpublish: the participant keeps their place with no publications. left is
// true for a leave or a kick, which also removes the participant.
void JanusRoom::_onPublisherGone(const QString &feedId, bool left)
{
    JanusRemoteParticipant *participant = nullptr;
    for (auto *p : std::as_const(m_remotes))
        if (p->identity() == feedId)
            participant = p;
    if (!participant)
        return;
    for (JanusRemotePublication *publication : participant->janusPublications()) {
        _dropPublication(participant, publication);
    }
    if (!left)
        return;
    m_remotes.removeAll(participant);
    // Forgetting the last-heard time drops them from the speakers on the next update.
    m_lastHeard.remove(feedId);
    if (m_crypto)
        m_crypto->removeSender(feedId);
    emit participantDisconnected(participant);
    participant->deleteLater();
}

// Runs subscriber coroutines one at a time in arrival order. While one is running, new work is
// only appended, and the running loop picks it up.
void JanusRoom::_enqueueSubscriberWork(std::function<QCoro::Task<>()> work)
{
    m_subscriberQueue.append(std::move(work));
    // The task is started and not awaited; it runs until its first suspension and then returns.
    if (!m_subscriberBusy)
        _runSubscriberQueue();
}

QCoro::Task<> JanusRoom::_runSubscriberQueue()
{
    QPointer<JanusRoom> self(this);
    m_subscriberBusy = true;
    // The loop stops when the room ends, leaving any remaining work queued. A std::exception from
    // one item is logged and the next item still runs.
    while (self && !m_subscriberQueue.isEmpty() && m_state != ConnectionState::disconnected) {
        auto work = m_subscriberQueue.takeFirst();
        try {
            co_await work();
        } catch (const std::exception &error) {
            if (self)
                m_logger.warning(QStringLiteral("media room: subscription failed: ") + QString::fromUtf8(error.what()));
        }
    }
    // The busy flag is cleared only if the room still exists, so later work starts a new loop.
    if (self)
        m_subscriberBusy = false;
}

// The first call attaches a subscriber handle and joins with the streams; later calls add streams
// to that handle with "subscribe".
QCoro::Task<> JanusRoom::_subscribeStreams(QJsonArray streams)
{
    QPointer<JanusRoom> self(this);
    JanusReply reply;
    try {
        if (m_subHandle == 0) {
            m_subHandle = co_await m_session->attach(QStringLiteral("janus.plugin.videoroom"));
            // Gives up when the room or the session went away during the attach.
            if (!self || !m_session)
                co_return;
            QJsonObject join{{QStringLiteral("request"), QStringLiteral("join")},
                             {QStringLiteral("ptype"), QStringLiteral("subscriber")},
                             {QStringLiteral("room"), m_roomId},
                             {QStringLiteral("private_id"), m_privateId},
                             {QStringLiteral("streams"), streams}};
            _addRoomToken(join);
            reply = co_await m_session->message(m_subHandle, join);
        } else {
            const QJsonObject subscribe{{QStringLiteral("request"), QStringLiteral("subscribe")},
                                        {QStringLiteral("streams"), streams}};
            reply = co_await m_session->message(m_subHandle, subscribe);
        }
    } catch (...) {
        // Asked for again when the publisher is next announced.
        if (self)
            for (const auto &stream : std::as_const(streams))
                m_requestedStreams.remove(janusId(stream[QStringLiteral("feed")]) + QLatin1Char('/')
                                          + stream[QStringLiteral("mid")].toString());
        // Rethrown so the queue logs the failure.
        throw;
    }
    if (!self)
        co_return;
    // A reply can carry the stream map and an offer, like an event does. The answer is awaited
    // here, so it stays inside the same queue item.
    if (reply.data.contains(QStringLiteral("streams")))
        _onSubscriberStreams(reply.data.value(QStringLiteral("streams")).toArray());
    if (!reply.jsep.isEmpty())
        co_await _answerSubscriberOffer(reply.jsep, reply.data.value(QStringLiteral("streams")).toArray());
}

QCoro::Task<> JanusRoom::_answerSubscriberOffer(QJsonObject jsep, QJsonArray streams)
{
    Q_UNUSED(streams);
    QPointer<JanusRoom> self(this);
    // Without a subscriber peer or a session there is nothing to answer with.
    if (!m_sub || !m_session)
        co_return;
    co_await m_sub->setRemoteDescription(true, jsep.value(QStringLiteral("sdp")).toString());
    if (!self || !m_sub)
        co_return;
    const QString answer = co_await m_sub->createAnswer(true);
    if (!self || !m_session)
        co_return;
    QJsonObject reply{{QStringLiteral("type"), QStringLiteral("answer")}, {QStringLiteral("sdp"), answer}};
    // Tells Janus the answer uses end-to-end encryption whenever frame crypto is active.
    if (m_crypto)
        reply.insert(QStringLiteral("e2ee"), true);
    const QJsonObject start{{QStringLiteral("request"), QStringLiteral("start")}};
    // The answer travels as the jsep of the "start" request.
    co_await m_session->message(m_subHandle, start, reply);
    if (!self)
        co_return;
    // Streams that were already flowing keep their pads; attach any track
    // whose stream is known now.
    for (auto it = m_subscribed.cbegin(); it != m_subscribed.cend(); ++it)
        _attachTrack(it.key());
}

// Rebuilds the whole map from mindex to feed and feed mid. mindex 2 is stored under "2", the same
// text the engine uses as a mid. Streams marked inactive are skipped, while those without "active"
// are kept.
void JanusRoom::_onSubscriberStreams(const QJsonArray &streams)
{
    QHash<QString, SubscribedStream> current;
    for (const auto &value : streams) {
        const QJsonObject stream = value.toObject();
        if (stream.value(QStringLiteral("active")).isBool() && !stream.value(QStringLiteral("active")).toBool())
            continue;
        const QString feedId = janusId(stream.value(QStringLiteral("feed_id")));
        // Feed id "0" or empty marks a stream that carries no publisher's media.
        if (feedId.isEmpty() || feedId == QLatin1String("0"))
            continue;
        current.insert(QString::number(stream.value(QStringLiteral("mindex")).toInt()),
                       {feedId, stream.value(QStringLiteral("feed_mid")).toString()});
    }
    // The map is replaced wholesale, then every entry gets a chance to attach its track.
    m_subscribed = current;
    for (auto it = m_subscribed.cbegin(); it != m_subscribed.cend(); ++it)
        _attachTrack(it.key());
}

void JanusRoom::_onStreamReceived(const QString &mid, TrackKind)
{
    _attachTrack(mid);
}

// A track needs both a subscription entry and an engine branch for the mid, and either may arrive
// first. This runs from both paths, so whichever comes second completes the attachment.
void JanusRoom::_attachTrack(const QString &mid)
{
    if (!m_engine || !m_subscribed.contains(mid))
        return;
    const auto branch = m_engine->receiveBranch(mid);
    if (!branch)
        return;
    const SubscribedStream stream = m_subscribed.value(mid);
    for (JanusRemoteParticipant *participant : std::as_const(m_remotes)) {
        if (participant->identity() != stream.feedId)
            continue;
        JanusRemotePublication *publication = participant->publication(stream.feedMid);
        // A feed mid that is not yet announced gets no track; the next call after the announcement
        // can attach it.
        if (!publication)
            return;
        // Attaching the same mid twice does nothing; a different mid makes a new track for the
        // publication.
        if (auto *existing = qobject_cast<JanusRemoteTrack *>(publication->track())) {
            if (existing->mid() == mid)
                return;
        }
        auto *track = new JanusRemoteTrack(this, mid, publication->kind(), publication->source(), publication);
        track->setMutedState(publication->isMuted());
        publication->setTrack(track);
        if (track->kind() == TrackKind::video)
            QObject::connect(m_engine.get(), &MediaEngine::frameReceived, track, [track](const QString &frameMid) {
                if (frameMid == track->mid())
                    emit track->frameReceived();
            });
        // subscribed wakes any subscribe() call waiting on this publication.
        emit publication->subscribed();
        emit trackSubscribed(track, publication, participant);
        return;
    }
}

// Requests nothing itself, because streams are requested as they are announced. It only waits up
// to 10 s for the track to be attached.
QCoro::Task<> JanusRoom::subscribe(JanusRemotePublication *publication)
{
    QPointer<JanusRemotePublication> guard(publication);
    if (publication->isSubscribed())
        co_return;
    co_await qCoro(publication, &JanusRemotePublication::subscribed, std::chrono::seconds(10));
    // Fails when the publication was deleted or the wait timed out.
    if (!guard || !guard->isSubscribed())
        throw std::runtime_error("media room: the track was not received in time");
}

// --- statistics and speakers -----------------------------------------------------

QCoro::Task<QList<StatsReport>> JanusRoom::senderStatistics(const JanusLocalTrack *track)
{
    if (!m_pub)
        throw std::runtime_error("media room: not connected");
    // Any source other than the microphone and the screen share maps to the screen sound pad, and
    // the same mapping picks the SSRC below.
    GstPad *pad = track->source() == TrackSource::microphone    ? m_micPad
                  : track->source() == TrackSource::screenShare ? m_screenVideoPad
                                                                : m_screenSoundPad;
    StatsContext context;
    context.kind = track->kind();
    context.trackId = track->sid();
    context.local = true;
    context.ssrc = track->source() == TrackSource::microphone    ? m_micSsrc
                   : track->source() == TrackSource::screenShare ? m_screenVideoSsrc
                                                                 : m_screenSoundSsrc;
    if (track->source() == TrackSource::microphone && m_mic)
        context.audioLevel = m_engine->level(QString::fromUtf8(GST_OBJECT_NAME(m_mic->level)));
    if (track->source() == TrackSource::screenShare && m_screen && m_screen->video)
        context.video = m_screen->video->sentCounts();
    const QList<RawStatsReport> raw = co_await m_pub->statistics(pad);
    co_return standardReports(raw, context);
}

QCoro::Task<QList<StatsReport>> JanusRoom::receiverStatistics(const JanusRemoteTrack *track)
{
    if (!m_sub || !m_engine)
        throw std::runtime_error("media room: not connected");
    const auto branch = m_engine->receiveBranch(track->mid());
    StatsContext context;
    context.kind = track->kind();
    context.trackId = track->sid();
    context.local = false;
    // Without a branch, the SSRC, level and video counts stay unset, and statistics get a null
    // pad.
    if (branch)
        context.ssrc = branch->ssrc;
    if (branch && branch->level)
        context.audioLevel = m_engine->level(QString::fromUtf8(GST_OBJECT_NAME(branch->level)));
    if (branch && branch->video)
        context.video = branch->video->receivedCounts();
    const QList<RawStatsReport> raw = co_await m_sub->statistics(branch ? branch->pad : nullptr);
    co_return standardReports(raw, context);
}

// Stamps everyone whose current level reaches speakingLevel, then lists those heard within
// speakerHoldMs. The list is sorted so that hash order cannot cause a spurious change, and the
// signal is emitted only when the list differs.
void JanusRoom::_updateSpeakers()
{
    if (!m_engine)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Our own microphone counts only while its publication is unmuted.
    if (m_mic && m_micPublication && !m_micPublication->isMuted()
        && m_engine->level(QString::fromUtf8(GST_OBJECT_NAME(m_mic->level))) >= speakingLevel)
        m_lastHeard.insert(m_identity, now);
    for (JanusRemoteParticipant *participant : std::as_const(m_remotes)) {
        for (JanusRemotePublication *publication : participant->janusPublications()) {
            auto *track = qobject_cast<JanusRemoteTrack *>(publication->track());
            // Only attached, unmuted remote microphone tracks can make someone a speaker.
            if (!track || publication->source() != TrackSource::microphone || publication->isMuted())
                continue;
            const auto branch = m_engine->receiveBranch(track->mid());
            if (branch && branch->level
                && m_engine->level(QString::fromUtf8(GST_OBJECT_NAME(branch->level))) >= speakingLevel)
                m_lastHeard.insert(participant->identity(), now);
        }
    }
    QStringList speakers;
    for (auto it = m_lastHeard.cbegin(); it != m_lastHeard.cend(); ++it)
        if (now - it.value() <= speakerHoldMs)
            speakers.append(it.key());
    speakers.sort();
    if (speakers != m_speakers) {
        m_speakers = speakers;
        emit activeSpeakersChanged(speakers);
    }
}

void JanusRoom::_dropRemotes()
{
    // A room that ended keeps nobody: consumers are told that every stream
    // and participant went, as if they had left.
    QPointer<JanusRoom> self(this);
    // Iterates over a copy, because _onPublisherGone removes entries from m_remotes; a handler of
    // its signals may delete the room.
    for (JanusRemoteParticipant *participant : QList(m_remotes)) {
        _onPublisherGone(participant->identity(), true);
        if (!self)
            return;
    }
    m_lastHeard.clear();
    if (!m_speakers.isEmpty()) {
        m_speakers.clear();
        emit activeSpeakersChanged({});
    }
}

// --- transport loss -----------------------------------------------------------------

void JanusRoom::_onLost(const QString &why)
{
    // Only a connected room starts reclaiming; losses reported while already reconnecting are
    // ignored.
    if (m_state != ConnectionState::connected)
        return;
    m_logger.warning(QStringLiteral("media room: signalling lost: ") + why);
    m_state = ConnectionState::reconnecting;
    emit reconnecting();
    // Started and not awaited; it reports the outcome through reconnected or _end.
    _reclaim();
}

QCoro::Task<> JanusRoom::_reclaim()
{
    QPointer<JanusRoom> self(this);
    for (int attempt = 0; attempt < reclaimAttempts; ++attempt) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(500 * (attempt + 1)));
        // Stops if the room ended, or its state changed, during the sleep.
        if (!self || m_state != ConnectionState::reconnecting || !m_session)
            co_return;
        try {
            co_await m_session->reclaim(m_url, m_token);
            if (!self)
                co_return;
            m_state = ConnectionState::connected;
            emit reconnected();
            co_return;
        } catch (const JanusError &error) {
            if (!self)
                co_return;
            // The session is gone: the server restarted or dropped us.
            m_logger.warning(QStringLiteral("media room: could not resume the session: ")
                             + QString::fromUtf8(error.what()));
            _end(DisconnectReason::serverShutdown);
            co_return;
        } catch (const std::exception &error) {
            if (!self)
                co_return;
            m_logger.fine(QStringLiteral("media room: reconnect attempt failed: ") + QString::fromUtf8(error.what()));
        }
    }
    // The call was up and every attempt to resume it failed; a failure to
    // reach the server at all is the join's reason, not this one.
    if (self)
        _end(DisconnectReason::reconnectAttemptsExceeded);
}

} // namespace velmora::media
