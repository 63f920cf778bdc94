#pragma once

// Stand-ins around the network collector: a diagnostics API whose uploads can
// fail or be held open, a statistics source whose readings the test writes,
// and clocks the test moves by hand.

#include "data/api/api_errors.h"
#include "data/diagnostics/network_collector.h"

#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <functional>
#include <optional>

namespace velmora::test {

// Opens held requests.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() { emit opened(); }
signals:
    void opened();
};

class FakeDiagnosticsApi : public DiagnosticsApi {
public:
    struct Upload {
        std::optional<QString> callId;
        QList<QJsonObject> events;
        QList<QJsonObject> samples;
        qsizetype bodySize = 0; // the entries as the request body writes them
    };

    // "start", "ingest", "end", in the order they were asked for.
    QStringList calls;
    QList<Upload> delivered; // uploads that succeeded
    int attempts = 0;
    // Thrown by every upload (and by start and end) while set.
    std::function<void()> failure;
    // While set, uploads wait for the gate before they answer.
    Gate *hold = nullptr;
    std::optional<CallVerdict> verdict;
    QStringList startedCalls;
    QStringList endedCalls;
    QStringList platforms;
    QStringList versions;

    QCoro::Task<> startCallSession(QString callId, QString, QString clientPlatform, QString clientVersion,
                                   QDateTime) override
    {
        calls << QStringLiteral("start");
        if (failure)
            failure();
        startedCalls << callId;
        platforms << clientPlatform;
        versions << clientVersion;
        co_return;
    }

    QCoro::Task<> ingestDiagnostics(std::optional<QString> callId, QList<JsonBody> events,
                                    QList<JsonBody> samples) override
    {
        calls << QStringLiteral("ingest");
        ++attempts;
        Upload upload;
        upload.callId = callId;
        JsonBody body;
        if (callId)
            body.add(QLatin1String("call_id"), *callId);
        body.add(QLatin1String("samples"), samples).add(QLatin1String("events"), events);
        upload.bodySize = body.toJson().size();
        for (const JsonBody &e : events)
            upload.events << QJsonDocument::fromJson(e.toJson()).object();
        for (const JsonBody &s : samples)
            upload.samples << QJsonDocument::fromJson(s.toJson()).object();
        if (hold) {
            Gate *gate = hold;
            co_await qCoro(gate, &Gate::opened);
        }
        if (failure)
            failure();
        delivered << upload;
        co_return;
    }

    QCoro::Task<std::optional<CallVerdict>> endCallSession(QString callId, QDateTime) override
    {
        calls << QStringLiteral("end");
        if (failure)
            failure();
        endedCalls << callId;
        co_return std::optional<CallVerdict>(verdict);
    }

    // Every delivered event's kind, oldest first.
    QStringList deliveredKinds() const
    {
        QStringList kinds;
        for (const Upload &u : delivered)
            for (const QJsonObject &e : u.events)
                kinds << e.value(QStringLiteral("kind")).toString();
        return kinds;
    }
};

inline std::function<void()> networkDown()
{
    return [] {
        throw TransportFailure(TransportFailureKind::connectionError, QStringLiteral("connection refused"));
    };
}

// Readings written by the test; each gather answers the current one.
class FakeStatsSource : public CallStatsSource {
    Q_OBJECT
public:
    StatsGathering reading;
    int gathers = 0;
    // Outlives the source (the collector deletes it when the call ends).
    std::shared_ptr<int> allGathers = std::make_shared<int>(0);
    bool fails = false;

    QCoro::Task<StatsGathering> gather() override
    {
        ++gathers;
        ++*allGathers;
        if (fails)
            throw std::runtime_error("the engine gave no answer");
        // A copy: QCoro moves from an lvalue given to co_return.
        co_return StatsGathering(reading);
    }

    void emitReconnecting() { emit reconnecting(); }
    void emitReconnected() { emit reconnected(); }
    void emitDisconnected(media::DisconnectReason reason) { emit disconnected(reason); }
    void emitSharePublished() { emit screenSharePublished(); }
    void emitShareUnpublished() { emit screenShareUnpublished(); }
};

struct ManualClock {
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    qint64 steadyMs = 1'000'000;

    void advance(qint64 ms)
    {
        now = now.addMSecs(ms);
        steadyMs += ms;
    }
    CollectorClock clock()
    {
        return {[this] { return now; }, [this] { return steadyMs; }};
    }
};

// Reports in the engine's standard form.
inline media::StatsReport report(const QString &id, const QString &type, QVariantMap values)
{
    return media::StatsReport{id, type, std::move(values)};
}

inline media::StatsReport outbound(const QString &id, const QString &kind, qint64 packets, qint64 bytes,
                                   QVariantMap extra = {})
{
    extra.insert(QStringLiteral("kind"), kind);
    extra.insert(QStringLiteral("packetsSent"), packets);
    extra.insert(QStringLiteral("bytesSent"), bytes);
    return report(id, QStringLiteral("outbound-rtp"), extra);
}

inline media::StatsReport inbound(const QString &id, const QString &kind, qint64 packets, qint64 lost,
                                  qint64 bytes, QVariantMap extra = {})
{
    extra.insert(QStringLiteral("kind"), kind);
    extra.insert(QStringLiteral("packetsReceived"), packets);
    extra.insert(QStringLiteral("packetsLost"), lost);
    extra.insert(QStringLiteral("bytesReceived"), bytes);
    return report(id, QStringLiteral("inbound-rtp"), extra);
}

inline media::StatsReport remoteInbound(const QString &id, qint64 lost, std::optional<double> rttSeconds = {})
{
    QVariantMap values{{QStringLiteral("kind"), QStringLiteral("audio")},
                       {QStringLiteral("packetsLost"), lost}};
    if (rttSeconds)
        values.insert(QStringLiteral("roundTripTime"), *rttSeconds);
    return report(id, QStringLiteral("remote-inbound-rtp"), values);
}

} // namespace velmora::test
