#include "core/provider_container.h"
#include "test_registry.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

using namespace velmora;

namespace {

QCoro::Task<> sleepMs(int ms)
{
    QTimer t;
    t.setSingleShot(true);
    t.start(ms);
    co_await t;
}

class Counter : public StateNotifier<int> {
public:
    Counter() : StateNotifier<int>(0) {}
    void increment() { setState(state() + 1); }
    void setTo(int v) { setState(v); }
};

} // namespace

class TestProviderContainer : public QObject {
    Q_OBJECT
private slots:
    void createdLazilyOncePerContainer()
    {
        int created = 0;
        const Provider<int> p(QStringLiteral("p"), [&](Ref &) { return ++created; });
        Container c;
        QCOMPARE(created, 0);
        QCOMPARE(c.read(p), 1);
        QCOMPARE(c.read(p), 1);
        Container other;
        QCOMPARE(other.read(p), 2);
    }

    void watchersRecomputeAndDisposeHooksRun()
    {
        const StateProvider<int> source(QStringLiteral("source"), [](Ref &) { return 1; });
        int disposed = 0;
        const Provider<int> doubled(QStringLiteral("doubled"), [&](Ref &ref) {
            ref.onDispose([&] { ++disposed; });
            return ref.watch(source) * 2;
        });
        Container c;
        QList<int> seen;
        auto sub = c.listen(doubled, [&](int v) { seen << v; });
        QCOMPARE(c.read(doubled), 2);
        c.set(source, 5);
        QCOMPARE(disposed, 1);
        QCOMPARE(seen, QList<int>{10});
        c.set(source, 5); // no real change: nobody is told
        QCOMPARE(seen, QList<int>{10});
        sub.cancel();
        c.set(source, 6); // unobserved now: recomputed lazily at the next read
        QCOMPARE(seen, QList<int>{10});
        QCOMPARE(c.read(doubled), 12);
        c.dispose();
        QCOMPARE(disposed, 3);
    }

    void readDoesNotSubscribe()
    {
        const StateProvider<int> source(QStringLiteral("source"), [](Ref &) { return 1; });
        int builds = 0;
        const Provider<int> reader(QStringLiteral("reader"), [&](Ref &ref) {
            ++builds;
            return ref.read(source);
        });
        Container c;
        auto sub = c.listen(reader, [](int) {});
        c.set(source, 2);
        QCOMPARE(builds, 1);
        QCOMPARE(c.read(reader), 1);
    }

    void notifierStateIsPublished()
    {
        const NotifierProvider<Counter> counter(QStringLiteral("counter"),
                                                [](Ref &) { return std::make_unique<Counter>(); });
        Container c;
        QList<int> seen;
        auto sub = c.listen(counter, [&](int v) { seen << v; });
        c.notifier(counter).increment();
        c.notifier(counter).setTo(1); // same value: not published
        c.notifier(counter).increment();
        QCOMPARE(seen, (QList<int>{1, 2}));
        QCOMPARE(c.read(counter), 2);
    }

    void futureCarriesPreviousDataAndOnlyLatestResultWins()
    {
        int calls = 0;
        const FutureProvider<int> slow(QStringLiteral("slow"), [&](Ref &) -> QCoro::Task<int> {
            const int n = ++calls;
            co_await sleepMs(n == 1 ? 10 : n == 2 ? 80 : 20);
            co_return n * 100;
        });
        Container c;
        QList<AsyncValue<int>> seen;
        auto sub = c.listen(slow, [&](const AsyncValue<int> &v) { seen << v; });
        QVERIFY(c.read(slow).isLoading());
        QTRY_VERIFY(c.read(slow).hasValue() && !c.read(slow).isLoading());
        QCOMPARE(*c.read(slow).valueOrNull(), 100);

        c.invalidate(slow); // computation 2 (slow)
        QVERIFY(c.read(slow).isLoading());
        QCOMPARE(*c.read(slow).valueOrNull(), 100); // previous data carried
        c.invalidate(slow); // computation 3 (faster) supersedes 2
        QTRY_COMPARE(c.read(slow).kind(), AsyncValue<int>::Kind::Data);
        QCOMPARE(*c.read(slow).valueOrNull(), 300);
        QTest::qWait(120); // computation 2 finishes late and must be ignored
        QCOMPARE(*c.read(slow).valueOrNull(), 300);
    }

    void futureErrorKeepsPreviousData()
    {
        bool fail = false;
        const FutureProvider<int> p(QStringLiteral("p"), [&](Ref &) -> QCoro::Task<int> {
            co_await sleepMs(1);
            if (fail)
                throw std::runtime_error("offline");
            co_return 7;
        });
        Container c;
        auto sub = c.listen(p, [](const AsyncValue<int> &) {});
        QTRY_VERIFY(c.read(p).kind() == AsyncValue<int>::Kind::Data);
        fail = true;
        c.invalidate(p);
        QTRY_VERIFY(c.read(p).hasError());
        QCOMPARE(*c.read(p).valueOrNull(), 7);
    }

    void familiesAreIndependentPerKey()
    {
        QStringList fetched;
        const Family<FutureProvider<QString>> channels(QStringLiteral("channelsProvider"), [&](const QString &key) {
            return std::make_unique<FutureProvider<QString>>(QStringLiteral("channelsProvider"),
                                                             [&, key](Ref &) -> QCoro::Task<QString> {
                                                                 fetched << key;
                                                                 co_return key;
                                                             });
        });
        Container c;
        auto a = c.listen(channels(QStringLiteral("a")), [](const AsyncValue<QString> &) {});
        auto b = c.listen(channels(QStringLiteral("b")), [](const AsyncValue<QString> &) {});
        QCOMPARE(&channels(QStringLiteral("a")), &channels(QStringLiteral("a")));
        c.invalidate(channels(QStringLiteral("a")));
        QCOMPARE(fetched, (QStringList{"a", "b", "a"}));
    }

    void streamPublishesLatestEvent()
    {
        QObject source;
        const StreamProvider<int> events(QStringLiteral("events"), [&](Ref &ref, StreamSink<int> sink) {
            auto connection = QObject::connect(&source, &QObject::objectNameChanged, &source,
                                               [sink](const QString &n) { sink.add(n.toInt()); });
            ref.onDispose([connection] { QObject::disconnect(connection); });
        });
        Container c;
        QList<int> seen;
        auto sub = c.listen(events, [&](const AsyncValue<int> &v) {
            if (!v.isLoading())
                seen << *v.valueOrNull();
        });
        QVERIFY(c.read(events).isLoading());
        source.setObjectName(QStringLiteral("3"));
        source.setObjectName(QStringLiteral("4"));
        QCOMPARE(seen, (QList<int>{3, 4}));
        c.dispose();
        source.setObjectName(QStringLiteral("5")); // disconnected by the disposal hook
        QCOMPARE(seen, (QList<int>{3, 4}));
    }

    void overridesReplaceTheDefinition()
    {
        const Provider<QString> config(QStringLiteral("configProvider"), [](Ref &) { return QStringLiteral("build"); });
        const Provider<QString> derived(QStringLiteral("derived"),
                                        [&](Ref &ref) { return ref.watch(config) + QStringLiteral("!"); });
        Container c({config.overrideWithValue(QStringLiteral("override"))});
        QCOMPARE(c.read(derived), QStringLiteral("override!"));
    }

    void listenerWithContextEndsWithIt()
    {
        const StateProvider<int> s(QStringLiteral("s"), [](Ref &) { return 0; });
        Container c;
        int calls = 0;
        {
            QObject context;
            c.listen(s, &context, [&](int) { ++calls; });
            c.set(s, 1);
        }
        c.set(s, 2);
        QCOMPARE(calls, 1);
    }
};

VELMORA_TEST(TestProviderContainer)
#include "test_provider_container.moc"
