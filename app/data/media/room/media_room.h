#pragma once

// The media room: what the voice service, screen sharing, diagnostics and the
// microphone test ask of a WebRTC media server connection. One implementation
// exists (Janus VideoRoom with GStreamer, janus_room.h); callers see only this.

#include "core/build_info.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace velmora::media {

enum class TrackKind { audio, video };
// What a published track carries; a room never publishes a camera.
enum class TrackSource { microphone, screenShare, screenShareAudio, unknown };
enum class ConnectionState { disconnected, connecting, connected, reconnecting };

// Why a room ended, with the names diagnostics report.
enum class DisconnectReason {
    clientInitiated,
    disconnected,
    duplicateIdentity,
    joinFailure,
    participantRemoved,
    reconnectAttemptsExceeded,
    roomDeleted,
    serverShutdown,
    signalingConnectionFailure,
    stateMismatch,
    unknown,
};

QString disconnectReasonName(DisconnectReason reason);
QString trackSourceName(TrackSource source);
TrackSource trackSourceFromName(const QString &name);

// A failure of a room operation; connect failures carry the reason the room
// would report had it been connected (a refused duplicate identity, ...).
class MediaRoomError : public std::runtime_error {
public:
    MediaRoomError(DisconnectReason reason, const QString &message)
        : std::runtime_error(message.toStdString()), m_reason(reason) {}
    [[nodiscard]] DisconnectReason reason() const { return m_reason; }

private:
    DisconnectReason m_reason;
};

// One statistics report in the standard WebRTC form: type and member names
// as the W3C statistics define them ("outbound-rtp", "packetsSent", ...),
// times in seconds, levels from 0 to 1.
struct StatsReport {
    QString id;
    QString type;
    QVariantMap values;
};

struct AudioCaptureOptions {
    std::optional<QString> deviceId; // none: the sound server's default source
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = true;
};

struct AudioPublishOptions {
    int maxBitrate = 32000; // bits per second
    bool dtx = true;
    bool red = false; // redundant encoding (Opus in-band FEC here)
};

struct ScreenShareCaptureOptions {
    // As the capture source enumerator lists them ("screen:<index>", "window:<id>");
    // none: the whole first screen.
    std::optional<QString> sourceId;
    int maxFrameRate = 15;
    int maxWidth = 1920;
    int maxHeight = 1080;
    int maxBitrate = 1500000; // bits per second
    int maxEncodingFrameRate = 15;
    bool captureSound = false;
};

struct VideoPublishOptions {
    QString codec = QStringLiteral("vp9"); // "vp8" or "vp9"
    bool simulcast = false;
};

struct RoomOptions {
    AudioCaptureOptions audioCapture;
    AudioPublishOptions audioPublish;
    ScreenShareCaptureOptions screenShareCapture;
    VideoPublishOptions videoPublish;
    // The call's shared key; empty means no end-to-end encryption.
    QByteArray e2eeSharedKey;
    // Sound server sink for everything played; none: the default sink.
    std::optional<QString> outputDeviceId;
    // Local addresses to gather ICE candidates on; empty: every interface.
    QStringList iceAddresses;
    // A development build may signal over plain ws:// to this computer; any
    // other address needs wss://, since the join token travels on it.
    bool developmentBuild = build::dev;
    // Interval between keepalives on the signalling connection (each must be
    // answered, or the connection counts as lost); none: the usual interval.
    std::optional<std::chrono::milliseconds> signallingKeepalive;
};

class MediaTrack : public QObject {
    Q_OBJECT
public:
    MediaTrack(QString sid, TrackKind kind, TrackSource source, QObject *parent)
        : QObject(parent), m_sid(std::move(sid)), m_kind(kind), m_source(source) {}

    [[nodiscard]] const QString &sid() const { return m_sid; }
    [[nodiscard]] TrackKind kind() const { return m_kind; }
    [[nodiscard]] TrackSource source() const { return m_source; }
    [[nodiscard]] bool isMuted() const { return m_muted; }

    // Sender statistics of a local track, receiver statistics of a remote one.
    virtual QCoro::Task<QList<StatsReport>> statistics() = 0;
    // Capture volume of a local audio track, playback volume of a remote one
    // (1.0 unchanged, 0.0 silent). Video tracks ignore it.
    virtual void setVolume(double volume) = 0;
    [[nodiscard]] virtual double volume() const = 0;
    // The last decoded frame of a video track (null otherwise).
    [[nodiscard]] virtual QImage lastFrame() const { return {}; }

    void setMutedState(bool muted) { m_muted = muted; }

signals:
    void frameReceived();

private:
    QString m_sid;
    TrackKind m_kind;
    TrackSource m_source;
    bool m_muted = false;
};

class LocalTrack : public MediaTrack {
    Q_OBJECT
public:
    using MediaTrack::MediaTrack;
    // Moves a live audio track to another capture device.
    virtual QCoro::Task<> switchDevice(QString deviceId) = 0;
    // A local video track draws what it sends back to the sender (lastFrame
    // and frameReceived) only while its preview is on; off at first.
    virtual void setPreviewEnabled(bool enabled) { Q_UNUSED(enabled); }
};

class RemoteTrack : public MediaTrack {
    Q_OBJECT
public:
    using MediaTrack::MediaTrack;
    // A disabled remote track is received but not played.
    virtual void setEnabled(bool enabled) = 0;
    [[nodiscard]] virtual bool isEnabled() const = 0;
};

class TrackPublication : public QObject {
    Q_OBJECT
public:
    TrackPublication(QString sid, TrackKind kind, TrackSource source, QObject *parent)
        : QObject(parent), m_sid(std::move(sid)), m_kind(kind), m_source(source) {}

    [[nodiscard]] const QString &sid() const { return m_sid; }
    [[nodiscard]] TrackKind kind() const { return m_kind; }
    [[nodiscard]] TrackSource source() const { return m_source; }
    [[nodiscard]] bool isMuted() const { return m_muted; }
    void setMutedState(bool muted) { m_muted = muted; }

private:
    QString m_sid;
    TrackKind m_kind;
    TrackSource m_source;
    bool m_muted = false;
};

class LocalTrackPublication : public TrackPublication {
    Q_OBJECT
public:
    using TrackPublication::TrackPublication;
    [[nodiscard]] LocalTrack *track() const { return m_track; }
    void setTrack(LocalTrack *track) { m_track = track; }

private:
    LocalTrack *m_track = nullptr;
};

class RemoteTrackPublication : public TrackPublication {
    Q_OBJECT
public:
    using TrackPublication::TrackPublication;
    [[nodiscard]] RemoteTrack *track() const { return m_track; }
    [[nodiscard]] bool isSubscribed() const { return m_track != nullptr; }
    [[nodiscard]] bool isSubscriptionAllowed() const { return true; }
    // Completes once the track is received (at once when it already is).
    virtual QCoro::Task<> subscribe() = 0;

    void setTrack(RemoteTrack *track) { m_track = track; }

private:
    RemoteTrack *m_track = nullptr;
};

class Participant : public QObject {
    Q_OBJECT
public:
    Participant(QString identity, QObject *parent) : QObject(parent), m_identity(std::move(identity)) {}
    [[nodiscard]] const QString &identity() const { return m_identity; }

private:
    QString m_identity;
};

class RemoteParticipant : public Participant {
    Q_OBJECT
public:
    using Participant::Participant;
    [[nodiscard]] virtual QList<RemoteTrackPublication *> publications() const = 0;
};

class LocalParticipant : public Participant {
    Q_OBJECT
public:
    using Participant::Participant;
    [[nodiscard]] virtual QList<LocalTrackPublication *> publications() const = 0;
    // Enabling publishes the microphone (or unmutes it, with fresh options);
    // disabling mutes it.
    virtual QCoro::Task<> setMicrophoneEnabled(bool enabled, std::optional<AudioCaptureOptions> options = {}) = 0;
    // Publishes the screen (and its sound when asked) or unpublishes both.
    virtual QCoro::Task<> setScreenShareEnabled(bool enabled,
                                                std::optional<ScreenShareCaptureOptions> options = {}) = 0;
};

class MediaRoom : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Completes when connected; fails with MediaRoomError otherwise.
    virtual QCoro::Task<> connect(QString url, QString token) = 0;
    // Leaves the room and releases all media; never fails.
    virtual QCoro::Task<> disconnect() = 0;
    [[nodiscard]] virtual ConnectionState connectionState() const = 0;
    [[nodiscard]] virtual LocalParticipant *localParticipant() const = 0;
    [[nodiscard]] virtual QList<RemoteParticipant *> remoteParticipants() const = 0;
    [[nodiscard]] virtual const RoomOptions &options() const = 0;
    // Frames that arrived but could not be decrypted (and were dropped).
    [[nodiscard]] virtual quint64 undecryptableFrames() const = 0;
    // Plays the room on another output from now on (none: the default);
    // throws std::runtime_error when that output cannot be opened.
    virtual void setOutputDevice(std::optional<QString> deviceId) = 0;

signals:
    void participantConnected(velmora::media::RemoteParticipant *participant);
    void participantDisconnected(velmora::media::RemoteParticipant *participant);
    void trackPublished(velmora::media::RemoteTrackPublication *publication,
                        velmora::media::RemoteParticipant *participant);
    void trackUnpublished(velmora::media::RemoteTrackPublication *publication,
                          velmora::media::RemoteParticipant *participant);
    void trackSubscribed(velmora::media::RemoteTrack *track, velmora::media::RemoteTrackPublication *publication,
                         velmora::media::RemoteParticipant *participant);
    void trackUnsubscribed(velmora::media::RemoteTrack *track, velmora::media::RemoteTrackPublication *publication,
                           velmora::media::RemoteParticipant *participant);
    void localTrackPublished(velmora::media::LocalTrackPublication *publication);
    void localTrackUnpublished(velmora::media::LocalTrackPublication *publication);
    // The participant is the local one or a remote one.
    void trackMuted(velmora::media::TrackPublication *publication, velmora::media::Participant *participant);
    void trackUnmuted(velmora::media::TrackPublication *publication, velmora::media::Participant *participant);
    void activeSpeakersChanged(const QStringList &identities);
    void reconnecting();
    void reconnected();
    // Whatever ended the room, every remote participant has left before this
    // (their tracks unsubscribed and unpublished, participantDisconnected).
    void disconnected(velmora::media::DisconnectReason reason);
};

} // namespace velmora::media
