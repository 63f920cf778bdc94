// The shell's states with large lists (medians with --benchmark_repetitions=9
// --benchmark_report_aggregates_only=true):
//  - the rail with 100 communities and the channel sidebar with 300 channels,
//    built from loaded lists (state attached until its model holds every row),
//    and rebuilt after one change (a selection: the model moves, it does not reset);
//  - the member list of 2,000 members grouped and sorted;
//  - the community and channel menus' entries (what opening a menu computes
//    before it shows; nothing is fetched);
//  - a burst of 200 presence changes in one turn of the event loop against the
//    member list of 2,000 (time until the list shows them; regroupings per burst);
//  - one unread badge and one voice roster change in the sidebar of 300 channels
//    (time; rows changed, rows moved or inserted, resets);
//  - one realtime event through every step of the live updates (list refresh,
//    unread counts and notification decision, voice roster) with the shell's
//    sidebars watching, a message in a channel not open and a voice channel's
//    occupants.
// QML delegates are not part of these figures: the lists are views that make
// only the visible rows.

#include "answering.h"
#include "data/notifications/notification_service.h"
#include "data/platform/memory_desktop_notifier.h"
#include "data/platform/memory_preference_store.h"
#include "fake_members.h"
#include "features/shell/channel_sidebar.h"
#include "features/shell/management.h"
#include "features/shell/member_sidebar.h"
#include "features/shell/rail.h"
#include "providers/config_providers.h"
#include "providers/list_providers.h"
#include "providers/live_updates.h"
#include "providers/notification_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"
#include "providers/theme_providers.h"
#include "providers/unread_providers.h"
#include "qt_benchmark_main.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <functional>

using namespace velmora;
using velmora::test::answering;

namespace {

QList<Community> communities(int n)
{
    QList<Community> list;
    for (int i = 0; i < n; ++i)
        list.append(Community::fromJson(QJsonObject{{"id", QStringLiteral("c%1").arg(i)},
                                                    {"name", QStringLiteral("Community %1").arg(i)}}));
    return list;
}

QList<Channel> channels(int n)
{
    QList<Channel> list;
    for (int i = 0; i < n; ++i)
        list.append(Channel::fromJson(QJsonObject{{"id", QStringLiteral("ch%1").arg(i)},
                                                  {"name", QStringLiteral("channel-%1").arg(i)},
                                                  {"kind", i % 5 == 0 ? "voice" : "text"},
                                                  {"community_id", "c0"}}));
    return list;
}

std::vector<Override> lists(int communityCount, int channelCount)
{
    return {configProvider.overrideWithValue(AppConfig(QStringLiteral("http://127.0.0.1:9"), true)),
            communitiesProvider.overrideWith(answering<Community>(communities(communityCount))),
            channelsProvider(QStringLiteral("c0")).overrideWith(answering<Channel>(channels(channelCount)))};
}

// The lists, a signed-in user, kept unread counts and desktop notifications
// that go nowhere.
std::vector<Override> signedIn(int channelCount, int memberCount)
{
    std::vector<Override> o = lists(1, channelCount);
    o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))));
    o.push_back(preferenceStoreProvider.overrideWithValue(
        std::shared_ptr<PreferenceStore>(std::make_shared<MemoryPreferenceStore>())));
    o.push_back(notificationServiceProvider.overrideWith([](Ref &) {
        return std::make_shared<NotificationService>(Logger(), std::make_unique<MemoryDesktopNotifier>());
    }));
    o.push_back(membersProvider(QStringLiteral("c0"))
                    .overrideWith(answering<Member>(bench::fakeMembers(memberCount))));
    return o;
}

RealtimeEvent messageIn(const QString &channelId, int i)
{
    return RealtimeEvent(RealtimeEventType::messageCreated, i, QStringLiteral("c0"),
                         QJsonObject{{"id", QStringLiteral("m%1").arg(i)},
                                     {"channel_id", channelId},
                                     {"author_id", "u7"},
                                     {"author_display_name", "Member 7"},
                                     {"body", "see you at eight"},
                                     {"created_at", "2026-12-17T15:00:00Z"},
                                     {"attachments", QJsonArray()}});
}

RealtimeEvent occupantsOf(const QString &channelId, int n, int seq)
{
    QJsonArray people;
    for (int i = 0; i < n; ++i)
        people.append(QJsonObject{{"user_id", QStringLiteral("u%1").arg(i)},
                                  {"channel_id", channelId},
                                  {"username", QStringLiteral("member%1").arg(i)},
                                  {"display_name", QStringLiteral("Member %1").arg(i)},
                                  {"muted", i == 0 && seq % 2 == 0},
                                  {"deafened", false},
                                  {"sharing", false}});
    return RealtimeEvent(
        RealtimeEventType::voicePresence, seq, QStringLiteral("c0"),
        QJsonObject{
            {"channel_id", channelId}, {"user_id", "u0"}, {"action", "update"}, {"participants", people}});
}

// What a list model reports while a change lands.
struct ModelSignals {
    int changedRows = 0;
    int structural = 0; // rows inserted, removed or moved, layout changes
    int resets = 0;

    void follow(const QAbstractItemModel &model, std::vector<QMetaObject::Connection> &connections)
    {
        connections.push_back(QObject::connect(
            &model, &QAbstractItemModel::dataChanged,
            [this](const QModelIndex &a, const QModelIndex &b) { changedRows += b.row() - a.row() + 1; }));
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connections.push_back(QObject::connect(&model, signal, [this] { ++structural; }));
        connections.push_back(
            QObject::connect(&model, &QAbstractItemModel::rowsMoved, [this] { ++structural; }));
        connections.push_back(
            QObject::connect(&model, &QAbstractItemModel::layoutChanged, [this] { ++structural; }));
        connections.push_back(
            QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; }));
    }
};

void settle(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_RailBuilt(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Container container(lists(int(state.range(0)), 0));
        settle([&] { return container.read(communitiesProvider).hasValue(); });
        state.ResumeTiming();
        CommunityRailState rail;
        rail.attach(container);
        settle([&] { return rail.model().rowCount() == state.range(0); });
        state.PauseTiming();
        container.dispose();
        state.ResumeTiming();
    }
    state.SetLabel("communities on the rail");
}

void BM_RailAfterASelection(benchmark::State &state)
{
    Container container(lists(int(state.range(0)), 0));
    settle([&] { return container.read(communitiesProvider).hasValue(); });
    CommunityRailState rail;
    rail.attach(container);
    int i = 0;
    for (auto _ : state)
        container.set(selectedCommunityProvider,
                      std::optional<QString>(QStringLiteral("c%1").arg(i++ % 100)));
    container.dispose();
}

void BM_SidebarBuilt(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Container container(lists(1, int(state.range(0))));
        settle([&] { return container.read(channelsProvider(QStringLiteral("c0"))).hasValue(); });
        state.ResumeTiming();
        ChannelSidebarState sidebar;
        sidebar.attach(container);
        sidebar.setCommunityId(QStringLiteral("c0"));
        settle([&] {
            return sidebar.textModel().rowCount() + sidebar.voiceModel().rowCount() == state.range(0);
        });
        state.PauseTiming();
        container.dispose();
        state.ResumeTiming();
    }
    state.SetLabel("channels in the sidebar");
}

void BM_SidebarAfterASelection(benchmark::State &state)
{
    Container container(lists(1, int(state.range(0))));
    settle([&] { return container.read(channelsProvider(QStringLiteral("c0"))).hasValue(); });
    ChannelSidebarState sidebar;
    sidebar.attach(container);
    sidebar.setCommunityId(QStringLiteral("c0"));
    settle([&] { return sidebar.textModel().rowCount() > 0; });
    int i = 0;
    for (auto _ : state)
        container.set(selectedChannelProvider, std::optional<QString>(QStringLiteral("ch%1").arg(i++ % 300)));
    container.dispose();
}

void BM_MemberRows(benchmark::State &state)
{
    const QList<Member> list = bench::fakeMembers(int(state.range(0)));
    QHash<QString, bool> presence;
    for (int i = 0; i < list.size(); i += 7)
        presence.insert(list[i].userId(), true);
    const QSet<QString> inVoice{QStringLiteral("u3"), QStringLiteral("u40"), QStringLiteral("u900")};
    for (auto _ : state)
        benchmark::DoNotOptimize(memberRows(list, inVoice, presence));
    state.SetLabel("members grouped and sorted");
}

void BM_PresenceBurst(benchmark::State &state)
{
    Container container(signedIn(1, 2000));
    settle([&] { return container.read(membersProvider(QStringLiteral("c0"))).hasValue(); });
    MemberSidebarState sidebar;
    sidebar.attach(container);
    sidebar.setCommunityId(QStringLiteral("c0"));
    settle([&] { return sidebar.model().rowCount() > 2000; });
    const int burst = int(state.range(0));
    bool online = true;
    int bursts = 0;
    const int rebuildsBefore = sidebar.rebuilds();
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i)
            container.notifier(presenceProvider).set(QStringLiteral("u%1").arg(i * 9), online);
        const int before = sidebar.rebuilds();
        settle([&] { return sidebar.rebuilds() > before; });
        online = !online;
        ++bursts;
    }
    state.counters["regroupings_per_burst"] = double(sidebar.rebuilds() - rebuildsBefore) / bursts;
    state.SetLabel("presence changes in one turn, 2,000 members");
    container.dispose();
}

// The sidebar of 300 channels, loaded, with every signal of its two lists
// counted while `change(i)` lands once per iteration.
void sidebarRowsPerChange(benchmark::State &state, const std::function<void(Container &, int)> &change)
{
    Container container(signedIn(300, 10));
    settle([&] { return container.read(channelsProvider(QStringLiteral("c0"))).hasValue(); });
    ChannelSidebarState sidebar;
    sidebar.attach(container);
    sidebar.setCommunityId(QStringLiteral("c0"));
    settle([&] { return sidebar.textModel().rowCount() + sidebar.voiceModel().rowCount() == 300; });
    ModelSignals seen;
    std::vector<QMetaObject::Connection> connections;
    seen.follow(sidebar.textModel(), connections);
    seen.follow(sidebar.voiceModel(), connections);
    int i = 0;
    for (auto _ : state) {
        change(container, i++);
        QCoreApplication::processEvents();
    }
    state.counters["rows_changed_per_event"] = double(seen.changedRows) / i;
    state.counters["rows_moved_or_inserted"] = seen.structural;
    state.counters["resets"] = seen.resets;
    for (const auto &c : connections)
        QObject::disconnect(c);
    container.dispose();
}

void BM_OneBadgeChange(benchmark::State &state)
{
    // A new message in one channel: its badge counts one more.
    sidebarRowsPerChange(state, [](Container &c, int i) {
        c.notifier(unreadProvider).handle(messageIn(QStringLiteral("ch7"), i));
    });
}

void BM_OneRosterChange(benchmark::State &state)
{
    // Someone in voice channel ch5 mutes or unmutes.
    sidebarRowsPerChange(state, [](Container &c, int i) {
        c.notifier(voiceRosterProvider).handle(occupantsOf(QStringLiteral("ch5"), 3, i));
    });
}

void BM_FanOutOneEvent(benchmark::State &state)
{
    const bool voice = state.range(0) == 1;
    Container container(signedIn(300, 2000));
    settle([&] { return container.read(channelsProvider(QStringLiteral("c0"))).hasValue(); });
    container.set(selectedCommunityProvider, std::optional<QString>(QStringLiteral("c0")));
    container.set(selectedChannelProvider, std::optional<QString>(QStringLiteral("ch1")));
    LiveUpdates live(container, liveUpdateSteps(), Logger());
    // The shell's screens watch what the events change.
    ChannelSidebarState sidebar;
    sidebar.attach(container);
    sidebar.setCommunityId(QStringLiteral("c0"));
    MemberSidebarState members;
    members.attach(container);
    members.setCommunityId(QStringLiteral("c0"));
    settle([&] { return sidebar.voiceModel().rowCount() == 60 && members.model().rowCount() > 2000; });
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const RealtimeEvent event =
            voice ? occupantsOf(QStringLiteral("ch5"), 3, i) : messageIn(QStringLiteral("ch7"), i);
        ++i;
        state.ResumeTiming();
        live.apply(event);
        // What the event set in motion runs in the same turn: the notification
        // decision (timed), and the member list's coalesced regrouping (not
        // timed here: BM_PresenceBurst has it).
        QCoreApplication::sendPostedEvents();
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetLabel(voice ? "voice occupants through every step" : "a message through every step");
    container.dispose();
}

void BM_MenuEntries(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(choicesOf(communityMenuEntries(true, QStringLiteral("Muted, 1h left"))));
        benchmark::DoNotOptimize(choicesOf(channelMenuEntries(false, false, QString(), 3)));
    }
}

} // namespace

BENCHMARK(BM_RailBuilt)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RailAfterASelection)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SidebarBuilt)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SidebarAfterASelection)->Arg(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemberRows)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MenuEntries)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresenceBurst)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneBadgeChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneRosterChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FanOutOneEvent)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    // The states live in a GUI process (colours, the window's message banner).
    QGuiApplication app(argc, argv);
    return velmora::bench::runBenchmarks(argc, argv);
}
