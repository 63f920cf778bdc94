/*
 * Runs a microphone test over a shared loopback object: start opens it, a timer then samples
 * sender statistics on each tick and publishes each reading as a state, and stop closes it. A
 * generation counter ties every coroutine to the start that launched it, and each stop increments
 * it so stale results are dropped. m_starting marks an open in flight, and only that open closes
 * the loop if a stop arrived meanwhile. A QPointer lets each coroutine notice that the object was
 * destroyed while it was suspended.
 */
#include "data/media/microphone_test.h"

#include "core/task.h"
#include "data/media/room/microphone_loopback.h"

#include <QCoro/QCoroTimer>
#include <QPointer>

#include <algorithm>

namespace velmora {

using namespace Qt::StringLiterals;

MicrophoneTest::MicrophoneTest(Logger logger, QStringList iceAddresses, QObject *parent)
    : QObject(parent), m_logger(std::move(logger)),
      m_loop(std::make_shared<media::MicrophoneLoopback>(std::move(iceAddresses)))
{
    m_timer.setInterval(sampleIntervalMs);
    // Each tick launches a new sample coroutine; _sample skips the tick while the previous reading
    // is still running.
    connect(&m_timer, &QTimer::timeout, this, [this] { spawn(_sample()); });
}

MicrophoneTest::~MicrophoneTest()
{
    // Set first so the stop below emits no state from a destructor.
    m_disposed = true;
    stop();
}

QCoro::Task<> MicrophoneTest::start(std::optional<QString> deviceId, double gain,
                                    std::optional<QString> outputDeviceId,
                                    media::AudioCaptureOptions processing)
{
    if (m_open || m_disposed)
        co_return;
    m_open = true;
    // Snapshot of the generation; any stop() increments m_generation, so a mismatch after a
    // suspension means this start was cancelled.
    const int generation = ++m_generation;
    QPointer<MicrophoneTest> self(this);
    // The local copy keeps the loop alive even if this test is destroyed while the coroutine is
    // suspended.
    const std::shared_ptr<media::MicrophoneLoopback> loop = m_loop;
    // A loop stopped while it was opening finishes opening first.
    while (m_starting) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        // Checks self before members are read again; a newer stop or start abandons this one.
        if (!self || generation != m_generation)
            co_return;
    }
    m_sawLevel = false;
    m_starting = true;
    std::optional<QString> failure;
    try {
        media::AudioCaptureOptions capture = processing;
        // The device inside processing is discarded; only deviceId picks the device, and an empty
        // one keeps the default.
        capture.deviceId.reset();
        if (deviceId && !deviceId->isEmpty())
            capture.deviceId = deviceId;
        // The gain is clamped, so 4.5 becomes 3.0 and -1 becomes 0.
        co_await loop->start(capture, std::clamp(gain, 0.0, maxGain), std::move(outputDeviceId));
        if (!loop->isRunning())
            failure = u"the device produced no audio track"_s;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // stop() did not close the loop because m_starting was set, so the close happens here; members
    // are touched only if the object still exists.
    if (!self || generation != m_generation) {
        // Stopped meanwhile: what was opened closes now.
        loop->stop();
        if (self)
            m_starting = false;
        co_return;
    }
    m_starting = false;
    if (failure) {
        m_logger.warning(u"microphone test failed to start: "_s + *failure);
        // stop resets m_open and emits an idle state first, so the error state below is the last
        // one emitted.
        stop();
        _emit(MicrophoneTestState{false, std::nullopt, failure, false});
        co_return;
    }
    _emit(MicrophoneTestState{true, std::nullopt, std::nullopt, false});
    m_timer.start();
}

void MicrophoneTest::stop()
{
    ++m_generation;
    m_timer.stop();
    // While an open is in flight, the start coroutine closes the loop itself once the open
    // finishes.
    if (!m_starting)
        m_loop->stop();
    m_open = false;
    if (!m_disposed)
        _emit(MicrophoneTestState{});
}

void MicrophoneTest::setGain(double gain)
{
    try {
        m_loop->setGain(std::clamp(gain, 0.0, maxGain));
    } catch (const std::exception &error) {
        m_logger.fine(u"microphone test: could not apply gain: "_s + QString::fromUtf8(error.what()));
    }
}

void MicrophoneTest::dispose()
{
    // Stopping before the flag is set lets the final idle state still go out; the destructor's
    // later stop then emits nothing.
    stop();
    m_disposed = true;
}

QCoro::Task<> MicrophoneTest::_sample()
{
    // One reading at a time; a slow one skips the next tick.
    if (m_sampling || !m_loop->isRunning())
        co_return;
    m_sampling = true;
    const int generation = m_generation;
    QPointer<MicrophoneTest> self(this);
    std::optional<double> level;
    try {
        const QList<media::StatsReport> reports = co_await m_loop->senderStatistics();
        if (!self)
            co_return;
        for (const media::StatsReport &report : reports) {
            // When several reports qualify, the last one with a numeric audioLevel wins.
            if (report.type != "media-source"_L1)
                continue;
            const QVariant value = report.values.value(u"audioLevel"_s);
            bool numeric = false;
            const double number = value.toDouble(&numeric);
            if (value.isValid() && numeric)
                level = number;
        }
    } catch (const std::exception &error) {
        // A destroyed object is left untouched; otherwise the flag is cleared so later ticks can
        // sample again.
        if (!self)
            co_return;
        m_sampling = false;
        m_logger.fine(u"microphone test: stats unavailable: "_s + QString::fromUtf8(error.what()));
        co_return;
    }
    m_sampling = false;
    // A reading that finishes after a stop belongs to a closed test and is dropped.
    if (generation != m_generation || m_disposed)
        co_return;
    if (level) {
        m_sawLevel = true;
        _emit(MicrophoneTestState{true, std::clamp(*level, 0.0, 1.0), std::nullopt, false});
    } else if (!m_sawLevel) {
        _emit(MicrophoneTestState{true, std::nullopt, std::nullopt, true});
    }
}

void MicrophoneTest::_emit(MicrophoneTestState state)
{
    // Stored before the signal so that state() matches what listeners receive.
    m_state = std::move(state);
    emit stateChanged(m_state);
}

} // namespace velmora
