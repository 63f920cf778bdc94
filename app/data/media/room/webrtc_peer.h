#pragma once

// One webrtcbin inside a pipeline, driven from the Qt thread: offers,
// answers, candidates and statistics. Its signals and promises fire on
// GStreamer's threads and are carried over to the Qt thread here.

#include "data/media/room/gst_support.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <gst/gst.h>

namespace velmora::media {

// A statistics report as webrtcbin writes it (hyphenated member names).
// Opus as the connections send it (stereo in the description, as Opus always is).
inline constexpr const char *kOpusCaps =
    "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2";

struct RawStatsReport {
    QString id;
    QString type;
    QVariantMap values;
};

class WebrtcPeer : public QObject {
    Q_OBJECT
public:
    // Adds a webrtcbin named `name` to `pipeline`. With `iceAddresses`,
    // candidates are gathered on those local addresses only (UDP).
    WebrtcPeer(GstElement *pipeline, const QString &name, const QStringList &iceAddresses,
               QObject *parent = nullptr);
    ~WebrtcPeer() override;

    [[nodiscard]] GstElement *element() const { return m_webrtc; }

    // A sink pad for one outgoing stream of these RTP caps, announced with
    // `ssrc` (a media server maps packets to streams by the SSRC of the offer).
    // The caps tell webrtcbin what the stream carries before any of it flows,
    // so that the first offer describes it. The caller owns the pad reference.
    GstPad *addSendStream(const QByteArray &rtpCaps, guint ssrc);

    // Creates an offer, makes it the local description and returns its SDP.
    QCoro::Task<QString> createOffer();
    // Creates an answer to the remote offer, makes it the local description
    // and returns its SDP. `passiveDtls` answers "a=setup:passive".
    QCoro::Task<QString> createAnswer(bool passiveDtls);
    QCoro::Task<> setRemoteDescription(bool isOffer, QString sdp);
    void addRemoteCandidate(int mlineIndex, const QString &candidate);
    // Every report of the connection, or of the stream behind `pad` only.
    QCoro::Task<QList<RawStatsReport>> statistics(GstPad *pad = nullptr);

    // Removes the webrtcbin from its pipeline (stops its threads first).
    void shutdown();

signals:
    void localCandidate(int mlineIndex, const QString &candidate);
    void iceGatheringComplete();
    // GstWebRTCPeerConnectionState values.
    void connectionStateChanged(int state);

private:
    QCoro::Task<QVariant> _await(std::function<void(GstPromise *)> start,
                                 std::function<QVariant(const GstStructure *)> extract);
    QCoro::Task<> _setLocal(bool isOffer, QString sdp);
    QCoro::Task<> _setDescription(bool local, bool isOffer, QString sdp);

    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;
    QPointer<QObject> *m_guard = nullptr;
};

} // namespace velmora::media
