/*
 * Collects a call's network statistics and notable events into two capped queues and uploads them
 * to the diagnostics endpoints. A call moves idle → collecting (start registers the session and
 * listens to the source) → stopping (timers off, one last reading) → stopped → idle (finishCall
 * uploads and ends the session). Readings go through m_sampler into _readOnce, which does the
 * counter arithmetic on a worker thread and hands back a WindowResult; _applyWindow queues it and
 * judges its quality. Uploads go through m_uploader into _uploadOnce. After every await a QPointer
 * check, and for readings a generation check, drops work that outlived the collector or its call.
 */
#include "data/diagnostics/network_collector.h"

#include "data/api/api_errors.h"

#include <QCoro/QCoroFuture>
#include <QJsonDocument>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// Runs on a worker thread. It merges the reports, reads their counters and compares them with the
// baseline over the elapsed seconds; readings 10,000 ms apart give an elapsed of 10.0. The new
// baseline takes this reading's counters and time even after a reset. The sample's identity fields
// and its JSON body are filled only for a window without a reset.
WindowResult computeWindow(const StatsGathering &gathering, const StatsBaseline &baseline, qint64 readAtMs,
                           const QString &callId, const std::optional<QString> &channelId,
                           const QDateTime &now)
{
    WindowResult result;
    const StatsReading reading = readStats(mergeReports(gathering.senders, gathering.receivers));
    const double elapsed = double(readAtMs - baseline.readAtMs) / 1000.0;
    result.window = compareWithBaseline(reading, baseline, elapsed);
    result.baseline.counters = reading.counters;
    result.baseline.readAtMs = readAtMs;
    if (!result.window.reset) {
        NetworkSample &sample = result.window.sample;
        sample.callId = callId;
        sample.channelId = channelId;
        sample.sampledAt = now;
        result.body = sample.toJson();
    }
    return result;
}

// Used for a call's start reading; the lambda owns the gathering moved into it, so nothing is
// shared with the UI thread while it runs.
QFuture<StatsReading> readStatsOffThread(StatsGathering gathering)
{
    return QtConcurrent::run([gathering = std::move(gathering)] {
        return readStats(mergeReports(gathering.senders, gathering.receivers));
    });
}

// Not a coroutine: GCC 12 destroys the captures of a lambda built inside a
// co_await expression twice.
QFuture<WindowResult> computeWindowOffThread(StatsGathering gathering, StatsBaseline baseline,
                                             qint64 readAtMs, QString callId,
                                             std::optional<QString> channelId, QDateTime now)
{
    // Both times are taken on the calling thread and passed in as values, so the worker never
    // calls the collector's clock.
    return QtConcurrent::run([gathering = std::move(gathering), baseline = std::move(baseline), readAtMs,
                              callId = std::move(callId), channelId = std::move(channelId),
                              now = std::move(now)] {
        return computeWindow(gathering, baseline, readAtMs, callId, channelId, now);
    });
}

// A failure that says the server could not be reached (or is failing), as
// opposed to one that retrying cannot mend.
std::optional<QString> networkFailureName(const TransportFailure &failure)
{
    // A returned name becomes the detail of the apiUnreachable event; a nullopt makes _uploadOnce
    // log a warning instead of recording that event.
    switch (failure.kind()) {
    case TransportFailureKind::connectionTimeout:
        return u"connection_timeout"_s;
    case TransportFailureKind::sendTimeout:
        return u"send_timeout"_s;
    case TransportFailureKind::receiveTimeout:
        return u"receive_timeout"_s;
    case TransportFailureKind::connectionError:
        return u"connection_error"_s;
    case TransportFailureKind::badResponse:
        return u"server_error"_s;
    case TransportFailureKind::badCertificate:
    case TransportFailureKind::cancelled:
    case TransportFailureKind::unknown:
        return std::nullopt;
    }
    // Reached only for a value outside the listed enumerators.
    return std::nullopt;
}

QString compact(const QJsonObject &object)
{
    // Gives one-line JSON text for log messages.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonValue orNull(const std::optional<double> &value)
{
    // Absent values become JSON null, so every detail key is present even without a value.
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

} // namespace

CollectorClock CollectorClock::system()
{
    // UTC wall-clock time stamps the records, while steady_clock measures window lengths, so a
    // change of the system time cannot make an elapsed span negative or huge.
    return {[] { return QDateTime::currentDateTimeUtc(); },
            [] {
                return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
            }};
}

// The production path wraps the REST client in the DiagnosticsApi adapter and uses the default
// timings (10 s samples, 30 s uploads, timers on) with the system clock.
NetworkCollector::NetworkCollector(std::shared_ptr<ApiClient> api, Logger logger, QObject *parent)
    : NetworkCollector(apiDiagnostics(std::move(api)), std::move(logger), CollectorTimings{},
                       CollectorClock::system(), parent)
{}

// The two runners hold lambdas that call _readOnce and _uploadOnce on this object.
NetworkCollector::NetworkCollector(std::shared_ptr<DiagnosticsApi> api, Logger logger,
                                   CollectorTimings timings, CollectorClock clock, QObject *parent)
    : QObject(parent), m_api(std::move(api)), m_logger(std::move(logger)), m_timings(timings),
      m_clock(std::move(clock)), m_sampler([this] { return _readOnce(); }),
      m_uploader([this] { return _uploadOnce(); })
{}

NetworkCollector::~NetworkCollector()
{
    // Deletes the timers here instead of leaving them to QObject's child cleanup, which runs only
    // after this class's members are destroyed.
    _stopTimers();
}

QCoro::Task<> NetworkCollector::start(QString channelId, QString clientPlatform, QString clientVersion,
                                      media::MediaRoom *room)
{
    // The room is handed over wrapped in a RoomStatsSource, which the collector owns until the
    // call finishes.
    co_await start(std::move(channelId), std::move(clientPlatform), std::move(clientVersion),
                   std::make_unique<RoomStatsSource>(room));
}

QCoro::Task<> NetworkCollector::start(QString channelId, QString clientPlatform, QString clientVersion,
                                      std::unique_ptr<CallStatsSource> source)
{
    // Guards every resume, because the collector may be deleted while any of the awaits below is
    // suspended.
    QPointer<NetworkCollector> self(this);
    // Ends any earlier call through finishCall and discards its verdict; with no call this returns
    // at once.
    co_await stop();
    if (!self)
        co_return;
    const quint64 generation = ++m_generation;
    // The phase and call id are set before the registration await, so a stop issued during it
    // finds a call to end.
    m_phase = Phase::collecting;
    m_source = std::move(source);
    m_channelId = channelId;
    m_callId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_baseline = StatsBaseline{};
    // Marks the start of the first window until the start reading replaces it.
    m_baseline.readAtMs = m_clock.steadyMs();
    m_degraded = false;
    // Copied because m_callId can be reset while registration is awaited.
    const QString callId = *m_callId;
    m_logger.info(u"diagnostics: started collecting for call "_s + callId);
    try {
        // A failed registration is only logged: collecting goes on and entries are still queued.
        co_await m_api->startCallSession(callId, channelId, clientPlatform, clientVersion, m_clock.now());
    } catch (const std::exception &error) {
        if (self)
            m_logger.warning(u"diagnostics: could not register call session"_s, error);
    }
    // A stop (or another start) while the call was being registered wins.
    if (!self || generation != m_generation || m_phase != Phase::collecting)
        co_return;
    // Recorded only after the checks, so a call stopped during registration never gets a
    // call_start.
    recordEvent(NetworkEventKind::callStart);
    _listen(m_source.get());
    _startTimers();
    // A reading now, for the rates of the first window.
    m_startReadingPending = true;
    (void)m_sampler.request();
}

void NetworkCollector::_listen(CallStatsSource *source)
{
    if (!source)
        return;
    // Each connection uses this object as its context, so it ends with the collector;
    // _stopSamplingNow cuts them earlier.
    QObject::connect(source, &CallStatsSource::reconnecting, this,
                     [this] { recordEvent(NetworkEventKind::iceDisconnected, EventSeverity::warning); });
    QObject::connect(source, &CallStatsSource::reconnected, this,
                     [this] { recordEvent(NetworkEventKind::iceReconnected); });
    QObject::connect(source, &CallStatsSource::disconnected, this, [this](media::DisconnectReason reason) {
        // A disconnect the client asked for is info and only queued. Any other reason is an error,
        // which also makes recordEvent start an upload.
        recordEvent(NetworkEventKind::iceFailed,
                    reason == media::DisconnectReason::clientInitiated ? EventSeverity::info
                                                                       : EventSeverity::error,
                    QJsonObject{{u"reason"_s, media::disconnectReasonName(reason)}});
    });
    QObject::connect(source, &CallStatsSource::screenSharePublished, this,
                     [this] { recordEvent(NetworkEventKind::screenShareStart); });
    QObject::connect(source, &CallStatsSource::screenShareUnpublished, this,
                     [this] { recordEvent(NetworkEventKind::screenShareStop); });
}

void NetworkCollector::_startTimers()
{
    // Without periodic timers both pointers stay null, so hasTimers() reports false.
    if (!m_timings.periodic)
        return;
    // Parented to this object, so the timers are destroyed with the collector even if _stopTimers
    // never runs.
    m_sampleTimer = new QTimer(this);
    m_sampleTimer->setInterval(m_timings.sampleInterval);
    QObject::connect(m_sampleTimer, &QTimer::timeout, this, [this] {
        // A reading still under way covers this tick.
        if (!m_sampler.running())
            (void)m_sampler.request();
    });
    m_sampleTimer->start();
    m_flushTimer = new QTimer(this);
    m_flushTimer->setInterval(m_timings.flushInterval);
    // Unlike the sample tick, this tick does not check for a run already under way.
    QObject::connect(m_flushTimer, &QTimer::timeout, this, [this] { (void)m_uploader.request(); });
    m_flushTimer->start();
}

void NetworkCollector::_stopTimers()
{
    // Can be called repeatedly: deleting a null pointer does nothing, and both pointers are
    // cleared.
    delete m_sampleTimer;
    m_sampleTimer = nullptr;
    delete m_flushTimer;
    m_flushTimer = nullptr;
}

void NetworkCollector::dispose()
{
    // Leaves the call, its source, the queues and the phase as they are, and does not cancel a
    // reading or upload already running.
    _stopTimers();
}

QCoro::Task<> NetworkCollector::_collectSample()
{
    co_await m_sampler.request();
}

QCoro::Task<> NetworkCollector::_readOnce()
{
    // The stopping phase is accepted so _stopSamplingNow can take the call's last reading after
    // the timers are gone. With no call or no source there is nothing to read.
    if (!m_callId || !m_source || (m_phase != Phase::collecting && m_phase != Phase::stopping))
        co_return;
    QPointer<NetworkCollector> self(this);
    // Captured before the awaits; if start or finishCall bumps the generation meanwhile, the
    // result belongs to another call and is dropped.
    const quint64 generation = m_generation;
    try {
        StatsGathering gathering = co_await m_source->gather();
        if (!self || generation != m_generation)
            co_return;
        // Cleared before the empty check, so an empty first gathering uses up the start reading.
        // The next non-empty gathering is then compared with the baseline set in start.
        const bool startReading = std::exchange(m_startReadingPending, false);
        if (gathering.senders.isEmpty() && gathering.receivers.isEmpty())
            co_return; // nothing to read: no window, baseline kept
        if (startReading) {
            QFuture<StatsReading> pending = readStatsOffThread(std::move(gathering));
            // Taken right after the work is launched, as the moment of this reading.
            const qint64 readAt = m_clock.steadyMs();
            StatsReading reading = co_await pending;
            if (self && generation == m_generation) {
                // Only the rate counters and the time change; this reading produces no window and
                // no sample.
                m_baseline.rateCounters = reading.counters;
                m_baseline.readAtMs = readAt;
            }
            co_return;
        }
        // The reading itself is done off the UI thread; only the result comes back.
        QFuture<WindowResult> pending = computeWindowOffThread(
            std::move(gathering), m_baseline, m_clock.steadyMs(), *m_callId, m_channelId, m_clock.now());
        // m_baseline was passed by value, so a change to it during this await does not affect the
        // result; _applyWindow then replaces it.
        WindowResult result = co_await pending;
        if (self && generation == m_generation)
            _applyWindow(result);
    } catch (const std::exception &error) {
        // A failed reading is logged at fine level only. The baseline stays, so the next window
        // also spans the missed one.
        if (self)
            m_logger.fine(u"diagnostics: sample collection failed: "_s + QString::fromUtf8(error.what()));
    }
}

void NetworkCollector::_applyWindow(const WindowResult &result)
{
    // Adopted even after a reset, so the next window is measured from the counters read after it.
    m_baseline = result.baseline;
    if (result.window.reset) {
        // Only one counterReset event is recorded per run of consecutive resets; the next good
        // window clears the flag.
        if (!m_resetReported) {
            m_resetReported = true;
            recordEvent(NetworkEventKind::counterReset, EventSeverity::info,
                        QJsonObject{{u"packets_sent_before"_s, result.window.reset->packetsSentBefore},
                                    {u"packets_sent_after"_s, result.window.reset->packetsSentAfter}});
        }
        m_logger.fine(u"diagnostics: counters reset, skipping this window"_s);
        return;
    }
    m_resetReported = false;
    // The size is the length of the body's text, which _uploadOnce budgets against. The sequence
    // number comes from the counter that events share.
    _append(m_samples, Entry{++m_nextSequence, m_callId, result.body, result.body.toJson().size()},
            maxSamples);
    _evaluateQuality(result.window.sample);
}

void NetworkCollector::_evaluateQuality(const NetworkSample &sample)
{
    std::optional<double> lossPct;
    // Loss is computed only with at least 50 packets sent and a lost count between 0 and sent. For
    // example, 100 sent with 6 lost gives 6.0%, which meets the 5% threshold, while 40 sent gives
    // no loss figure at all.
    if (sample.packetsSent >= 50 && sample.packetsLostOutbound >= 0 &&
        sample.packetsLostOutbound <= sample.packetsSent)
        lossPct = double(sample.packetsLostOutbound) / double(sample.packetsSent) * 100.0;
    // Any one of loss ≥ 5%, RTT ≥ 300 ms or a "bandwidth" limitation marks the window degraded.
    const bool degraded = (lossPct && *lossPct >= 5.0) || (sample.rttMs && *sample.rttMs >= 300.0) ||
                          sample.qualityLimitationReason == u"bandwidth"_s;
    // Edge-triggered: an event is recorded only when the state flips, so a long bad spell gives
    // one qualityDegraded and one qualityRecovered.
    if (degraded && !m_degraded) {
        m_degraded = true;
        const QJsonValue available = sample.availableOutgoingBitrateKbps
                                         ? QJsonValue(*sample.availableOutgoingBitrateKbps)
                                         : QJsonValue(QJsonValue::Null);
        // Recorded as a warning, so it is also logged and starts an upload.
        recordEvent(NetworkEventKind::qualityDegraded, EventSeverity::warning,
                    QJsonObject{{u"rtt_ms"_s, orNull(sample.rttMs)},
                                {u"loss_pct"_s, orNull(lossPct)},
                                {u"limitation"_s, sample.qualityLimitationReason
                                                      ? QJsonValue(*sample.qualityLimitationReason)
                                                      : QJsonValue(QJsonValue::Null)},
                                {u"available_kbps"_s, available}});
    } else if (!degraded && m_degraded) {
        m_degraded = false;
        recordEvent(NetworkEventKind::qualityRecovered);
    }
}

void NetworkCollector::recordEvent(NetworkEventKind kind, EventSeverity severity, QJsonObject detail)
{
    // Outside a call only network-level kinds are kept, and such an entry carries no call id.
    if (!m_callId && !isNetworkLevelEvent(kind))
        return;
    NetworkEvent event{m_callId, m_channelId, m_clock.now(), kind, severity, detail};
    const JsonBody body = event.toJson();
    // Events and samples draw from one sequence counter, so each entry's number shows whether it
    // was queued before or after a given upload began.
    _append(m_events, Entry{++m_nextSequence, m_callId, body, body.toJson().size()}, maxEvents);
    // Info events wait for the next timed or triggered upload; warnings and errors are logged and
    // start an upload at once.
    if (severity == EventSeverity::info)
        return;
    m_logger.warning(u"diagnostics: %1 (%2) %3"_s.arg(networkEventKindName(kind), eventSeverityName(severity),
                                                      compact(detail)));
    (void)m_uploader.request();
}

void NetworkCollector::_append(std::deque<Entry> &queue, Entry entry, int cap)
{
    // Past the cap the oldest entries go, so the 61st sample drops the first; at the default 10 s
    // interval, 60 samples span ten minutes.
    queue.push_back(std::move(entry));
    while (queue.size() > size_t(cap))
        queue.pop_front();
}

QCoro::Task<> NetworkCollector::_flush()
{
    co_await m_uploader.request();
}

QCoro::Task<> NetworkCollector::_uploadOnce()
{
    QPointer<NetworkCollector> self(this);
    // What this run delivers: every entry queued now. Entries added meanwhile
    // have higher numbers and wait for the next run.
    const quint64 queuedThrough = m_nextSequence;
    // Each pass uploads one body and, on success, loops for the rest. The first failure ends the
    // run and leaves everything undelivered queued.
    while (self) {
        // The next body: events, then samples, each oldest first, as many as
        // fit in one upload (at least one entry).
        qsizetype room = maxUploadBytes - uploadEnvelopeBytes;
        // The budget is 65,536 − 128 = 65,408 bytes, and each entry costs its size plus one byte
        // for the separating comma.
        QList<JsonBody> events, samples;
        quint64 lastEvent = 0, lastSample = 0;
        // Starts true only during a call and stays true only while every entry taken carries the
        // current call id.
        bool onlyThisCall = m_callId.has_value();
        const auto take = [&](const std::deque<Entry> &queue, QList<JsonBody> &into, quint64 &last) {
            for (const Entry &e : queue) {
                const bool first = events.isEmpty() && samples.isEmpty();
                // The first entry of a body is always taken, even one larger than the budget, so
                // an oversized entry cannot block its queue. After that, the first entry that does
                // not fit ends this queue's share.
                if (e.sequence > queuedThrough || (!first && e.size + 1 > room))
                    break;
                into.append(e.body);
                room -= e.size + 1;
                last = e.sequence;
                onlyThisCall = onlyThisCall && e.callId == m_callId;
            }
        };
        take(m_events, events, lastEvent);
        // Samples fill the room events leave, so a small sample can go in even when a larger event
        // stopped the first loop.
        take(m_samples, samples, lastSample);
        // Nothing left up to queuedThrough means the run is done.
        if (events.isEmpty() && samples.isEmpty())
            co_return;
        // Entries left over from another call (or from outside one) name their
        // own call; the upload names one only when every entry is of it.
        const std::optional<QString> callId = onlyThisCall ? m_callId : std::nullopt;
        try {
            co_await m_api->ingestDiagnostics(callId, std::move(events), std::move(samples));
            if (!self)
                co_return;
            // A delivered upload clears the unreachable flag, so the next outage records a new
            // event.
            m_unreachable = false;
            // Exactly what was carried: the caps may have dropped some of it
            // meanwhile, and entries added meanwhile are newer.
            while (!m_events.empty() && m_events.front().sequence <= lastEvent)
                m_events.pop_front();
            while (!m_samples.empty() && m_samples.front().sequence <= lastSample)
                m_samples.pop_front();
        } catch (const TransportFailure &failure) {
            if (!self)
                co_return;
            // Recorded as info, so it does not request another upload from inside this one. The
            // flag limits it to one event per outage.
            if (const std::optional<QString> name = networkFailureName(failure)) {
                m_logger.fine(u"diagnostics: upload failed, will retry: "_s +
                              QString::fromUtf8(failure.what()));
                if (!m_unreachable) {
                    m_unreachable = true;
                    recordEvent(NetworkEventKind::apiUnreachable, EventSeverity::info,
                                QJsonObject{{u"error"_s, *name}});
                }
            } else {
                m_logger.warning(
                    u"diagnostics: upload failed for a reason that is not the network, so nothing is "
                    u"recorded against the server"_s,
                    failure);
            }
            // There is no retry here: the entries stay queued for the next tick or triggered
            // upload.
            co_return;
        } catch (const std::exception &error) {
            if (self)
                m_logger.warning(
                    u"diagnostics: upload failed for a reason that is not the network, so nothing is "
                    u"recorded against the server"_s,
                    error);
            co_return;
        }
    }
}

QCoro::Task<> NetworkCollector::stopSampling()
{
    // Does nothing unless a call is collecting or a stop is already running; in that case the
    // caller awaits m_stopping as well.
    if (m_phase != Phase::collecting && !m_stopping.running())
        co_return;
    co_await m_stopping.run([this] { return _stopSamplingNow(); });
}

QCoro::Task<bool> NetworkCollector::_stopSamplingNow()
{
    // Rechecked inside m_stopping: if the stop is already done, this returns false with nothing to
    // do.
    if (m_phase != Phase::collecting)
        co_return false;
    QPointer<NetworkCollector> self(this);
    // Stopping still lets _readOnce read, while isSampling() turns false at once.
    m_phase = Phase::stopping;
    // The timers go first, so no tick can start a reading or upload after call_end.
    _stopTimers();
    // Recorded before the last sample, so call_end gets a lower sequence number than that sample.
    recordEvent(NetworkEventKind::callEnd);
    // After any reading under way, one more from the room as it is now.
    co_await m_sampler.request();
    if (!self)
        co_return false;
    // From here the room may go: what it does next is not part of this call.
    if (m_source)
        QObject::disconnect(m_source.get(), nullptr, this, nullptr);
    // The stopped phase refuses further readings; the source itself is kept until _finishNow
    // resets it.
    m_phase = Phase::stopped;
    co_return true;
}

QCoro::Task<std::optional<CallVerdict>> NetworkCollector::finishCall()
{
    // Without a call there is nothing to end, and no request is made.
    if (!m_callId)
        co_return std::nullopt;
    // Concurrent callers go through m_finishing rather than each starting its own finish.
    co_return co_await m_finishing.run([this] { return _finishNow(); });
}

QCoro::Task<std::optional<CallVerdict>> NetworkCollector::_finishNow()
{
    QPointer<NetworkCollector> self(this);
    // Does the local half if the caller skipped it; when the call is already stopped this returns
    // at once.
    co_await stopSampling();
    if (!self || !m_callId)
        co_return std::nullopt;
    // Copied because m_callId is cleared at the end of this method.
    const QString callId = *m_callId;
    // The queued entries go out before the session is ended; entries whose upload fails stay
    // queued.
    co_await _flush();
    if (!self)
        co_return std::nullopt;
    std::optional<CallVerdict> verdict;
    try {
        // Any failure, from the transport or elsewhere, yields no verdict, and the reset below
        // happens either way.
        verdict = co_await m_api->endCallSession(callId, m_clock.now());
    } catch (const std::exception &error) {
        if (self)
            m_logger.warning(u"diagnostics: could not finalise call session"_s, error);
        verdict.reset();
    }
    if (!self)
        co_return verdict;
    m_logger.info(
        u"diagnostics: call %1 finished — %2"_s.arg(callId, verdict ? verdict->rating() : u"null"_s));
    // Undelivered entries stay queued and go out with the next upload.
    ++m_generation;
    // With the generation bumped, any reading still in flight discards its result; the source is
    // released only after the last sample and upload.
    m_source.reset();
    m_startReadingPending = false;
    m_callId.reset();
    m_channelId.reset();
    m_baseline = StatsBaseline{};
    m_degraded = false;
    // Back to idle, so the next start begins with an empty baseline and a fresh call id.
    m_phase = Phase::idle;
    co_return verdict;
}

QCoro::Task<std::optional<CallVerdict>> NetworkCollector::stop()
{
    // Does the same as finishCall; start uses it to end an earlier call.
    co_return co_await finishCall();
}

} // namespace velmora
