#pragma once

// Call diagnostics: while a call runs, a network sample every 10 seconds from
// the statistics of every sender and receiver, the call's notable events, and
// uploads of both every 30 seconds, at once after a warning or an error, and
// at the end of the call, which the server answers with its verdict.
//
// Stopping has two halves so that leaving a call never waits on the network
// with the microphone still live: stopSampling (timers, the last sample, the
// call's end) runs while the room is still connected, finishCall (the last
// upload and the verdict) after the room has been disconnected. stop() does
// both in a row.
//
// Uploads never lose or repeat an entry: each queued entry carries a sequence
// number and a delivered upload removes exactly the entries it carried, so
// entries added meanwhile stay and entries the caps dropped meanwhile are not
// mistaken for others. One upload runs at a time; asking during one queues a
// single rerun. A body stays within 64 KiB: queues that hold more go out in
// several uploads within the same run.

#include "core/logging.h"
#include "core/single_flight.h"
#include "data/diagnostics/call_stats_source.h"
#include "data/diagnostics/coalescing_runner.h"
#include "data/diagnostics/diagnostic_models.h"
#include "data/diagnostics/diagnostics_api.h"
#include "data/diagnostics/stats_reader.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class ApiClient;

// What a statistics reading worked out off the UI thread.
struct WindowResult {
    StatsBaseline baseline;
    StatsWindow window;
    JsonBody body; // the sample as uploaded (without a reset)
};

struct CollectorTimings {
    std::chrono::milliseconds sampleInterval{10'000};
    std::chrono::milliseconds flushInterval{30'000};
    // Off: no timers; tests drive _collectSample and _flush by hand.
    bool periodic = true;
};

// Wall-clock time for the records; a steady clock (ms) for the length of a window.
struct CollectorClock {
    std::function<QDateTime()> now;
    std::function<qint64()> steadyMs;
    static CollectorClock system();
};

class NetworkCollector : public QObject {
    Q_OBJECT
public:
    static constexpr int maxSamples = 60;
    static constexpr int maxEvents = 100;
    // One upload's body stays within this; more goes out in several, oldest first.
    static constexpr qsizetype maxUploadBytes = 64 * 1024;
    // What a body holds besides its entries (the call id, the keys, the brackets).
    static constexpr qsizetype uploadEnvelopeBytes = 128;

    NetworkCollector(std::shared_ptr<ApiClient> api, Logger logger, QObject *parent = nullptr);
    NetworkCollector(std::shared_ptr<DiagnosticsApi> api, Logger logger, CollectorTimings timings,
                     CollectorClock clock = CollectorClock::system(), QObject *parent = nullptr);
    ~NetworkCollector() override;

    // Begins collecting for a new call in `room` (stopping any earlier one,
    // whose verdict is dropped). The room must outlive the call's local stop.
    QCoro::Task<> start(QString channelId, QString clientPlatform, QString clientVersion,
                        media::MediaRoom *room);
    // The same with any source of statistics and room events (tests).
    QCoro::Task<> start(QString channelId, QString clientPlatform, QString clientVersion,
                        std::unique_ptr<CallStatsSource> source);

    // The local half of stopping: timers off, "call_end" recorded, a last
    // sample read from the still-connected room, and the room no longer
    // listened to (its own disconnection is not an event of the call).
    QCoro::Task<> stopSampling();
    // The network half: the last upload and the end of the call session;
    // completes with the server's verdict or none. Runs stopSampling first
    // when that has not happened.
    QCoro::Task<std::optional<CallVerdict>> finishCall();
    // Both halves; none without a call.
    QCoro::Task<std::optional<CallVerdict>> stop();

    void recordEvent(NetworkEventKind kind, EventSeverity severity = EventSeverity::info,
                     QJsonObject detail = {});

    // Cancels and forgets both timers; nothing else.
    void dispose();

    [[nodiscard]] const std::optional<QString> &callId() const { return m_callId; }
    [[nodiscard]] const std::optional<QString> &channelId() const { return m_channelId; }
    [[nodiscard]] bool isSampling() const { return m_phase == Phase::collecting; }
    [[nodiscard]] bool hasTimers() const { return m_sampleTimer || m_flushTimer; }
    [[nodiscard]] qsizetype queuedSamples() const { return qsizetype(m_samples.size()); }
    [[nodiscard]] qsizetype queuedEvents() const { return qsizetype(m_events.size()); }
    [[nodiscard]] bool isUnreachable() const { return m_unreachable; }
    [[nodiscard]] bool isDegraded() const { return m_degraded; }

    // One statistics window now (the sample timer's work).
    QCoro::Task<> _collectSample();
    // Uploads what is queued now (the upload timer's work); waits for a run
    // that started after the call.
    QCoro::Task<> _flush();
    void _evaluateQuality(const NetworkSample &sample);

private:
    enum class Phase { idle, collecting, stopping, stopped };

    struct Entry {
        quint64 sequence = 0;
        std::optional<QString> callId;
        JsonBody body;
        qsizetype size = 0; // of the body's text
    };

    QCoro::Task<> _readOnce();
    void _applyWindow(const WindowResult &result);
    QCoro::Task<> _uploadOnce();
    QCoro::Task<bool> _stopSamplingNow();
    QCoro::Task<std::optional<CallVerdict>> _finishNow();
    void _listen(CallStatsSource *source);
    void _startTimers();
    void _stopTimers();
    void _append(std::deque<Entry> &queue, Entry entry, int cap);

    std::shared_ptr<DiagnosticsApi> m_api;
    Logger m_logger;
    CollectorTimings m_timings;
    CollectorClock m_clock;

    Phase m_phase = Phase::idle;
    std::unique_ptr<CallStatsSource> m_source;
    std::optional<QString> m_callId;
    std::optional<QString> m_channelId;
    QTimer *m_sampleTimer = nullptr;
    QTimer *m_flushTimer = nullptr;
    std::deque<Entry> m_samples;
    std::deque<Entry> m_events;
    quint64 m_nextSequence = 0;
    StatsBaseline m_baseline;
    bool m_degraded = false;
    bool m_unreachable = false;
    bool m_resetReported = false;
    // The next reading is the one taken as collecting starts (no window).
    bool m_startReadingPending = false;
    // Bumped when a call starts or finishes: work begun for another call is dropped.
    quint64 m_generation = 0;

    CoalescingRunner m_sampler;
    CoalescingRunner m_uploader;
    SingleFlight<bool> m_stopping;
    SingleFlight<std::optional<CallVerdict>> m_finishing;
};

} // namespace velmora
