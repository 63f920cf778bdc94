// Time from a dev server restart until the realtime client is connected again,
// with the production back-off (1 s plus up to 999 ms of jitter for the first
// retry). Each repetition stops the server, starts it again on the same port
// and waits for "connected"; the median is the figure.
//
//   outage_to_connected: from stopping the server (the client sees the close)
//   server_up_ms:        of which the server needed to stop, start and answer
//   up_to_connected_ms:  from the server answering until the client is connected

#include "core/task.h"
#include "data/realtime/realtime_client.h"
#include "dev_server_fixture.h"
#include "qt_benchmark_main.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <memory>

using namespace velmora;

namespace {

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void BM_RestartToConnected(benchmark::State &state)
{
    test::DevServerFixture server;
    if (!server.start()) {
        state.SkipWithError(qPrintable(server.errorString()));
        return;
    }
    const QString token = server.signInOwner().accessToken;
    RealtimeClient client(
        server.origin().toString(), [token] { return std::optional<QString>(token); }, Logger());
    spawn(client.connect());
    if (!waitFor([&] { return client.state() == RealtimeConnectionState::connected; }, 10000)) {
        state.SkipWithError("could not connect");
        return;
    }
    double serverUp = 0, upToConnected = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        server.stop();
        if (!server.resume()) {
            state.SkipWithError(qPrintable(server.errorString()));
            break;
        }
        const qint64 up = timer.elapsed();
        // The close may reach the client only now; connected must follow a loss.
        waitFor([&] { return client.state() != RealtimeConnectionState::connected; }, 2000);
        if (!waitFor([&] { return client.state() == RealtimeConnectionState::connected; }, 40000)) {
            state.SkipWithError("did not reconnect");
            break;
        }
        const qint64 total = timer.elapsed();
        state.SetIterationTime(double(total) / 1000.0);
        serverUp += double(up);
        upToConnected += double(total - up);
    }
    state.counters["server_up_ms"] = benchmark::Counter(serverUp, benchmark::Counter::kAvgIterations);
    state.counters["up_to_connected_ms"] =
        benchmark::Counter(upToConnected, benchmark::Counter::kAvgIterations);
    client.dispose();
}
BENCHMARK(BM_RestartToConnected)
    ->Name("outage_to_connected")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    return velmora::bench::runQtBenchmarks(argc, argv, VELMORA_BENCH_BUILD_DIR);
}
