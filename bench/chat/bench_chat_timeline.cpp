// The timeline model with 10,000 text messages loaded: applying an older page
// of 50, a live message at the newest end, and the memory each loaded message
// takes (model and records, no delegates).
// Run with --benchmark_repetitions=9 --benchmark_report_aggregates_only=true for medians.

#include "features/chat/timeline.h"

#include <QDateTime>
#include <QFile>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <memory>
#include <unistd.h>

using namespace velmora;

namespace {

const QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);

// Newest first: message `from` is the newest of the run.
QList<Message> messages(int from, int count)
{
    QList<Message> list;
    list.reserve(count);
    for (int i = from; i > from - count; --i)
        list.append(Message::fromJson(
            {{QStringLiteral("id"), QStringLiteral("m%1").arg(i, 8, 10, QLatin1Char('0'))},
             {QStringLiteral("channel_id"), QStringLiteral("c")},
             {QStringLiteral("author_id"), i % 3 == 0 ? QStringLiteral("ann") : QStringLiteral("bob")},
             {QStringLiteral("author_display_name"), i % 3 == 0 ? QStringLiteral("Ann") : QStringLiteral("Bob")},
             {QStringLiteral("body"), QStringLiteral("A message of ordinary length, number %1, about the plan.").arg(i)},
             {QStringLiteral("created_at"), start.addSecs(i * 40).toString(Qt::ISODateWithMs)}}));
    return list;
}

// Heap bytes in use.
qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

void BM_OlderPageOnto10000(benchmark::State &state)
{
    const QList<Message> loaded = messages(20000, 10000);
    const QList<Message> page = messages(10000, 50);
    for (auto _ : state) {
        state.PauseTiming();
        auto timeline = std::make_unique<Timeline>();
        timeline->replace(loaded);
        state.ResumeTiming();
        timeline->appendOlder(page);
        state.PauseTiming();
        timeline.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OlderPageOnto10000)->Unit(benchmark::kMillisecond);

void BM_LiveMessageOnto10000(benchmark::State &state)
{
    Timeline timeline;
    timeline.replace(messages(20000, 10000));
    int next = 20001;
    for (auto _ : state) {
        state.PauseTiming();
        const Message m = messages(next++, 1).first();
        state.ResumeTiming();
        timeline.prepend(m);
    }
}
BENCHMARK(BM_LiveMessageOnto10000)->Unit(benchmark::kMillisecond);

// Heap bytes per loaded message (records and rows; the decoded page is
// dropped, as the panel drops it), and the process's resident size with
// 10,000 loaded.
void BM_MemoryPer10000(benchmark::State &state)
{
    for (auto _ : state) {
        const qint64 before = heapInUse();
        Timeline timeline;
        timeline.replace(messages(10000, 10000));
        const qint64 after = heapInUse();
        state.counters["bytes_per_message"] = double(after - before) / 10000.0;
        state.counters["rss_mib"] = double(residentBytes()) / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_MemoryPer10000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
