// Uploads against a real dev server on loopback.
//  - BM_Upload25MiB: a 25 MiB file streamed from disk; the counter is how far
//    resident memory rose above where it stood before the upload (peak sampled
//    every 2 ms), after one warm-up upload.
//  - BM_Attach10Files: UI-thread time of attaching 10 files (limits known, each
//    upload started), that is the time the attach call holds the thread.
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true for medians.

#include "await_task.h"
#include "dev_server_fixture.h"
#include "fake_authenticator.h"

#include "core/config.h"
#include "core/task.h"
#include "features/chat/composer_attachments.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// A line reads like "VmRSS:   12345 kB"; mid(6) drops the label and the first space-separated
// token is the figure in KiB. Returns -1 if the file cannot be opened or has no such line.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Holds one dev server, a registered account, an API client and a temporary directory for test
// files. ok is true only when the server started and registration produced a token; if start
// fails, api stays null.
struct Server {
    DevServerFixture server;
    DevServerFixture::Account account;
    std::shared_ptr<FakeAuthenticator> auth = std::make_shared<FakeAuthenticator>();
    std::unique_ptr<ApiClient> api;
    QTemporaryDir dir;
    bool ok = false;

    Server()
    {
        if (!server.start())
            return;
        account = server.registerUser(QStringLiteral("bench"));
        // The token is set on the shared authenticator before the client that holds it is built.
        auth->token = account.accessToken;
        api = std::make_unique<ApiClient>(AppConfig(server.origin().toString(), true), auth, Logger());
        ok = !account.accessToken.isEmpty();
    }

    // Writes size bytes of 'v' in 1 MiB blocks, trimming the last one. For example, 200 KiB gives
    // a single write of 204,800 bytes, and 25 MiB gives 25 full blocks.
    QString file(const QString &name, qint64 size)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        const QByteArray block(1024 * 1024, 'v');
        for (qint64 left = size; left > 0; left -= block.size())
            f.write(block.left(int(qMin<qint64>(left, block.size()))));
        return path;
    }
};

Server &shared()
{
    // A function-local static starts the server once per process, on first use, for both
    // benchmarks.
    static Server s;
    return s;
}

void BM_Upload25MiB(benchmark::State &state)
{
    Server &s = shared();
    if (!s.ok) {
        state.SkipWithError("the dev server did not start");
        return;
    }
    const QString path = s.file(QStringLiteral("big.bin"), 25 * 1024 * 1024);
    await(s.api->uploadAttachment(path, QStringLiteral("big.bin"), {}, {})); // warm-up
    qint64 worst = 0;
    for (auto _ : state) {
        const qint64 before = residentKiB();
        qint64 peak = before;
        QTimer sampler;
        // Sampling runs only while this round's upload is awaited; the closure writes into peak by
        // reference.
        QObject::connect(&sampler, &QTimer::timeout, [&] { peak = qMax(peak, residentKiB()); });
        sampler.start(2);
        await(s.api->uploadAttachment(path, QStringLiteral("big.bin"), {}, {}));
        sampler.stop();
        // One last reading after the timer stops catches growth in the final interval.
        peak = qMax(peak, residentKiB());
        // The per-round counter is overwritten each iteration and reports only the last round, so
        // the largest growth across all five rounds is kept apart and reported after the loop.
        worst = qMax(worst, peak - before);
        state.counters["rss_growth_KiB"] = double(peak - before);
    }
    state.counters["worst_growth_KiB"] = double(worst);
}

void BM_Attach10Files(benchmark::State &state)
{
    Server &s = shared();
    if (!s.ok) {
        state.SkipWithError("the dev server did not start");
        return;
    }
    QStringList paths;
    for (int i = 0; i < 10; ++i)
        paths << s.file(QStringLiteral("photo-%1.jpg").arg(i), 200 * 1024);
    for (auto _ : state) {
        // A fresh composer each round makes every round pay the limits fetch again, outside the
        // timed span.
        ComposerAttachments composer;
        ComposerAttachmentServices services;
        ApiClient *api = s.api.get();
        services.uploadLimits = [api] { return api->uploadLimits(); };
        services.upload = [api](QString p, QString n, const ProgressCallback &progress,
                                const CancelToken &cancel) {
            return api->uploadAttachment(p, n, progress, cancel);
        };
        services.pastedFolder = s.dir.filePath(QStringLiteral("outgoing"));
        composer.setServices(services);
        // The limits are fetched once per composer, before the files it times.
        QList<std::pair<QString, QString>> none;
        await(composer.attachFiles(none));
        QList<std::pair<QString, QString>> files;
        for (const QString &p : paths)
            files.append({attachmentNameOf(p), p});
        QElapsedTimer timer;
        timer.start();
        // spawn is used instead of await, so the timer covers only the time until control comes
        // back here, not the uploads.
        spawn(composer.attachFiles(files));
        const qint64 held = timer.nsecsElapsed();
        // With UseManualTime, this figure in seconds replaces wall time as the round's reported
        // time.
        state.SetIterationTime(double(held) / 1e9);
        // Checked right after spawn returns: all ten files must already be listed by then.
        if (composer.count() != 10)
            state.SkipWithError("not every file was attached at once");
        // Let the uploads finish before the next round.
        QElapsedTimer wait;
        wait.start();
        // Waits at most 20 s, running events in 20 ms slices; if uploads are still running after
        // that, the next round starts anyway.
        while (composer.uploading() && wait.elapsed() < 20'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

} // namespace

BENCHMARK(BM_Upload25MiB)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Attach10Files)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Defaults to offscreen rendering so the run needs no display; a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("VELMORA_BUILD_DIR"))
        qputenv("VELMORA_BUILD_DIR", VELMORA_BENCH_BUILD_DIR);
    // The Qt application is created before any benchmark runs, so the server, timers and event
    // processing have an application instance.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
