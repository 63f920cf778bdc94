// Figures of unread counts and notifications (medians of repeated runs):
//  - handling one message event in the unread notifier, with a realistic state
//    (hundreds of counted conversations, some mutes);
//  - how many saves a burst of 1,000 messages causes, and that dropping the
//    notifier saves what is pending;
//  - the notification decision for a message with and without a mention;
//  - the UI-thread time of NotificationService::show: the call returns while
//    the desktop's daemon is still answering (D-Bus, the test session's daemon).

#include "await_task.h"
#include "core/task.h"
#include "data/notifications/notification_policy.h"
#include "data/notifications/notification_service.h"
#include "data/platform/freedesktop_notifier.h"
#include "data/platform/memory_desktop_notifier.h"
#include "data/platform/memory_preference_store.h"
#include "data/unread/unread_notifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

class CountingPreferenceStore : public MemoryPreferenceStore {
public:
    int writes = 0;
    void setString(const QString &key, const QString &value) override
    {
        ++writes;
        MemoryPreferenceStore::setString(key, value);
    }
};

RealtimeEvent messageEvent(int i, const QString &body = QStringLiteral("hello there"))
{
    return RealtimeEvent(RealtimeEventType::messageCreated, i, QStringLiteral("community-1"),
                         QJsonObject{{"id", QStringLiteral("m%1").arg(i)},
                                     {"channel_id", QStringLiteral("channel-%1").arg(i % 40)},
                                     {"author_id", "u-ann"},
                                     {"author_display_name", "Ann"},
                                     {"body", body},
                                     {"created_at", "2026-03-14T15:00:00Z"},
                                     {"attachments", QJsonArray()}});
}

std::unique_ptr<UnreadNotifier> busyNotifier(const std::shared_ptr<CountingPreferenceStore> &prefs)
{
    auto n = std::make_unique<UnreadNotifier>(QStringLiteral("u-me"),
                                              std::make_shared<UnreadStore>(prefs, Logger()),
                                              [](const QString &, MuteLevel) {});
    for (int i = 0; i < 300; ++i)
        n->handle(RealtimeEvent(RealtimeEventType::messageCreated, i, QStringLiteral("c%1").arg(i % 5),
                                QJsonObject{{"id", QStringLiteral("x%1").arg(i)},
                                            {"channel_id", QStringLiteral("old-%1").arg(i)},
                                            {"author_id", "u-ann"},
                                            {"created_at", "2026-03-14T15:00:00Z"}}));
    for (int i = 0; i < 20; ++i)
        n->mute(QStringLiteral("old-%1").arg(i), MuteLevel::all, i % 2 ? std::optional(1h) : std::nullopt);
    n->openChannel(QStringLiteral("channel-0"));
    return n;
}

void processEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_NotifierHandlesOneMessage(benchmark::State &state)
{
    auto prefs = std::make_shared<CountingPreferenceStore>();
    auto n = busyNotifier(prefs);
    int i = 1;
    for (auto _ : state)
        n->handle(messageEvent(i++));
    state.counters["counted"] = double(n->state().counts().size());
    n->dispose();
}
BENCHMARK(BM_NotifierHandlesOneMessage)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// Writes caused by a burst of 1,000 messages, once the save delay has passed,
// and whether dropping the notifier right after a change saved it.
void BM_BurstOfMessagesIsSavedOnce(benchmark::State &state)
{
    double writesPerBurst = 0;
    bool flushedOnDrop = true;
    for (auto _ : state) {
        auto prefs = std::make_shared<CountingPreferenceStore>();
        auto n = busyNotifier(prefs);
        processEventsFor(int(UnreadNotifier::saveDelay.count()) + 100);
        const int before = prefs->writes;
        for (int i = 0; i < 1000; ++i)
            n->handle(messageEvent(i));
        processEventsFor(int(UnreadNotifier::saveDelay.count()) + 100);
        // Two keys per save: counts and mutes.
        writesPerBurst = (prefs->writes - before) / 2.0;
        n->handle(messageEvent(5001)); // not the open channel
        const int beforeDrop = prefs->writes;
        n.reset();
        flushedOnDrop = flushedOnDrop && prefs->writes == beforeDrop + 2;
    }
    state.counters["saves_per_1000_messages"] = writesPerBurst;
    state.counters["saved_on_drop"] = flushedOnDrop ? 1 : 0;
}
BENCHMARK(BM_BurstOfMessagesIsSavedOnce)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DecisionWithMention(benchmark::State &state)
{
    const Message m =
        *messageEvent(1, QStringLiteral("hey @alice, could you look at the build? it broke again")).message();
    for (auto _ : state)
        benchmark::DoNotOptimize(decideNotification(false, QStringLiteral("u-me"), QStringLiteral("alice"),
                                                    false, m, MuteLevel::exceptMentions));
}
BENCHMARK(BM_DecisionWithMention)->Unit(benchmark::kNanosecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_DecisionWithoutMention(benchmark::State &state)
{
    const Message m =
        *messageEvent(1, QStringLiteral("the build broke again, mail me at build@example.com")).message();
    for (auto _ : state)
        benchmark::DoNotOptimize(decideNotification(false, QStringLiteral("u-me"), QStringLiteral("alice"),
                                                    false, m, MuteLevel::none));
}
BENCHMARK(BM_DecisionWithoutMention)
    ->Unit(benchmark::kNanosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// The time show() holds the UI thread; `daemon`: through D-Bus to the
// session's notification daemon, else the in-memory platform.
void showTime(benchmark::State &state, bool daemon)
{
    std::unique_ptr<DesktopNotifier> platform;
    if (daemon) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()
            || !bus.interface()->isServiceRegistered(FreedesktopNotifier::defaultService).value()) {
            state.SkipWithError(
                "no notification daemon on the session bus (run inside scripts/with-test-env)");
            return;
        }
        platform = std::make_unique<FreedesktopNotifier>();
    } else {
        platform = std::make_unique<MemoryDesktopNotifier>();
    }
    NotificationService service(Logger(), std::move(platform));
    test::await(service.initialise());
    if (!service.initialised()) {
        state.SkipWithError("notifications unavailable");
        return;
    }
    const QString body = QStringLiteral("hey @alice, could you look at the build? it broke again");
    int i = 0;
    for (auto _ : state) {
        spawn(service.show(body, QStringLiteral("bench-%1").arg(i++), QStringLiteral("Ann in #general")));
        // Let the daemon's answers in now and then, outside the measured time.
        if (daemon && i % 50 == 0) {
            state.PauseTiming();
            processEventsFor(20);
            state.ResumeTiming();
        }
    }
    processEventsFor(200);
}

void BM_ShowThroughDBus(benchmark::State &state)
{
    showTime(state, true);
}
BENCHMARK(BM_ShowThroughDBus)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(400)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ShowInMemory(benchmark::State &state)
{
    showTime(state, false);
}
BENCHMARK(BM_ShowInMemory)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
