#pragma once

// The microphone test of the options: the chosen microphone looped back
// through two local WebRTC connections and played, so the user hears what a
// call would send, with the input level sampled every 200 ms for the meter.

#include "core/logging.h"
#include "data/media/room/media_room.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

namespace velmora {

namespace media {
class MicrophoneLoopback;
} // namespace media

struct MicrophoneTestState {
    bool running = false;
    std::optional<double> audioLevel; // 0.0 to 1.0
    std::optional<QString> error;     // why the test failed to start
    bool levelUnavailable = false;    // running, but the system reports no level

    friend bool operator==(const MicrophoneTestState &, const MicrophoneTestState &) = default;
};

class MicrophoneTest : public QObject {
    Q_OBJECT
public:
    static constexpr int sampleIntervalMs = 200;
    static constexpr double maxGain = 3.0;

    // Candidates are gathered on `iceAddresses` (loopback by default).
    explicit MicrophoneTest(Logger logger, QStringList iceAddresses = {QStringLiteral("127.0.0.1")},
                            QObject *parent = nullptr);
    ~MicrophoneTest() override;

    // Opens the device (none or empty: the default) and loops it back to the
    // output (none: the default). Does nothing while a test is open or opening.
    // Never fails: a failure ends in a state with the error.
    // `processing` gives the voice processing switches (its device is ignored).
    QCoro::Task<> start(std::optional<QString> deviceId, double gain, std::optional<QString> outputDeviceId = {},
                        media::AudioCaptureOptions processing = {});
    void stop();
    // The test's capture volume, clamped to 0-3.
    void setGain(double gain);
    [[nodiscard]] bool isOpen() const { return m_open; }
    [[nodiscard]] const MicrophoneTestState &state() const { return m_state; }
    void dispose();

signals:
    // Every state emitted (the broadcast stream of states).
    void stateChanged(const velmora::MicrophoneTestState &state);

private:
    QCoro::Task<> _sample();
    void _emit(MicrophoneTestState state);

    Logger m_logger;
    // Shared with a start in flight, which outlives a stop (and this test).
    std::shared_ptr<media::MicrophoneLoopback> m_loop;
    QTimer m_timer;
    bool m_open = false;     // a capture is open or being opened
    bool m_starting = false; // the loop is opening (it is closed only once it has)
    bool m_sawLevel = false;
    bool m_sampling = false;
    bool m_disposed = false;
    int m_generation = 0;
    MicrophoneTestState m_state;
};

} // namespace velmora
