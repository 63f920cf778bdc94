// "Manage community" on a community of 2,000 members (medians with
// --benchmark_repetitions=9 --benchmark_report_aggregates_only=true):
//  - the panel's state attached to a container whose member list is loaded,
//    until its member model holds every row;
//  - the panel itself made in a window (QML dialog, its state, the list with
//    the rows in view), until the first member's row exists.
// The invite list comes from a server that is not there (it fails quietly);
// the member list is loaded before the clock starts, as it is when the
// member sidebar has shown the community.

#include "core/provider_scope.h"
#include "features/admin/admin_panel.h"
#include "providers/config_providers.h"
#include "providers/list_providers.h"
#include "startup/main.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

using namespace velmora;

namespace {

const QString kCommunity = QStringLiteral("c0");

QList<Member> members(int n)
{
    static const char *roles[] = {"admin", "moderator", "member", "member", "member"};
    QRandomGenerator random(7);
    QList<Member> list;
    for (int i = 0; i < n; ++i)
        list.append(Member::fromJson(
            QJsonObject{{"user_id", QStringLiteral("u%1").arg(i)},
                        {"username", QStringLiteral("user%1").arg(i)},
                        {"display_name", QStringLiteral("Person %1").arg(random.bounded(100000))},
                        {"role", i == 0 ? "owner" : roles[random.bounded(5)]}}));
    return list;
}

std::unique_ptr<Container> loadedContainer(int count)
{
    const QList<Member> list = members(count);
    auto container = std::make_unique<Container>(std::vector<Override>{
        configProvider.overrideWithValue(AppConfig(QStringLiteral("http://127.0.0.1:9"), true)),
        membersProvider(kCommunity).overrideWith([list](Ref &) -> QCoro::Task<QList<Member>> {
            co_return list;
        })});
    return container;
}

void settle(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QQuickItem *findItem(QQuickItem *under, const QString &name)
{
    for (QQuickItem *child : under->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

void BM_AdminStateOpened(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Container> container = loadedContainer(count);
        auto subscription = container->listen(membersProvider(kCommunity), [](const auto &) {});
        settle([&] { return container->read(membersProvider(kCommunity)).hasValue(); });
        state.ResumeTiming();
        {
            AdminPanelState panel;
            panel.setCommunityId(kCommunity);
            panel.attach(*container);
            settle([&] { return panel.memberModel().rowCount() == count; });
            state.PauseTiming();
        }
        subscription.cancel();
        container->dispose();
        state.ResumeTiming();
    }
    state.SetLabel("members in the panel's model");
}

void BM_AdminPanelShown(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Container> container = loadedContainer(count);
        auto subscription = container->listen(membersProvider(kCommunity), [](const auto &) {});
        settle([&] { return container->read(membersProvider(kCommunity)).hasValue(); });
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        ProviderScope::attach(engine, *container);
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
        settle(
            [&] { return findItem(window.contentItem(), QStringLiteral("adminMemberRow_u0")) != nullptr; });
        state.PauseTiming();
        panel.reset();
        subscription.cancel();
        container->dispose();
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
