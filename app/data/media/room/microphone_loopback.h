#pragma once

// The microphone test: the captured sound goes through two local WebRTC
// connections (one sending, one receiving, on loopback) and is played on the
// output, so the user hears what a call would send. The sender's statistics
// carry the input level as a "media-source" report's "audioLevel", measured
// after the gain.

#include "data/media/room/media_engine.h"
#include "data/media/room/media_room.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace velmora::media {

class WebrtcPeer;

class MicrophoneLoopback : public QObject {
    Q_OBJECT
public:
    // Candidates are gathered on `iceAddresses` (loopback by default).
    explicit MicrophoneLoopback(QStringList iceAddresses = {QStringLiteral("127.0.0.1")}, QObject *parent = nullptr);
    ~MicrophoneLoopback() override;

    // Opens the device and connects the loop; the received sound plays on
    // `outputDeviceId` (none: the default output). Does nothing while running;
    // fails (std::runtime_error) when the device cannot be opened or the
    // connections cannot be set up, leaving nothing open.
    QCoro::Task<> start(AudioCaptureOptions capture, double gain, std::optional<QString> outputDeviceId = {});
    // Closes both connections and the device.
    void stop();
    [[nodiscard]] bool isRunning() const { return m_engine != nullptr; }

    // The captured track's volume (1.0 unchanged); callers apply their own ceiling.
    void setGain(double gain);
    [[nodiscard]] double gain() const { return m_gain; }

    // Fail when not running.
    QCoro::Task<QList<StatsReport>> senderStatistics();
    QCoro::Task<QList<StatsReport>> receiverStatistics();

private:
    QStringList m_iceAddresses;
    double m_gain = 1.0;
    std::unique_ptr<MediaEngine> m_engine;
    WebrtcPeer *m_sender = nullptr;
    WebrtcPeer *m_receiver = nullptr;
    GstPad *m_sendPad = nullptr;
    gulong m_padAddedHandler = 0;
    std::optional<MicrophoneBranch> m_mic;
    int m_generation = 0;
};

} // namespace velmora::media
