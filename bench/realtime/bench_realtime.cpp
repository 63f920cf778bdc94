// Events per second through the whole receiving path of the client: a local
// WebSocket peer sends message events, the client decodes each frame, checks its
// sequence and publishes it to a listener, all on the one application thread.
// The peer's sending runs on that thread too, so the figure is a lower bound.

#include "core/task.h"
#include "data/realtime/realtime_client.h"
#include "realtime_peer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

using namespace velmora;

namespace {

constexpr int kBatch = 1000;

QStringList messageFrames(int firstSeq)
{
    QStringList frames;
    frames.reserve(kBatch);
    for (int i = 0; i < kBatch; ++i) {
        const int seq = firstSeq + i;
        frames
            << QStringLiteral(
                   R"({"type":"message.created","seq":%1,"community_id":"c1","data":{"id":"m%1","channel_id":"ch1",)"
                   R"("author_id":"u1","author_display_name":"Ann","body":"hello there, number %1","created_at":"2026-12-16T14:00:00Z","attachments":[]}})")
                   .arg(seq);
    }
    return frames;
}

void BM_EventsDecodedAndDispatched(benchmark::State &state)
{
    RealtimePeer peer;
    peer.greet = false;
    if (!peer.start()) {
        state.SkipWithError("no loopback port");
        return;
    }
    RealtimeClient client(
        peer.origin(), [] { return std::optional<QString>(QStringLiteral("bench")); }, Logger());
    qint64 received = 0;
    qint64 lastSeq = 0;
    bool ordered = true;
    auto sub = client.listenEvents([&](const RealtimeEvent &e) {
        ++received;
        ordered = ordered && e.seq() == lastSeq + 1 && e.message().has_value();
        lastSeq = e.seq();
    });
    spawn(client.connect());
    QElapsedTimer wait;
    wait.start();
    while (client.state() != RealtimeConnectionState::connected && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (client.state() != RealtimeConnectionState::connected) {
        state.SkipWithError("could not connect");
        return;
    }

    int nextSeq = 1;
    for (auto _ : state) {
        state.PauseTiming();
        const QStringList frames = messageFrames(nextSeq);
        nextSeq += kBatch;
        const qint64 target = received + kBatch;
        state.ResumeTiming();
        for (const QString &f : frames)
            peer.sendText(f);
        while (received < target)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    state.SetItemsProcessed(received);
    if (!ordered)
        state.SkipWithError("events arrived out of order or undecoded");
    client.dispose();
}
BENCHMARK(BM_EventsDecodedAndDispatched)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
