#pragma once

// The one voice call of the process: credentials from the chat server, the
// media room with end-to-end encryption, the microphone with the user's
// capture settings and its fallback to the default device, volumes, the wake
// lock, and an orderly end. Observers follow it through four change signals,
// each with the current value readable at any time.

#include "core/logging.h"
#include "data/api/api_client.h"
#include "data/media/audio_settings.h"
#include "data/media/room/media_room.h"
#include "data/platform/audio_devices.h"
#include "data/platform/capture_sources.h"
#include "data/platform/platform_capabilities.h"
#include "data/platform/wake_lock.h"
#include "data/realtime/realtime_events.h"
#include "domain/media_policy.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

enum class MicFallbackOutcome { none, succeeded, failed };

struct VoiceState {
    enum class Kind { disconnected, connecting, connected, failed };

    Kind kind = Kind::disconnected;
    QString channelId;                                         // connected
    bool canShareScreen = false;                               // connected
    MicFallbackOutcome micFallback = MicFallbackOutcome::none; // connected
    QString message;                                           // failed: shown to the user

    static VoiceState disconnected() { return {}; }
    static VoiceState connecting() { return {Kind::connecting, {}, false, MicFallbackOutcome::none, {}}; }
    static VoiceState connected(QString channelId, bool canShareScreen, MicFallbackOutcome fallback)
    {
        return {Kind::connected, std::move(channelId), canShareScreen, fallback, {}};
    }
    static VoiceState failed(QString message)
    {
        return {Kind::failed, {}, false, MicFallbackOutcome::none, std::move(message)};
    }
    friend bool operator==(const VoiceState &, const VoiceState &) = default;
};

// The share the call shows: a remote one, or this client's own.
struct ScreenShare {
    QPointer<media::MediaTrack> track; // none while a remote share is not received yet
    QString userId;
    bool isLocal = false;

    // By the track itself: a new share may carry the same id as the one before.
    friend bool operator==(const ScreenShare &a, const ScreenShare &b)
    {
        return a.track.data() == b.track.data() && a.userId == b.userId && a.isLocal == b.isLocal;
    }
};

// How an attempt to share ended: started, refused by the server (told as
// information) or failed (told as an error); `message` is what to show.
struct ScreenShareResult {
    enum class Kind { started, refused, failed };
    Kind kind = Kind::started;
    QString message;

    static ScreenShareResult started() { return {}; }
    static ScreenShareResult refused(QString message) { return {Kind::refused, std::move(message)}; }
    static ScreenShareResult failed(QString message) { return {Kind::failed, std::move(message)}; }
    friend bool operator==(const ScreenShareResult &, const ScreenShareResult &) = default;
};

// Where call diagnostics plug in: started once a call is up, stopped when it
// ends (after the microphone and the room are gone), disposed with the service.
class CallDiagnostics {
public:
    CallDiagnostics() = default;
    virtual ~CallDiagnostics() = default;
    CallDiagnostics(const CallDiagnostics &) = delete;
    CallDiagnostics &operator=(const CallDiagnostics &) = delete;
    CallDiagnostics(CallDiagnostics &&) = delete;
    CallDiagnostics &operator=(CallDiagnostics &&) = delete;

    virtual QCoro::Task<> start(QString channelId, QString platformTag, QString clientVersion,
                                media::MediaRoom *room) = 0;
    // The local half of stopping, while the room is still connected (its last
    // statistics); stop() follows once the room is gone.
    virtual QCoro::Task<> stopSampling() { co_return; }
    // The server's verdict of the call, if it gave one.
    virtual QCoro::Task<std::optional<CallVerdict>> stop() = 0;
    virtual void dispose() {}
    // A device of the call failed (`operation`: "screen_share", ...).
    virtual void recordDeviceError(const QString &operation, const QString &error)
    {
        Q_UNUSED(operation)
        Q_UNUSED(error)
    }
};

// A join on its way. The next join waits for it to give up before it asks
// for a seat of its own: the chat server would otherwise take the two seat
// requests in whatever order their connections deliver them, and the later
// one revokes the media token of the other. Shared so that waiters outlive
// the service.
class JoinTurn : public QObject {
    Q_OBJECT
signals:
    void ended();
};

class VoiceService : public QObject {
    Q_OBJECT
public:
    using SettingsReader = std::function<AudioSettings()>;
    using VolumeWriter = std::function<QCoro::Task<>(QString userId, double volume)>;
    using RoomFactory = std::function<std::unique_ptr<media::MediaRoom>(media::RoomOptions)>;

    struct Dependencies {
        std::shared_ptr<ApiClient> api;
        PlatformCapabilities capabilities;
        Logger logger;
        SettingsReader settingsReader;
        VolumeWriter volumeWriter;
        std::shared_ptr<platform::AudioDeviceEnumerator> devices;
        std::shared_ptr<platform::WakeLock> wakeLock;
        // None: no diagnostics.
        std::shared_ptr<CallDiagnostics> diagnostics;
        // Local addresses to gather ICE candidates on; empty: every interface.
        QStringList iceAddresses;
        // None: a Janus room.
        RoomFactory roomFactory;
        // Tells whether a shared window still exists; none: a share ends only when stopped.
        std::shared_ptr<platform::CaptureSourceEnumerator> captureSources;
        // How often a shared window is looked for.
        std::chrono::milliseconds shareWatchInterval{1000};
        // How long each of the microphone check's four looks waits.
        std::chrono::milliseconds captureCheckInterval{500};
    };

    static constexpr auto fullMessage = "That voice channel is full.";
    static constexpr auto connectFailedMessage = "Could not connect to voice.";
    static constexpr auto takenOverMessage =
        "You joined this call from another device, so this one was disconnected.";
    static constexpr auto removedMessage = "You were removed from the call.";
    static constexpr auto disconnectedMessage = "You were disconnected from the call.";
    static constexpr auto notInCallMessage = "You are not in a voice channel.";
    static constexpr auto shareUnavailableMessage = "Screen sharing is not available on this system.";
    static constexpr auto shareFailedMessage = "Could not start screen sharing.";

    explicit VoiceService(Dependencies dependencies, QObject *parent = nullptr);
    ~VoiceService() override;

    // Completes when connected; on failure sets VoiceFailed and rethrows. A
    // join overtaken by another join, a leave or a sign-out ends quietly and
    // leaves nothing connected behind.
    QCoro::Task<> join(QString channelId, QString channelName, QString clientVersion);
    // The call's verdict, if diagnostics gave one.
    QCoro::Task<std::optional<CallVerdict>> leave();

    QCoro::Task<> setMuted(bool muted);
    QCoro::Task<> setDeafened(bool deafened);
    QCoro::Task<> applyMicGain(double gain);
    QCoro::Task<> applyCaptureSettings();
    // Throws when the live microphone cannot be moved (the previous one stays).
    QCoro::Task<> setInputDevice(std::optional<QString> deviceId);
    // Moves what the call plays (none: the system default); throws when it cannot.
    void setOutputDevice(std::optional<QString> deviceId);
    QCoro::Task<> setParticipantVolume(QString userId, double volume);
    QCoro::Task<> setScreenShareVolume(double volume);
    [[nodiscard]] double screenShareVolume() const { return m_screenShareVolume; }

    // Shares a screen or window (none: the first screen) once the server
    // allows it, at the mode's frame rate. Fails only when the server's check
    // cannot be made (network, malformed answer); a refusal is a result.
    QCoro::Task<ScreenShareResult> startScreenShare(std::optional<ScreenShareMode> mode,
                                                    std::optional<QString> sourceId, bool shareSound);
    // Never fails.
    QCoro::Task<> stopScreenShare();

    // The chat server's events: a moderator's mute of this user is obeyed.
    void handleRealtimeEvent(const RealtimeEvent &event);

    [[nodiscard]] const VoiceState &state() const { return m_state; }
    [[nodiscard]] std::optional<QString> channelId() const { return m_channelId; }
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] bool isMicMuted() const;
    [[nodiscard]] bool isDeafened() const { return m_deafened; }
    [[nodiscard]] bool isSharingScreen() const;
    [[nodiscard]] QSet<QString> speaking() const { return m_speaking; }
    [[nodiscard]] std::optional<ScreenShare> activeScreenShare() const;
    [[nodiscard]] QSet<QString> sharingUserIds() const;
    [[nodiscard]] std::optional<MediaPolicy> policy() const { return m_policy; }
    [[nodiscard]] std::optional<QString> activeInputDeviceId() const { return m_activeInputDeviceId; }
    [[nodiscard]] bool canChooseSpeaker() const { return false; }
    [[nodiscard]] bool speakerPreferred() const { return m_speakerPreferred; }
    void setSpeakerPreferred(bool preferred) { m_speakerPreferred = preferred; }
    // The call's room (none outside a call): for screen sharing and diagnostics.
    [[nodiscard]] media::MediaRoom *room() const { return m_room.get(); }

    // Leaves the call and closes the change signals.
    QCoro::Task<> dispose();

signals:
    void stateChanged(const velmora::VoiceState &state);
    void micMuteChanged(bool muted);
    void speakingChanged(const QSet<QString> &userIds);
    void screenShareChanged(const std::optional<velmora::ScreenShare> &share);

private:
    QCoro::Task<std::optional<CallVerdict>> _leave(bool tellServer);
    QCoro::Task<> _releaseRoom(std::unique_ptr<media::MediaRoom> room);
    QCoro::Task<std::optional<QString>> _usableInputDevice(std::optional<QString> saved);
    media::AudioCaptureOptions _captureOptions(const std::optional<QString> &deviceId) const;
    QCoro::Task<MicFallbackOutcome> _verifyOrFallBackMicrophone(bool savedDeviceInUse);
    QCoro::Task<bool> _isActuallyCapturing();
    void _listen(media::MediaRoom *room);
    void _applyVolume(const QString &userId, double volume);
    void _applyScreenShareVolume();
    QCoro::Task<> _holdScreenAwake(bool on);
    QCoro::Task<> _onRoomDisconnected(media::DisconnectReason reason);
    QCoro::Task<> _handleDuplicateIdentity();
    QCoro::Task<> _endFromFarSide(QString message);
    QCoro::Task<> _publishVoiceState(bool muted, bool deafened, QString what);
    media::LocalTrackPublication *_microphonePublication() const;
    void _setState(VoiceState state);
    void _emitScreenShare();
    void _checkSharedSource();
    void _emitMicMuted();

    Dependencies m_deps;
    std::unique_ptr<media::MediaRoom> m_room;
    std::optional<QString> m_channelId;
    // The channel the user last asked to be in: an overtaken join gives its
    // seat back only when nobody wants that channel any more (a join that
    // overtook it may still be clearing the way and not have claimed it yet).
    std::optional<QString> m_wantedChannelId;
    std::optional<MediaPolicy> m_policy;
    VoiceState m_state;
    QSet<QString> m_speaking;
    double m_screenShareVolume = 1.0;
    // While a window is shared: its id, looked for on every tick.
    QTimer *m_shareWatch = nullptr;
    QString m_sharedSourceId;
    std::optional<QString> m_activeInputDeviceId;
    bool m_deafened = false;
    bool m_speakerPreferred = true;
    bool m_closed = false;
    // Every join and leave takes a new number; a join that finds another
    // number after an await has been overtaken.
    quint64 m_generation = 0;
    // The newest join's turn while it runs.
    std::shared_ptr<JoinTurn> m_joinTurn;
    // Mute states this client published that the server has not echoed yet.
    int m_pendingMutedEchoes = 0;
    bool m_ending = false; // an end from the far side is being handled
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::VoiceState)
