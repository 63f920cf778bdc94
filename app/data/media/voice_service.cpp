/*
 * Runs one voice call at a time. A join gets credentials and a seat from the API client, builds a
 * media room through the factory, connects it, hands it to m_room, then turns on and checks the
 * microphone, applies gain, the wake lock and diagnostics before reporting connected. Joins are
 * put in line through JoinTurn objects, and a generation counter tells a running join that a leave
 * or a later join has overtaken it. Room signals feed the speaking, mute and screen-share signals,
 * and a far-side disconnect is sorted into takeover, removal or plain loss. Every await may
 * outlive the service, so each continuation checks a QPointer to itself before touching members.
 */
#include "data/media/voice_service.h"

#include "core/task.h"
#include "data/api/api_errors.h"
#include "data/media/call_options.h"
#include "data/media/room/janus_room.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

namespace velmora {

using namespace Qt::StringLiterals;
using media::ConnectionState;
using media::DisconnectReason;
using media::TrackKind;
using media::TrackSource;

namespace {

// The captured level (linear, 0 to 1) above which a microphone counts as
// hearing something: 1e-4 is -80 dBFS, below any real room's noise floor and
// above the exact zeros of a dead or disabled device.
constexpr double kAudibleLevelFloor = 1e-4;

// Turns the exception's what() text, read as UTF-8, into a QString for the log lines below.
QString errorMessage(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

// Fills in a default room factory and wake lock when none are given, because join() calls the
// factory and _holdScreenAwake() uses the lock without checking either one.
VoiceService::VoiceService(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    if (!m_deps.roomFactory) {
        // The factory captures its own copy of the logger, not `this`.
        const Logger logger = m_deps.logger;
        m_deps.roomFactory = [logger](media::RoomOptions options) -> std::unique_ptr<media::MediaRoom> {
            return std::make_unique<media::JanusRoom>(std::move(options), logger);
        };
    }
    if (!m_deps.wakeLock)
        m_deps.wakeLock = std::make_shared<platform::MemoryWakeLock>();
    // The timer is parented to the service, so it goes with it. It is only started by
    // startScreenShare() when a window is shared.
    m_shareWatch = new QTimer(this);
    m_shareWatch->setInterval(m_deps.shareWatchInterval);
    connect(m_shareWatch, &QTimer::timeout, this, &VoiceService::_checkSharedSource);
}

// Setting m_closed first keeps every emit helper quiet from here on.
VoiceService::~VoiceService()
{
    // Whatever is still open goes with the service (dispose() is the orderly way).
    m_closed = true;
    if (m_room) {
        // Cuts the room's signals to this object before the room goes, so nothing the room emits
        // during teardown reaches a half-destroyed service.
        QObject::disconnect(m_room.get(), nullptr, this, nullptr);
        // The unique_ptr gives up ownership and the room is deleted later from the event loop, not
        // inside this destructor.
        m_room.release()->deleteLater();
    }
}

// --- joining ------------------------------------------------------------------

QCoro::Task<> VoiceService::join(QString channelId, QString channelName, QString clientVersion)
{
    // The channel name is not used by this join.
    Q_UNUSED(channelName)
    if (m_closed)
        co_return;
    // A join to the channel already connected does nothing. A join to a channel still connecting
    // or failed goes ahead.
    if (m_channelId == channelId && isConnected())
        co_return;
    // Records what the user wants now. abandon() and leave() read this to decide whether the seat
    // is still wanted.
    m_wantedChannelId = channelId;
    QPointer<VoiceService> self(this);

    // One join at a time asks the server: an earlier one still on its way is
    // told to give up, and this one goes on once it has.
    const auto turn = std::make_shared<JoinTurn>();
    // This join becomes the current turn. The turn it replaces, if any, is the one that must end
    // before this join goes on.
    const std::shared_ptr<JoinTurn> previous = std::exchange(m_joinTurn, turn);
    // Runs on every exit, including exceptions. It clears m_joinTurn only while it is still this
    // join's, then emits ended through the event loop. The lambda holds a shared_ptr to the turn,
    // so the turn lives until that queued emit has run.
    const auto endTurn = qScopeGuard([this, self, turn] {
        if (self && m_joinTurn == turn)
            m_joinTurn.reset();
        QMetaObject::invokeMethod(turn.get(), [turn] { emit turn->ended(); }, Qt::QueuedConnection);
    });
    if (previous) {
        // Raising the generation makes the earlier join's overtaken() true, so it gives up at its
        // next check.
        ++m_generation;
        // Resumes once the earlier join's scope guard has emitted ended.
        co_await qCoro(previous.get(), &JoinTurn::ended);
        // Overtaken in turn while waiting, or closed meanwhile.
        if (!self || m_closed || m_joinTurn != turn)
            co_return;
    }

    // An existing call, or a room still held, is left first and the server is told. _leave() also
    // raises m_generation, which is why the generation below is taken only afterwards.
    if (m_room || m_channelId) {
        co_await _leave(true);
        if (!self)
            co_return;
    }
    // For example, if this reads 5 and leave() later raises m_generation to 6, overtaken() becomes
    // true at the next check.
    const quint64 generation = ++m_generation;
    // Captures self and generation by reference. This is sound only because the lambda is called
    // inside this coroutine frame.
    const auto overtaken = [&] { return !self || generation != m_generation; };
    const std::shared_ptr<ApiClient> api = m_deps.api;
    m_channelId = channelId;
    _setState(VoiceState::connecting());

    std::unique_ptr<media::MediaRoom> room; // this join's, until it becomes the call's
    bool seated = false;                    // the chat server gave this join a seat
    // An overtaken join leaves nothing behind: its room goes, and its seat
    // unless the call that overtook it is in the same channel. (The lambda and
    // what it captures live in this frame, and it is only awaited here.)
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-capturing-lambda-coroutines)
    const auto abandon = [&]() -> QCoro::Task<> {
        // Disconnects and deletes only a room this join still owns. A room already moved into
        // m_room belongs to the call and is left to whatever overtook it.
        if (room) {
            std::unique_ptr<media::MediaRoom> own = std::move(room);
            co_await own->disconnect();
            own.release()->deleteLater();
        }
        // Errors from leaving the seat are swallowed. An overtaken join reports nothing.
        if (seated && (!self || m_wantedChannelId != channelId)) {
            try {
                co_await api->leaveVoice(channelId);
            } catch (...) {
            }
        }
    };

    // The error is kept here because the cleanup below has to co_await, and C++ forbids co_await
    // inside a catch handler.
    std::exception_ptr failure;
    try {
        // Once this returns, the server has seated the user, so every failure after this point
        // must give the seat back.
        const VoiceCredentials credentials = co_await api->getVoiceToken(channelId);
        seated = true;
        if (overtaken()) {
            co_await abandon();
            co_return;
        }
        // Set before any capture options are built, because _captureOptions() reads m_policy.
        m_policy = credentials.policy;

        // Without a settings reader, default AudioSettings are used, here and in every other
        // method that reads settings.
        const AudioSettings settings = m_deps.settingsReader ? m_deps.settingsReader() : AudioSettings();
        // Yields nullopt, meaning the system default, when no device is saved or the saved one is
        // no longer listed.
        std::optional<QString> device = co_await _usableInputDevice(settings.inputDeviceId);
        if (overtaken()) {
            co_await abandon();
            co_return;
        }
        m_activeInputDeviceId = device;
        // The room is built from the settings, the server policy, the chosen device, the E2EE key
        // as UTF-8 bytes and the configured ICE addresses.
        room = m_deps.roomFactory(callOptions::room(settings, credentials.policy, device,
                                                    credentials.e2eeKey.toUtf8(), m_deps.iceAddresses));
        // If connecting throws, the room is still owned by the local `room`, and the failure path
        // below releases it.
        co_await room->connect(credentials.url, credentials.token);
        if (overtaken()) {
            co_await abandon();
            co_return;
        }
        // Listeners are attached only once the room is the call's, so a room that was abandoned
        // never drives this service's signals.
        m_room = std::move(room);
        _listen(m_room.get());

        // From here the room is the call's: whatever overtakes this join
        // (a leave, another join) ends it.
        co_await m_room->localParticipant()->setMicrophoneEnabled(true);
        if (overtaken())
            co_return;
        // Falling back to the default is only tried when a specific saved device was opened. See
        // _verifyOrFallBackMicrophone().
        const MicFallbackOutcome fallback =
            co_await _verifyOrFallBackMicrophone(m_activeInputDeviceId.has_value());
        if (overtaken())
            co_return;
        // The gain is applied after the check, so it reaches the track that a fallback may have
        // reopened.
        co_await applyMicGain(settings.micGain);
        co_await _holdScreenAwake(true);
        if (overtaken())
            co_return;
        // Diagnostics are optional. If they fail to start, that is only logged and the join still
        // succeeds.
        if (m_deps.diagnostics) {
            try {
                co_await m_deps.diagnostics->start(channelId, m_deps.capabilities.diagnosticsTag(),
                                                   clientVersion, m_room.get());
            } catch (const std::exception &error) {
                if (self)
                    m_deps.logger.warning(u"voice: diagnostics could not start"_s, error);
            }
            if (overtaken())
                co_return;
        }
        // Screen sharing is offered only when the server grants it and this platform's
        // capabilities allow it.
        _setState(VoiceState::connected(channelId, credentials.canScreenShare && m_deps.capabilities.share,
                                        fallback));
        m_deps.logger.info(u"voice: joined "_s + channelId);
    } catch (...) {
        failure = std::current_exception();
    }
    // From here on only the failure path runs.
    if (!failure)
        co_return;
    // The failure is not rethrown in this case, so the overtaken join ends quietly.
    if (overtaken()) {
        // Quietly: whatever overtook this join reports for itself.
        co_await abandon();
        co_return;
    }
    // The media server never keeps a microphone of a join the user was told had failed.
    std::unique_ptr<media::MediaRoom> own = room ? std::move(room) : std::move(m_room);
    if (own)
        QObject::disconnect(own.get(), nullptr, this, nullptr);
    // _releaseRoom() accepts a null room.
    co_await _releaseRoom(std::move(own));
    if (!self)
        co_return;
    co_await _holdScreenAwake(false);
    if (!self)
        co_return;
    // State is cleared here directly rather than through _leave(), so the seat is given back only
    // through the `seated` branch below.
    m_policy.reset();
    m_channelId.reset();
    if (seated) {
        // Nobody stays in the call on this client's behalf after a failed join.
        try {
            co_await api->leaveVoice(channelId);
        } catch (...) {
        }
        if (!self)
            co_return;
    }
    // The error is rethrown once to pick the message. A refusal from the API shows the server's
    // message, or the room-full text. Any other error is logged as severe and gets the generic
    // text.
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &refused) {
        _setState(VoiceState::failed(refused.isRoomFull() ? QString::fromLatin1(fullMessage)
                                                          : u"Could not join: "_s + refused.message()));
    } catch (...) {
        m_deps.logger.severe(u"voice: join failed"_s, std::current_exception());
        _setState(VoiceState::failed(QString::fromLatin1(connectFailedMessage)));
    }
    // The caller of join() also receives the error, after the state already reads failed.
    std::rethrow_exception(failure);
}

// Disconnect errors are logged and ignored. The room is deleted later either way.
QCoro::Task<> VoiceService::_releaseRoom(std::unique_ptr<media::MediaRoom> room)
{
    if (!room)
        co_return;
    try {
        co_await room->disconnect();
    } catch (const std::exception &error) {
        m_deps.logger.fine(u"voice: disconnect error (ignored): "_s + errorMessage(error));
    }
    room.release()->deleteLater();
}

// Cases: no saved id or an empty one gives the default (nullopt). No device service keeps the
// saved id. A listed id keeps it. An empty list keeps it. A non-empty list without the id gives
// the default. A failed enumeration keeps it.
QCoro::Task<std::optional<QString>> VoiceService::_usableInputDevice(std::optional<QString> saved)
{
    if (!saved || saved->isEmpty())
        co_return std::nullopt;
    if (!m_deps.devices)
        co_return saved;
    QPointer<VoiceService> self(this);
    try {
        const QList<platform::AudioDevice> inputs = co_await m_deps.devices->listInputs();
        if (!self)
            co_return saved;
        if (std::any_of(inputs.begin(), inputs.end(),
                        [&](const platform::AudioDevice &d) { return d.id == *saved; }))
            co_return saved;
        if (inputs.isEmpty()) {
            m_deps.logger.fine(u"voice: no microphones enumerated; keeping the saved one"_s);
            co_return saved;
        }
        m_deps.logger.warning(u"voice: saved microphone is no longer present; using the default"_s);
        co_return std::nullopt;
    } catch (const std::exception &error) {
        if (self)
            m_deps.logger.fine(u"voice: could not enumerate microphones: "_s + errorMessage(error));
    }
    co_return saved;
}

// An explicit device id wins over the active one. Every caller in this file passes nullopt, so the
// active device (or the default, when none is active) is used.
media::AudioCaptureOptions VoiceService::_captureOptions(const std::optional<QString> &deviceId) const
{
    const AudioSettings settings = m_deps.settingsReader ? m_deps.settingsReader() : AudioSettings();
    return callOptions::capture(settings, m_policy, deviceId ? deviceId : m_activeInputDeviceId);
}

// Returns the first local audio publication from the microphone that has a track, or null when
// there is no room, no local participant or no such publication.
media::LocalTrackPublication *VoiceService::_microphonePublication() const
{
    if (!m_room || !m_room->localParticipant())
        return nullptr;
    for (media::LocalTrackPublication *publication : m_room->localParticipant()->publications())
        if (publication->kind() == TrackKind::audio && publication->source() == TrackSource::microphone
            && publication->track())
            return publication;
    return nullptr;
}

// Polls the sender up to 4 times, waiting captureCheckInterval before each poll. heardSomething
// carries over between polls, but `sent` is reset on each one. For example, a level of 0.01 with
// no packets in poll 1, then 3 packets in poll 2, gives true. A stats error is logged and the next
// poll is tried. If the service or the publication is gone, the result is false.
QCoro::Task<bool> VoiceService::_isActuallyCapturing()
{
    QPointer<VoiceService> self(this);
    bool heardSomething = false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        co_await QCoro::sleepFor(m_deps.captureCheckInterval);
        if (!self)
            co_return false;
        media::LocalTrackPublication *publication = _microphonePublication();
        if (!publication)
            co_return false;
        try {
            QPointer<media::LocalTrack> track = publication->track();
            const QList<media::StatsReport> reports = co_await track->statistics();
            if (!self)
                co_return false;
            // Packets alone prove nothing: discontinuous transmission sends a
            // few even for digital silence (a dead or disabled microphone).
            // The captured level must show some sound too, however faint.
            bool sent = false;
            for (const media::StatsReport &report : reports) {
                if (report.type == "outbound-rtp"_L1
                    && report.values.value(u"packetsSent"_s).toLongLong() > 0)
                    sent = true;
                if (report.type == "media-source"_L1
                    && report.values.value(u"audioLevel"_s).toDouble() > kAudibleLevelFloor)
                    heardSomething = true;
            }
            if (sent && heardSomething)
                co_return true;
        } catch (const std::exception &error) {
            if (self)
                m_deps.logger.fine(u"voice: could not read sender stats: "_s + errorMessage(error));
        }
    }
    co_return false;
}

// Returns none when capture is confirmed. Returns succeeded only if reopening on the system
// default is then confirmed. Otherwise it returns failed, including when no saved device was in
// use or the call ended meanwhile.
QCoro::Task<MicFallbackOutcome> VoiceService::_verifyOrFallBackMicrophone(bool savedDeviceInUse)
{
    QPointer<VoiceService> self(this);
    // The room checked is this call's; one that ended meanwhile is not touched.
    const QPointer<media::MediaRoom> room = m_room.get();
    const auto gone = [&] { return !self || !room || m_room.get() != room; };
    if (co_await _isActuallyCapturing())
        co_return MicFallbackOutcome::none;
    if (gone())
        co_return MicFallbackOutcome::failed;
    m_deps.logger.warning(u"voice: microphone opened but sent no packets after 2s"_s
                          + (savedDeviceInUse ? u"; falling back to the system default"_s : QString()));
    // With the default already in use, there is nothing to fall back to.
    if (!savedDeviceInUse)
        co_return MicFallbackOutcome::failed;
    try {
        media::LocalParticipant *local = m_room->localParticipant();
        co_await local->setMicrophoneEnabled(false);
        if (gone())
            co_return MicFallbackOutcome::failed;
        // Cleared before reopening, so _captureOptions(nullopt) resolves to the system default.
        m_activeInputDeviceId.reset();
        co_await m_room->localParticipant()->setMicrophoneEnabled(true, _captureOptions(std::nullopt));
    } catch (const std::exception &error) {
        if (self)
            m_deps.logger.warning(u"voice: could not fall back to the default microphone"_s, error);
        co_return MicFallbackOutcome::failed;
    }
    if (gone())
        co_return MicFallbackOutcome::failed;
    // A second full check decides between succeeded and failed.
    co_return (co_await _isActuallyCapturing()) ? MicFallbackOutcome::succeeded : MicFallbackOutcome::failed;
}

// --- room events --------------------------------------------------------------------

void VoiceService::_listen(media::MediaRoom *room)
{
    using media::MediaRoom;
    // A newly subscribed track gets the user's saved volume (skipped at the 1.0 default) and the
    // screen-share volume, and it is silenced when deafened.
    connect(room, &MediaRoom::trackSubscribed, this,
            [this](media::RemoteTrack *track, media::RemoteTrackPublication *publication,
                   media::RemoteParticipant *participant) {
                const AudioSettings settings =
                    m_deps.settingsReader ? m_deps.settingsReader() : AudioSettings();
                const double volume = settings.volumeFor(participant->identity());
                if (volume != 1.0)
                    _applyVolume(participant->identity(), volume);
                _applyScreenShareVolume();
                // Deafened means nothing is played, also what arrives later.
                if (m_deafened && track && publication->kind() == TrackKind::audio)
                    track->setEnabled(false);
                _emitScreenShare();
            });
    // Publishing and unpublishing change only what screen share is shown.
    for (auto signal : {&MediaRoom::trackPublished, &MediaRoom::trackUnpublished})
        connect(room, signal, this, [this] { _emitScreenShare(); });
    connect(room, &MediaRoom::trackUnsubscribed, this, [this] { _emitScreenShare(); });
    for (auto signal : {&MediaRoom::localTrackPublished, &MediaRoom::localTrackUnpublished})
        connect(room, signal, this, [this] { _emitScreenShare(); });
    connect(room, &MediaRoom::participantDisconnected, this, [this] { _emitScreenShare(); });
    // A mute change can affect both the shown share and the local microphone state, so both are
    // refreshed.
    for (auto signal : {&MediaRoom::trackMuted, &MediaRoom::trackUnmuted})
        connect(room, signal, this, [this] {
            _emitScreenShare();
            _emitMicMuted();
        });
    connect(room, &MediaRoom::activeSpeakersChanged, this, [this](const QStringList &identities) {
        // The set of speakers is replaced whole on each report.
        m_speaking = QSet<QString>(identities.begin(), identities.end());
        if (!m_closed)
            emit speakingChanged(m_speaking);
    });
    // The QPointer tells the deferred handler whether this room was deleted or replaced before it
    // ran.
    QPointer<media::MediaRoom> guard(room);
    connect(room, &MediaRoom::disconnected, this, [this, guard](DisconnectReason reason) {
        // Handled once the room has finished telling everyone.
        QTimer::singleShot(0, this, [this, guard, reason] {
            // Only the room that is still the call's is handled. A room already left or replaced
            // is ignored.
            if (guard && guard == m_room.get())
                spawn(_onRoomDisconnected(reason));
        });
    });
}

// m_ending stops a second far-side end from being handled while one is in progress. A disconnect
// the client started itself, or one after the call was already left, is ignored.
QCoro::Task<> VoiceService::_onRoomDisconnected(DisconnectReason reason)
{
    if (m_ending || reason == DisconnectReason::clientInitiated || !m_channelId)
        co_return;
    m_ending = true;
    QPointer<VoiceService> self(this);
    const QString channel = *m_channelId;
    // The identity is read now, because _leave() takes the room away.
    const QString identity =
        m_room && m_room->localParticipant() ? m_room->localParticipant()->identity() : QString();
    m_deps.logger.info(u"voice: the call ended from the far side: "_s + media::disconnectReasonName(reason));
    if (reason == DisconnectReason::duplicateIdentity) {
        co_await _handleDuplicateIdentity();
    } else if (reason == DisconnectReason::participantRemoved) {
        // The media server removes a publisher both when a moderator removes
        // the user and when the user takes the seat from another device; the
        // chat server's list tells them apart.
        bool stillSeated = false;
        try {
            const QList<VoiceParticipant> participants = co_await m_deps.api->listVoiceParticipants(channel);
            // The user counts as still seated when their id is in the chat server's list of the
            // call.
            stillSeated = std::any_of(participants.begin(), participants.end(),
                                      [&](const VoiceParticipant &p) { return p.userId() == identity; });
        } catch (const std::exception &error) {
            // If the list cannot be read, stillSeated stays false and the case is treated as a
            // removal.
            if (self)
                m_deps.logger.fine(u"voice: could not list the call: "_s + errorMessage(error));
        }
        if (!self)
            co_return;
        if (stillSeated)
            co_await _handleDuplicateIdentity();
        else
            co_await _endFromFarSide(QString::fromLatin1(removedMessage));
    } else {
        co_await _endFromFarSide(QString::fromLatin1(disconnectedMessage));
    }
    // Cleared only if the service is still alive, because the awaits above may outlive it.
    if (self)
        m_ending = false;
}

QCoro::Task<> VoiceService::_handleDuplicateIdentity()
{
    QPointer<VoiceService> self(this);
    // The seat now belongs to the other device: the server is not asked to
    // remove it.
    co_await _leave(false);
    // The failed state carries the taken-over message and replaces the disconnected state set by
    // _leave().
    if (self)
        _setState(VoiceState::failed(QString::fromLatin1(takenOverMessage)));
}

QCoro::Task<> VoiceService::_endFromFarSide(QString message)
{
    QPointer<VoiceService> self(this);
    co_await _leave(true);
    // The failure message replaces the disconnected state that _leave() sets.
    if (self)
        _setState(VoiceState::failed(message));
}

// --- leaving ------------------------------------------------------------------------

QCoro::Task<std::optional<CallVerdict>> VoiceService::leave()
{
    // With no wanted channel, a join to the same channel that gets overtaken gives its seat back
    // too (see abandon()).
    m_wantedChannelId.reset();
    return _leave(true);
}

// Returns nullopt when not in a call. Otherwise it returns the diagnostics verdict, if diagnostics
// produced one.
QCoro::Task<std::optional<CallVerdict>> VoiceService::_leave(bool tellServer)
{
    if (!m_channelId)
        co_return std::nullopt;
    QPointer<VoiceService> self(this);
    // All call state is reset before the first await, so a second _leave() that starts meanwhile
    // finds no channel and returns at once.
    ++m_generation; // a join still on its way gives up
    const QString channel = *m_channelId;
    std::unique_ptr<media::MediaRoom> room = std::move(m_room);
    m_channelId.reset();
    m_policy.reset();
    m_deafened = false; // the next call does not start deafened
    m_pendingMutedEchoes = 0;
    // Copies of the dependencies keep the steps before the self check working even if the service
    // is destroyed while awaiting.
    const std::shared_ptr<ApiClient> api = m_deps.api;
    const std::shared_ptr<CallDiagnostics> diagnostics = m_deps.diagnostics;
    const Logger logger = m_deps.logger;

    // The microphone stops before anything waits on the network: nobody
    // hears the user once they pressed leave, however slow the servers are.
    if (room) {
        // Cut first, so the room's own disconnected signal is not taken for an end from the far
        // side.
        QObject::disconnect(room.get(), nullptr, this, nullptr);
        if (media::LocalParticipant *local = room->localParticipant()) {
            try {
                co_await local->setMicrophoneEnabled(false);
            } catch (const std::exception &error) {
                logger.fine(u"voice: could not stop the microphone: "_s + errorMessage(error));
            }
        }
        if (diagnostics) {
            try {
                // Sampling stops while the room is still connected. The diagnostics are finalised
                // by stop() after the room disconnects.
                co_await diagnostics->stopSampling();
            } catch (const std::exception &error) {
                logger.warning(u"voice: diagnostics finalisation failed"_s, error);
            }
        }
        try {
            co_await room->disconnect();
        } catch (const std::exception &error) {
            logger.fine(u"voice: disconnect error (ignored): "_s + errorMessage(error));
        }
    }
    std::optional<CallVerdict> verdict;
    if (diagnostics) {
        try {
            // If finalising fails, the verdict stays empty.
            verdict = co_await diagnostics->stop();
        } catch (const std::exception &error) {
            logger.warning(u"voice: diagnostics finalisation failed"_s, error);
        }
    }
    // This is false when the seat has passed to another device.
    if (tellServer) {
        try {
            co_await api->leaveVoice(channel);
        } catch (...) {
        }
    }
    if (room)
        room.release()->deleteLater();
    // The service is gone: the verdict is returned without touching members.
    if (!self)
        co_return verdict;
    co_await _holdScreenAwake(false);
    if (!self)
        co_return verdict;
    // These refresh the UI with no room: no share, nobody speaking, the microphone not muted, and
    // disconnected.
    _emitScreenShare();
    m_speaking.clear();
    if (!m_closed)
        emit speakingChanged(m_speaking);
    _emitMicMuted();
    _setState(VoiceState::disconnected());
    logger.info(u"voice: left "_s + channel);
    co_return verdict;
}

// After this, m_closed makes join() a no-op and keeps every signal quiet.
QCoro::Task<> VoiceService::dispose()
{
    QPointer<VoiceService> self(this);
    m_wantedChannelId.reset();
    co_await _leave(true);
    if (!self)
        co_return;
    // Diagnostics are disposed only after the leave has finished with them.
    if (m_deps.diagnostics)
        m_deps.diagnostics->dispose();
    m_closed = true;
}

// --- controls -------------------------------------------------------------------------

QCoro::Task<> VoiceService::_publishVoiceState(bool muted, bool deafened, QString what)
{
    if (!m_channelId)
        co_return;
    QPointer<VoiceService> self(this);
    if (muted)
        ++m_pendingMutedEchoes;
    try {
        co_await m_deps.api->setVoiceState(*m_channelId, muted, deafened);
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        // A failed publish produces no echo, so its count is taken back.
        if (muted && m_pendingMutedEchoes > 0)
            --m_pendingMutedEchoes;
        m_deps.logger.fine(u"voice: could not publish "_s + what + u" state: "_s + errorMessage(error));
    }
}

// Unmuting reopens the microphone with the current capture options and then applies the gain
// again. The state is emitted and published only after the microphone change succeeds.
QCoro::Task<> VoiceService::setMuted(bool muted)
{
    if (!m_room || !m_channelId)
        co_return;
    QPointer<VoiceService> self(this);
    try {
        if (muted)
            co_await m_room->localParticipant()->setMicrophoneEnabled(false);
        else
            co_await m_room->localParticipant()->setMicrophoneEnabled(true, _captureOptions(std::nullopt));
    } catch (const std::exception &error) {
        if (self)
            m_deps.logger.warning(u"voice: could not change the microphone"_s, error);
        co_return;
    }
    if (!self || !m_room)
        co_return;
    if (!muted)
        co_await applyMicGain(m_deps.settingsReader ? m_deps.settingsReader().micGain
                                                    : AudioSettings::defaultMicGain);
    if (!self)
        co_return;
    _emitMicMuted();
    co_await _publishVoiceState(muted, m_deafened, u"mute"_s);
}

// m_deafened is set before any await, so tracks subscribed meanwhile are silenced by the
// trackSubscribed handler.
QCoro::Task<> VoiceService::setDeafened(bool deafened)
{
    if (!m_room || !m_channelId)
        co_return;
    QPointer<VoiceService> self(this);
    QPointer<media::MediaRoom> room = m_room.get();
    m_deafened = deafened;
    if (deafened) {
        // The microphone goes first: a deafened user is not heard either.
        try {
            // Undeafening does not turn the microphone back on.
            co_await room->localParticipant()->setMicrophoneEnabled(false);
        } catch (const std::exception &error) {
            if (self)
                m_deps.logger.fine(u"voice: could not stop the microphone: "_s + errorMessage(error));
        }
        if (!self || !room)
            co_return;
        _emitMicMuted();
    }
    // Each remote audio publication is subscribed first, so there is a track to enable or disable.
    for (media::RemoteParticipant *participant : room->remoteParticipants()) {
        QPointer<media::RemoteParticipant> who(participant);
        for (media::RemoteTrackPublication *publication : participant->publications()) {
            if (publication->kind() != TrackKind::audio)
                continue;
            QPointer<media::RemoteTrackPublication> guard(publication);
            try {
                co_await publication->subscribe();
            } catch (const std::exception &error) {
                // One stream that cannot be had does not keep the others playing.
                if (self)
                    m_deps.logger.fine(u"voice: could not subscribe while deafening: "_s
                                       + errorMessage(error));
            }
            // A publication or room destroyed during the await ends the loop rather than walking
            // lists that may have changed.
            if (!self || !room || !guard)
                break;
            // Reads m_deafened rather than the argument, so a later setDeafened() that ran during
            // the awaits decides.
            if (media::RemoteTrack *track = guard->track())
                track->setEnabled(!m_deafened);
        }
        if (!self || !room || !who)
            break;
    }
    if (!self || !room)
        co_return;
    // The server shows what is true: after undeafening the microphone stays
    // off until the user turns it on.
    co_await _publishVoiceState(deafened || isMicMuted(), deafened, u"deafen"_s);
}

// The gain is clamped to 0 to 5, so 7.5 becomes 5.0. Without a microphone publication this does
// nothing.
QCoro::Task<> VoiceService::applyMicGain(double gain)
{
    if (media::LocalTrackPublication *publication = _microphonePublication()) {
        try {
            publication->track()->setVolume(std::clamp(gain, 0.0, 5.0));
        } catch (const std::exception &error) {
            m_deps.logger.fine(u"voice: could not apply microphone gain: "_s + errorMessage(error));
        }
    }
    co_return;
}

// Volumes are set for every remote participant, including 1.0, which resets one that was changed
// earlier. A muted microphone is not reopened: the next setMuted(false) builds fresh capture
// options. A live one is closed and reopened.
QCoro::Task<> VoiceService::applyCaptureSettings()
{
    if (!m_room || !m_room->localParticipant())
        co_return;
    QPointer<VoiceService> self(this);
    const AudioSettings settings = m_deps.settingsReader ? m_deps.settingsReader() : AudioSettings();
    // Volumes follow the settings at once ("use server defaults" forgets them).
    for (media::RemoteParticipant *participant : m_room->remoteParticipants())
        _applyVolume(participant->identity(), settings.volumeFor(participant->identity()));
    if (isMicMuted()) {
        m_deps.logger.info(u"voice: capture settings will apply when you unmute"_s);
        co_return;
    }
    m_deps.logger.info(u"voice: re-applying capture settings to the live call"_s);
    try {
        co_await m_room->localParticipant()->setMicrophoneEnabled(false);
        if (!self || !m_room)
            co_return;
        co_await m_room->localParticipant()->setMicrophoneEnabled(true, _captureOptions(std::nullopt));
        if (!self)
            co_return;
        co_await applyMicGain(settings.micGain);
    } catch (const std::exception &error) {
        if (self)
            m_deps.logger.warning(u"voice: could not re-apply capture settings"_s, error);
    }
}

// An empty id means the system default. Without a microphone publication, the id is only kept for
// the next join.
QCoro::Task<> VoiceService::setInputDevice(std::optional<QString> deviceId)
{
    if (deviceId && deviceId->isEmpty())
        deviceId.reset();
    media::LocalTrackPublication *publication = _microphonePublication();
    if (!publication) {
        m_activeInputDeviceId = deviceId; // used by the next join
        co_return;
    }
    QPointer<VoiceService> self(this);
    if (deviceId) {
        // A device that is gone cannot be opened; the sound server would only
        // say so later, after the call went silent.
        if (m_deps.devices) {
            // A device missing from a non-empty list throws to the caller. An empty list is
            // accepted.
            const QList<platform::AudioDevice> inputs = co_await m_deps.devices->listInputs();
            if (!self)
                co_return;
            if (!inputs.isEmpty()
                && std::none_of(inputs.begin(), inputs.end(),
                                [&](const platform::AudioDevice &d) { return d.id == *deviceId; }))
                throw std::runtime_error("that microphone is not connected");
        }
        QPointer<media::LocalTrack> track = publication->track();
        // A specific device is switched on the live track without reopening the microphone.
        co_await track->switchDevice(*deviceId);
        if (self)
            m_activeInputDeviceId = deviceId;
        co_return;
    }
    // A muted microphone is not reopened. Clearing the id makes the next unmute use the default.
    if (isMicMuted()) {
        m_activeInputDeviceId.reset();
        co_return;
    }
    // If reopening on the default fails, the previous device id is put back and the error goes to
    // the caller.
    const std::optional<QString> previous = m_activeInputDeviceId;
    m_activeInputDeviceId.reset();
    try {
        co_await m_room->localParticipant()->setMicrophoneEnabled(false);
        if (self && m_room)
            co_await m_room->localParticipant()->setMicrophoneEnabled(true, _captureOptions(std::nullopt));
    } catch (...) {
        if (self)
            m_activeInputDeviceId = previous;
        throw;
    }
}

// Without a room the output device is dropped, not kept for later.
void VoiceService::setOutputDevice(std::optional<QString> deviceId)
{
    if (deviceId && deviceId->isEmpty())
        deviceId.reset();
    if (m_room)
        m_room->setOutputDevice(std::move(deviceId));
}

// The volume is clamped to 0 to 5 and saved through volumeWriter before it is applied to the live
// tracks.
QCoro::Task<> VoiceService::setParticipantVolume(QString userId, double volume)
{
    const double clamped = std::clamp(volume, 0.0, 5.0);
    QPointer<VoiceService> self(this);
    if (m_deps.volumeWriter)
        co_await m_deps.volumeWriter(userId, clamped);
    if (self)
        _applyVolume(userId, clamped);
}

// Screen-share audio is skipped, because it follows m_screenShareVolume instead.
void VoiceService::_applyVolume(const QString &userId, double volume)
{
    if (!m_room)
        return;
    for (media::RemoteParticipant *participant : m_room->remoteParticipants()) {
        if (participant->identity() != userId)
            continue;
        for (media::RemoteTrackPublication *publication : participant->publications()) {
            if (publication->kind() != TrackKind::audio
                || publication->source() == TrackSource::screenShareAudio || !publication->track())
                continue;
            try {
                publication->track()->setVolume(volume);
            } catch (const std::exception &error) {
                m_deps.logger.fine(u"voice: could not set volume for "_s + userId + u": "_s
                                   + errorMessage(error));
            }
        }
    }
}

// The volume is clamped to 0 to 2. It is stored, so tracks subscribed later get it through the
// trackSubscribed handler.
QCoro::Task<> VoiceService::setScreenShareVolume(double volume)
{
    m_screenShareVolume = std::clamp(volume, 0.0, 2.0);
    _applyScreenShareVolume();
    co_return;
}

void VoiceService::_applyScreenShareVolume()
{
    if (!m_room)
        return;
    for (media::RemoteParticipant *participant : m_room->remoteParticipants())
        for (media::RemoteTrackPublication *publication : participant->publications()) {
            if (publication->source() != TrackSource::screenShareAudio || !publication->track())
                continue;
            try {
                publication->track()->setVolume(m_screenShareVolume);
            } catch (const std::exception &error) {
                m_deps.logger.fine(u"voice: could not set screen share volume: "_s + errorMessage(error));
            }
        }
}

// Works on copies of the lock and logger. A failure is only logged.
QCoro::Task<> VoiceService::_holdScreenAwake(bool on)
{
    const std::shared_ptr<platform::WakeLock> lock = m_deps.wakeLock;
    const Logger logger = m_deps.logger;
    try {
        co_await lock->setEnabled(on);
    } catch (const std::exception &error) {
        logger.fine(u"voice: could not set wakelock: "_s + errorMessage(error));
    }
}

// Only a muted voice-state event about this user in the current call is considered.
void VoiceService::handleRealtimeEvent(const RealtimeEvent &event)
{
    if (event.type() != RealtimeEventType::voiceState || !m_channelId || !m_room
        || !m_room->localParticipant())
        return;
    const std::optional<VoiceStateChange> change = event.voiceState();
    if (!change || change->channelId != *m_channelId
        || change->userId != m_room->localParticipant()->identity() || !change->muted)
        return;
    // An event that echoes this client's own mute uses up one pending count and is ignored.
    if (m_pendingMutedEchoes > 0) {
        --m_pendingMutedEchoes; // what this client published itself
        return;
    }
    // Muted by someone else: the microphone really goes off (the user may
    // turn it on again).
    if (!isMicMuted()) {
        m_deps.logger.info(u"voice: muted by a moderator"_s);
        // Muting runs as a detached task, and it publishes another mute, which is counted as an
        // echo.
        spawn(setMuted(true));
    }
}

// --- queries and signals -----------------------------------------------------------------

bool VoiceService::isConnected() const
{
    // True only when a room exists and reports connected. A room still connecting counts as not
    // connected.
    return m_room && m_room->connectionState() == ConnectionState::connected;
}

bool VoiceService::isMicMuted() const
{
    // False when there is no microphone publication with a track.
    media::LocalTrackPublication *publication = _microphonePublication();
    return publication && publication->isMuted();
}

// --- screen sharing -------------------------------------------------------------

QCoro::Task<ScreenShareResult> VoiceService::startScreenShare(std::optional<ScreenShareMode> mode,
                                                              std::optional<QString> sourceId,
                                                              bool shareSound)
{
    if (!m_room || !m_channelId)
        co_return ScreenShareResult::failed(QString::fromUtf8(notInCallMessage));
    if (!m_deps.capabilities.share)
        co_return ScreenShareResult::failed(m_deps.capabilities.notices.isEmpty()
                                                ? QString::fromUtf8(shareUnavailableMessage)
                                                : m_deps.capabilities.notices.first());
    QPointer<VoiceService> self(this);
    const std::shared_ptr<ApiClient> api = m_deps.api;
    const std::shared_ptr<CallDiagnostics> diagnostics = m_deps.diagnostics;
    const Logger logger = m_deps.logger;
    std::optional<ScreenShareAllowance> allowance;
    std::optional<QString> refusal;
    try {
        // Only a refusal from the API is caught here. Any other error goes to the caller.
        allowance = co_await api->checkScreenShare(*m_channelId);
    } catch (const ApiException &error) {
        refusal = error.message();
    }
    if (refusal)
        co_return ScreenShareResult::refused(*refusal);
    // The allowance is always set at this point, because the only other outcome was a refusal,
    // which returned above.
    if (!allowance->allowed())
        co_return ScreenShareResult::refused(u"There are too many people in this channel to share your "
                                             u"screen at the configured quality. The limit "
                                             u"is %1 viewers."_s.arg(allowance->maxViewers()));
    // The call may have ended during the allowance check.
    if (!self || !m_room || !m_room->localParticipant())
        co_return ScreenShareResult::failed(QString::fromUtf8(notInCallMessage));

    // Starts from the room's screen-share options and overrides the source, the starting frame
    // rate and the sound.
    media::ScreenShareCaptureOptions capture = m_room->options().screenShareCapture;
    capture.sourceId = sourceId;
    capture.maxFrameRate = callOptions::shareStartFrameRate(mode, m_policy);
    // Sound is captured only when the user asked for it, the policy enables share audio and the
    // platform is not Android.
    capture.captureSound = shareSound && m_policy && m_policy->screenShare().audioEnabled()
                           && m_deps.capabilities.platform != AppPlatform::android;
    QString failure;
    try {
        co_await m_room->localParticipant()->setScreenShareEnabled(true, capture);
    } catch (const std::exception &error) {
        failure = errorMessage(error);
    }
    if (!failure.isEmpty()) {
        logger.severe(u"voice: screen share failed: "_s + failure);
        if (diagnostics)
            diagnostics->recordDeviceError(u"screen_share"_s, failure);
        co_return ScreenShareResult::failed(QString::fromUtf8(shareFailedMessage));
    }
    logger.info(u"voice: screen share started"_s);
    // A shared window can be closed while it is shared: the share then ends.
    if (self && sourceId && sourceId->startsWith(u"window:"_s) && m_deps.captureSources) {
        m_sharedSourceId = *sourceId;
        m_shareWatch->start();
    }
    co_return ScreenShareResult::started();
}

// Called on each watch tick. It stops the timer once no share is running, and ends the share when
// the shared window no longer exists.
void VoiceService::_checkSharedSource()
{
    if (!isSharingScreen()) {
        m_shareWatch->stop();
        return;
    }
    if (m_deps.captureSources->exists(m_sharedSourceId))
        return;
    m_shareWatch->stop();
    m_deps.logger.info(u"voice: the shared window was closed; the share ends"_s);
    spawn(stopScreenShare());
}

QCoro::Task<> VoiceService::stopScreenShare()
{
    // The timer stops first, so a tick during the await does not try to stop the share a second
    // time.
    m_shareWatch->stop();
    const Logger logger = m_deps.logger;
    try {
        if (m_room && m_room->localParticipant())
            co_await m_room->localParticipant()->setScreenShareEnabled(false);
    } catch (const std::exception &error) {
        logger.fine(u"voice: could not stop screen share: "_s + errorMessage(error));
    }
}

// True while a local screen-share video publication exists, with or without a track.
bool VoiceService::isSharingScreen() const
{
    if (!m_room || !m_room->localParticipant())
        return false;
    const auto publications = m_room->localParticipant()->publications();
    return std::any_of(publications.begin(), publications.end(), [](media::LocalTrackPublication *p) {
        return p->kind() == TrackKind::video && p->source() == TrackSource::screenShare;
    });
}

// For example, with one remote share still subscribing and a local share running, the local share
// is returned. With only the subscribing remote share, it is returned without a track.
std::optional<ScreenShare> VoiceService::activeScreenShare() const
{
    if (!m_room)
        return std::nullopt;
    // A received share first, then the own one, then a share still connecting.
    std::optional<ScreenShare> connecting;
    for (media::RemoteParticipant *participant : m_room->remoteParticipants())
        for (media::RemoteTrackPublication *p : participant->publications()) {
            if (p->kind() != TrackKind::video || p->source() != TrackSource::screenShare)
                continue;
            if (p->track() && p->isSubscriptionAllowed() && p->isSubscribed())
                return ScreenShare{p->track(), participant->identity(), false};
            if (!connecting)
                connecting = ScreenShare{nullptr, participant->identity(), false};
        }
    if (media::LocalParticipant *local = m_room->localParticipant())
        for (media::LocalTrackPublication *p : local->publications())
            if (p->kind() == TrackKind::video && p->source() == TrackSource::screenShare && p->track())
                return ScreenShare{p->track(), local->identity(), true};
    return connecting;
}

// A remote user counts as sharing when they have any screen-share publication, whether or not it
// is subscribed.
QSet<QString> VoiceService::sharingUserIds() const
{
    QSet<QString> ids;
    if (!m_room)
        return ids;
    if (isSharingScreen() && m_room->localParticipant())
        ids.insert(m_room->localParticipant()->identity());
    for (media::RemoteParticipant *participant : m_room->remoteParticipants())
        for (media::RemoteTrackPublication *p : participant->publications())
            if (p->source() == TrackSource::screenShare)
                ids.insert(participant->identity());
    return ids;
}

void VoiceService::_setState(VoiceState state)
{
    // The state is stored even when closed. Only the signal is suppressed.
    m_state = std::move(state);
    if (!m_closed)
        emit stateChanged(m_state);
}

void VoiceService::_emitScreenShare()
{
    if (!m_closed)
        emit screenShareChanged(activeScreenShare());
}

void VoiceService::_emitMicMuted()
{
    if (!m_closed)
        emit micMuteChanged(isMicMuted());
}

} // namespace velmora
