#pragma once

// The media room over a Janus VideoRoom: one publisher connection carrying
// the microphone and a shared screen (with its sound), one multistream
// subscriber connection receiving everyone else, both on GStreamer webrtcbin.
//
// The room address is the Janus WebSocket URL with the room and the
// participant's identity in its query: ws://host:port/path?room=ID&identity=USER.

#include "core/logging.h"
#include "data/media/room/janus_participants.h"
#include "data/media/room/media_engine.h"
#include "data/media/room/media_room.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace velmora::media {

class JanusSession;
class WebrtcPeer;
class FrameCrypto;

// Tells the changes that waited for a publisher negotiation that it ended.
// Held by shared pointer so that it outlives the room when the room goes
// first (the waiters then learn it on the next turn of the event loop).
class NegotiationTurn : public QObject {
    Q_OBJECT
signals:
    void ended();
};

class JanusRoom : public MediaRoom {
    Q_OBJECT
public:
    JanusRoom(RoomOptions options, Logger logger, QObject *parent = nullptr);
    ~JanusRoom() override;

    QCoro::Task<> connect(QString url, QString token) override;
    QCoro::Task<> disconnect() override;
    [[nodiscard]] ConnectionState connectionState() const override { return m_state; }
    [[nodiscard]] LocalParticipant *localParticipant() const override { return m_local; }
    [[nodiscard]] QList<RemoteParticipant *> remoteParticipants() const override;
    [[nodiscard]] const RoomOptions &options() const override { return m_options; }
    [[nodiscard]] quint64 undecryptableFrames() const override;
    void setOutputDevice(std::optional<QString> deviceId) override;

    // Used by the participants and tracks of this room.
    QCoro::Task<> setMicrophoneEnabled(bool enabled, std::optional<AudioCaptureOptions> options);
    QCoro::Task<> setScreenShareEnabled(bool enabled, std::optional<ScreenShareCaptureOptions> options);
    // Only the current share's own track turns its preview on or off.
    void setScreenPreviewEnabled(const JanusLocalTrack *track, bool enabled);
    QCoro::Task<QList<StatsReport>> senderStatistics(const JanusLocalTrack *track);
    QCoro::Task<QList<StatsReport>> receiverStatistics(const JanusRemoteTrack *track);
    QCoro::Task<> switchDevice(QString deviceId);
    QCoro::Task<> subscribe(JanusRemotePublication *publication);
    [[nodiscard]] MediaEngine *engine() const { return m_engine.get(); }

private:
    struct SubscribedStream {
        QString feedId;
        QString feedMid;
    };

    QCoro::Task<> _negotiatePublisher();
    void _addRoomToken(QJsonObject &join) const;
    // Forgets the share's send streams, keeping their pads until teardown.
    void _retireScreenPads();
    void _enqueueSubscriberWork(std::function<QCoro::Task<>()> work);
    QCoro::Task<> _runSubscriberQueue();
    QCoro::Task<> _answerSubscriberOffer(QJsonObject jsep, QJsonArray streams);
    QCoro::Task<> _subscribeStreams(QJsonArray streams);
    void _sendMuteState();

    void _onPluginEvent(qint64 handle, const QJsonObject &data, const QJsonObject &jsep);
    void _onHandleEvent(qint64 handle, const QString &kind, const QJsonObject &message);
    void _onPublishers(const QJsonArray &publishers);
    void _onPublisherGone(const QString &feedId, bool left);
    // Every remote participant leaves (the room ended); may destroy this room.
    void _dropRemotes();
    void _dropPublication(JanusRemoteParticipant *participant, JanusRemotePublication *publication);
    void _onSubscriberStreams(const QJsonArray &streams);
    void _onStreamReceived(const QString &mid, TrackKind kind);
    void _attachTrack(const QString &mid);
    void _onLost(const QString &why);
    // A share whose source fails (the shared window closed) ends as if stopped.
    void _endShareOnSourceFailure(const QString &message);
    QCoro::Task<> _reclaim();
    void _updateSpeakers();
    // Ends the room from the far side (or a failure) with a reason.
    void _end(DisconnectReason reason);
    void _teardown();

    QString _mid(GstPad *sinkPad) const;
    QJsonArray _descriptions() const;

    RoomOptions m_options;
    Logger m_logger;
    ConnectionState m_state = ConnectionState::disconnected;
    QUrl m_url;
    QString m_token;
    QString m_roomId;
    QString m_identity;
    qint64 m_privateId = 0;
    JanusSession *m_session = nullptr;
    qint64 m_pubHandle = 0;
    qint64 m_subHandle = 0;
    std::unique_ptr<MediaEngine> m_engine;
    WebrtcPeer *m_pub = nullptr;
    WebrtcPeer *m_sub = nullptr;
    gulong m_padAddedHandler = 0;
    std::shared_ptr<FrameCrypto> m_crypto;
    bool m_published = false;
    QString m_localOffer;
    QList<GstPad *> m_sinkOrder; // publisher streams in the order they were added
    bool m_publishing = false;
    bool m_publishAgain = false;
    std::shared_ptr<NegotiationTurn> m_negotiationTurn = std::make_shared<NegotiationTurn>();

    JanusLocalParticipant *m_local = nullptr;
    std::optional<MicrophoneBranch> m_mic;
    GstPad *m_micPad = nullptr;
    LocalTrackPublication *m_micPublication = nullptr;
    std::optional<ScreenBranch> m_screen;
    GstPad *m_screenVideoPad = nullptr;
    GstPad *m_screenSoundPad = nullptr;
    QList<GstPad *> m_retiredPads; // streams of earlier shares, inactive for good
    guint m_micSsrc = 0;
    guint m_screenVideoSsrc = 0;
    guint m_screenSoundSsrc = 0;
    LocalTrackPublication *m_screenPublication = nullptr;
    LocalTrackPublication *m_screenSoundPublication = nullptr;

    QList<JanusRemoteParticipant *> m_remotes;
    QHash<QString, SubscribedStream> m_subscribed; // subscriber mid -> feed stream
    QSet<QString> m_requestedStreams; // "feed/mid" asked of the subscriber connection
    QList<std::function<QCoro::Task<>()>> m_subscriberQueue;
    bool m_subscriberBusy = false;

    QTimer m_speakerTimer;
    QStringList m_speakers;
    QHash<QString, qint64> m_lastHeard;
};

} // namespace velmora::media
