// The shell's states with large lists (medians with --benchmark_repetitions=9
// --benchmark_report_aggregates_only=true):
//  - the rail with 100 communities and the channel sidebar with 300 channels,
//    built from loaded lists (state attached until its model holds every row),
//    and rebuilt after one change (a selection: the model moves, it does not reset);
//  - the member list of 2,000 members grouped and sorted;
//  - the community and channel menus' entries (what opening a menu computes
//    before it shows; nothing is fetched).
// QML delegates are not part of these figures: the lists are views that make
// only the visible rows.

#include "fake_members.h"
#include "features/shell/channel_sidebar.h"
#include "features/shell/management.h"
#include "features/shell/member_sidebar.h"
#include "features/shell/rail.h"
#include "providers/config_providers.h"
#include "providers/list_providers.h"
#include "providers/session_providers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonObject>

#include <benchmark/benchmark.h>

using namespace velmora;

namespace {

template <class T>
typename FutureProvider<QList<T>>::Create answering(QList<T> items)
{
    return [items](Ref &) -> QCoro::Task<QList<T>> { co_return items; };
}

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

int main(int argc, char **argv)
{
    // The states live in a GUI process (colours, the window's message banner).
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
