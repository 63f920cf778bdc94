// "Manage community" on a community of 2,000 members (medians with
// --benchmark_repetitions=9 --benchmark_report_aggregates_only=true):
//  - the panel's state attached to a container whose member list is loaded,
//    until its member model holds every row;
//  - the panel itself made in a window (QML dialog, its state, the list with
//    the rows in view), until the first member's row exists.
// The invite list comes from a server that is not there (it fails quietly);
// the member list is loaded before the clock starts, as it is when the
// member sidebar has shown the community.

#include "answering.h"
#include "core/provider_scope.h"
#include "fake_members.h"
#include "features/admin/admin_panel.h"
#include "providers/config_providers.h"
#include "providers/list_providers.h"
#include "quick_items.h"
#include "startup/main.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

using namespace velmora;

namespace {

const QString kCommunity = QStringLiteral("c0");

void settle(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A container whose member list of `count` has loaded and is held loaded.
struct LoadedMembers {
    std::unique_ptr<Container> container;
    Subscription held;

    explicit LoadedMembers(int count)
    {
        const QList<Member> list = bench::fakeMembers(count);
        container = std::make_unique<Container>(std::vector<Override>{
            configProvider.overrideWithValue(AppConfig(QStringLiteral("http://127.0.0.1:9"), true)),
            membersProvider(kCommunity).overrideWith(test::answering<Member>(list))});
        held = container->listen(membersProvider(kCommunity), [](const auto &) {});
        settle([&] { return container->read(membersProvider(kCommunity)).hasValue(); });
    }
    ~LoadedMembers()
    {
        held.cancel();
        container->dispose();
    }
    LoadedMembers(const LoadedMembers &) = delete;
    LoadedMembers &operator=(const LoadedMembers &) = delete;
};

void BM_AdminStateOpened(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto loaded = std::make_unique<LoadedMembers>(count);
        state.ResumeTiming();
        {
            AdminPanelState panel;
            panel.setCommunityId(kCommunity);
            panel.attach(*loaded->container);
            settle([&] { return panel.memberModel().rowCount() == count; });
            state.PauseTiming();
        }
        loaded.reset();
        state.ResumeTiming();
    }
    state.SetLabel("members in the panel's model");
}

void BM_AdminPanelShown(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto loaded = std::make_unique<LoadedMembers>(count);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        ProviderScope::attach(engine, *loaded->container);
        QQuickWindow window;
        window.resize(1280, 800);
        window.show();
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Admin/AdminPanel.qml")));
        state.ResumeTiming();
        std::unique_ptr<QObject> panel(component.createWithInitialProperties(
            {{QStringLiteral("communityId"), kCommunity},
             {QStringLiteral("parent"), QVariant::fromValue(window.contentItem())}}));
        if (!panel) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        settle([&] {
            return test::below(window.contentItem(), QStringLiteral("adminMemberRow_u0")) != nullptr;
        });
        state.PauseTiming();
        panel.reset();
        loaded.reset();
        state.ResumeTiming();
    }
    state.SetLabel("panel made with the rows in view");
}

} // namespace

BENCHMARK(BM_AdminStateOpened)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdminPanelShown)->Arg(2000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    importQmlModules();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
