// Figures of the updater:
//  - SHA-256 of a 150 MB installer on the worker thread: MB/s, and the longest
//    the UI thread went without running its 1 ms timer meanwhile;
//  - a 150 MB download streamed to disk from the development update origin (a
//    separate process): resident memory added at the peak, progress reports
//    per second and the shortest time between two of them, MB/s;
//  - the start-up step with nothing staged (and with leftovers to sweep).

#include "data/platform/process_starter.h"
#include "data/update/sha256_file.h"
#include "data/update/staged_update.h"
#include "data/update/staged_update_start.h"
#include "data/update/update_checker.h"
#include "data/update/update_installer.h"
#include "qt_benchmark_main.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace velmora;

namespace {

// Decimal megabytes, so 150,000,000 bytes; both the reuse check on the installer file and the
// reported throughput use this exact count.
constexpr qint64 installerBytes = 150LL * 1000 * 1000;

// A function-local static, created on the first call and removed at exit, so every benchmark in
// the process shares one directory for the installer and the published folder.
QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// A 150 MB file of varied bytes, made once.
QString bigInstaller()
{
    // The file is reused only when its size matches exactly; a missing file reads as size 0, and a
    // file of any other size is rewritten from scratch by the Truncate below.
    const QString path = scratch().path() + "/velmora-big.run";
    if (QFileInfo(path).size() == installerBytes)
        return path;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // A 1 MiB block whose bytes come from each index times a constant, keeping bits above 24, so
    // the content varies rather than repeating one byte.
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char((i * 2654435761u) >> 24);
    qint64 written = 0;
    while (written < installerBytes) {
        // The whole file is 143 full blocks (149,946,368 bytes) and then a last write of the
        // 53,632 bytes left.
        const qint64 n = std::min<qint64>(block.size(), installerBytes - written);
        // The first byte carries the block's number in MiB, so no two blocks are identical; for
        // example, the second block, written at 1,048,576, starts with 1.
        block[0] = char(written >> 20);
        f.write(block.constData(), n);
        written += n;
    }
    return path;
}

double residentMiB()
{
    // This reads a Linux-only proc file; -1 comes back when it can't be opened or has no VmRSS
    // line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The value is in kB: "VmRSS:  204800 kB" yields 204800 / 1024 = 200 MiB.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Runs a coroutine to its end from plain synchronous code by spinning a nested event loop until
// the task's result is stored.
template <class T> T runLoop(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> result;
    // The immediately invoked coroutine takes the task by value and the outputs by pointer, so its
    // frame owns the task; it stores the result and then quits the loop.
    [](QCoro::Task<T> t, std::optional<T> *out, QEventLoop *l) -> QCoro::Task<> {
        out->emplace(co_await std::move(t));
        l->quit();
    }(std::move(task), &result, &loop);
    // If the task finished before returning, quit() already ran on a loop that wasn't executing,
    // and exec() would then block forever; the stored result shows that case.
    if (!result)
        loop.exec();
    return std::move(*result);
}

void BM_Sha256OffTheUiThread(benchmark::State &state)
{
    const QString path = bigInstaller();
    (void)sha256OfFile(path); // the file in the page cache, as after a download
    // This keeps the worst gap over all repetitions, not just the last one.
    double maxGapMs = 0;
    for (auto _ : state) {
        // The UI thread's timer: how long it waits between ticks while the worker hashes.
        QElapsedTimer sinceTick;
        sinceTick.start();
        double gap = 0;
        // The tick fires only while the nested loop in runLoop processes events. With a 1 ms
        // interval, a gap near 1 ms means the UI thread stayed free, and larger gaps mean it was
        // blocked.
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            gap = std::max(gap, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        tick.start();
        QElapsedTimer clock;
        clock.start();
        const QString digest = runLoop(sha256OfFileAsync(path));
        // Manual time counts only the hash, not the timer setup.
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(digest);
        maxGapMs = std::max(maxGapMs, gap);
    }
    // The rate reads as 150 MB per iteration divided by its time; for example, 0.5 s gives 300
    // MB/s.
    state.SetBytesProcessed(state.iterations() * installerBytes);
    state.counters["ui_max_gap_ms"] = maxGapMs;
}
// With Iterations(1), each of the seven repetitions hashes once, and only mean, median and spread
// are reported.
BENCHMARK(BM_Sha256OffTheUiThread)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

void BM_DownloadStreamsToDisk(benchmark::State &state)
{
    const QString source = bigInstaller();
    const QString folder = scratch().path() + "/published";
    QDir().mkpath(folder);
    // The old link is removed first because creating a link fails when the name already exists;
    // the link lets the origin serve the installer without copying 150 MB.
    QFile::remove(folder + "/velmora-big.run");
    QFile::link(source, folder + "/velmora-big.run");
    const QString digest = sha256OfFile(source);

    QProcess origin;
    origin.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system choose the port, and the real address is parsed from the origin's
    // output.
    origin.start(QStringLiteral(VELMORA_BUILD_DIR "/velmora-update-origin"),
                 {"--listen", "127.0.0.1:0", "--folder", folder});
    QString address;
    // This polls up to 50 times with 200 ms waits, about 10 s. peek() leaves the output unread, so
    // all text received so far is matched again each time.
    for (int i = 0; i < 50 && address.isEmpty(); ++i) {
        origin.waitForReadyRead(200);
        const auto match = QRegularExpression(QStringLiteral("listening on (http://\\S+)"))
                               .match(QString::fromUtf8(origin.peek(4096)));
        if (match.hasMatch())
            address = match.captured(1);
    }
    if (address.isEmpty()) {
        state.SkipWithError("the update origin did not start");
        return;
    }

    // This is pre-incremented before each download, so each iteration asks for a distinct build:
    // 1378, 1379, and so on.
    int run = 0;
    double peakAdded = 0;
    // The 1e9 sentinel ensures any measured gap replaces it.
    double minGapMs = 1e9;
    double reportsPerSecond = 0;
    for (auto _ : state) {
        QTemporaryDir stagingDir;
        auto staging = std::make_shared<UpdateStaging>(stagingDir.path(), Logger());
        UpdateInstaller installer(Logger(), staging, std::make_shared<SystemProcessStarter>(), {});
        // A small download first: what the client allocates once (connections, buffers) is not the figure.
        {
            QFile small(folder + "/small.run");
            small.open(QIODevice::WriteOnly);
            small.write(QByteArray(64 * 1024, 'x'));
        }
        bool warmed = false;
        Subscription warm = installer.download(
            AvailableUpdate{"0", 1, address + "/small.run", sha256OfFile(folder + "/small.run")},
            [&](const UpdateProgress &p) { warmed = warmed || isFinal(p); });
        while (!warmed)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

        // The baseline is taken after the warm download. Sampling every 5 ms can miss shorter
        // peaks.
        const double baseline = residentMiB();
        double peak = baseline;
        QTimer sampler;
        sampler.setInterval(5);
        QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentMiB()); });
        sampler.start();
        int reports = 0;
        double downloadSeconds = 0;
        QElapsedTimer sinceReport;
        double minGap = 1e9;
        bool done = false;
        bool ready = false;
        QElapsedTimer clock;
        clock.start();
        Subscription sub =
            installer.download(AvailableUpdate{"0.8.5", 1377 + ++run, address + "/velmora-big.run", digest},
                               [&](const UpdateProgress &p) {
                                   if (std::holds_alternative<UpdateDownloading>(p)) {
                                       ++reports;
                                       // The first report only starts the timer; minGap compares
                                       // consecutive reports.
                                       if (sinceReport.isValid())
                                           minGap =
                                               std::min(minGap, double(sinceReport.nsecsElapsed()) / 1e6);
                                       sinceReport.start();
                                   }
                                   if (std::holds_alternative<UpdateVerifying>(p)) {
                                       // The time stops at verification, so hashing after the
                                       // download is excluded from MB/s.
                                       downloadSeconds = double(clock.nsecsElapsed()) / 1e9;
                                       state.SetIterationTime(downloadSeconds);
                                   }
                                   if (isFinal(p)) {
                                       done = true;
                                       ready = std::holds_alternative<UpdateReady>(p);
                                   }
                               });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        sampler.stop();
        if (!ready) {
            state.SkipWithError("the download failed");
            break;
        }
        peakAdded = std::max(peakAdded, peak - baseline);
        minGapMs = std::min(minGapMs, minGap);
        // The divisor is floored at 1 ms so a run without a verifying report divides by a nonzero
        // value; for example, 300 reports in 1.5 s gives 200 per second.
        reportsPerSecond = std::max(reportsPerSecond, double(reports) / std::max(downloadSeconds, 1e-3));
    }
    state.SetBytesProcessed(state.iterations() * installerBytes);
    state.counters["rss_added_peak_MiB"] = peakAdded;
    state.counters["progress_per_s_max"] = reportsPerSecond;
    state.counters["progress_min_gap_ms"] = minGapMs;
    // The origin is started and stopped inside the function, so each of the three repetitions
    // launches its own process.
    origin.terminate();
    origin.waitForFinished(5000);
}
BENCHMARK(BM_DownloadStreamsToDisk)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// What start-up pays before its window when nothing is staged: building the
// step as main does and running it to its end.
void BM_StartupNothingStaged(benchmark::State &state)
{
    // Arg(0) runs with nothing staged; Arg(1) first writes three leftover files for the step to
    // sweep.
    const bool leftovers = state.range(0) != 0;
    QTemporaryDir data;
    for (auto _ : state) {
        state.PauseTiming();
        StagedUpdateStart start = stagedUpdateStartFromBuild();
        // The same data directory serves every iteration, so with leftovers the files are written
        // again each time after the previous run's sweep.
        start.staging = std::make_shared<UpdateStaging>(data.path() + "/updates", start.logger);
        if (leftovers) {
            QDir().mkpath(data.path() + "/updates");
            for (const char *name : {"old.exe", "old.run", "old.run.1377.part"}) {
                QFile f(data.path() + "/updates/" + QLatin1String(name));
                f.open(QIODevice::WriteOnly);
                f.write("leftover");
            }
        }
        state.ResumeTiming();
        // Built again inside the timing, as start-up does.
        StagedUpdateStart timed = stagedUpdateStartFromBuild();
        // The timed step shares the staging built outside the timing, so only building the step
        // and running it are measured.
        timed.staging = start.staging;
        benchmark::DoNotOptimize(runLoop(applyStagedUpdate(timed)));
    }
}
BENCHMARK(BM_StartupNothingStaged)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    return velmora::bench::runQtBenchmarks(argc, argv, VELMORA_BUILD_DIR);
}
