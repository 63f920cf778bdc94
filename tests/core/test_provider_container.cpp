/*
 * Exercises the provider Container: lazy creation per container, watch versus read dependencies,
 * listeners and their cancellation, notifier, future and stream providers, families, overrides,
 * cycle detection, release of unobserved family members and cancellation tokens. Providers are
 * declared as standalone objects, while the Container builds and holds their values; each test
 * drives it through read, listen, set, invalidate and dispose and checks the resulting values,
 * listener calls, build and dispose counts and element counts. sleepMs gives future providers a
 * real suspension on a single-shot timer, so their order of completion can be arranged, and such
 * tests wait with QTRY or qWait.
 */
#include "core/provider_container.h"
#include "test_registry.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

using namespace velmora;

namespace {

// Resumes on the event loop once the single-shot timer fires after ms milliseconds.
QCoro::Task<> sleepMs(int ms)
{
    QTimer t;
    t.setSingleShot(true);
    t.start(ms);
    co_await t;
}

// A notifier whose state starts at 0; setTo lets a test set an unchanged value and check that it
// is not published.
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
        // Nothing is built before the first read, the second read reuses the value, and another
        // container builds its own.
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
            // Registered on each build, so the count tells how many builds were thrown away or
            // disposed.
            ref.onDispose([&] { ++disposed; });
            return ref.watch(source) * 2;
        });
        Container c;
        QList<int> seen;
        auto sub = c.listen(doubled, [&](int v) { seen << v; });
        QCOMPARE(c.read(doubled), 2);
        // Changing the watched source disposes the old build and recomputes 5 * 2 = 10 for the
        // listener.
        c.set(source, 5);
        QCOMPARE(disposed, 1);
        QCOMPARE(seen, QList<int>{10});
        c.set(source, 5); // no real change: nobody is told
        QCOMPARE(seen, QList<int>{10});
        sub.cancel();
        c.set(source, 6); // unobserved now: recomputed lazily at the next read
        QCOMPARE(seen, QList<int>{10});
        // Recomputed on this read: 6 * 2 = 12.
        QCOMPARE(c.read(doubled), 12);
        c.dispose();
        // Three builds were made (initial, after 5, after 6), and by the end each one's hook has
        // run.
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
        // ref.read takes the value without a dependency, so changing the source neither rebuilds
        // the reader nor changes its value of 1.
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
        // After the increment the state is already 1, so this set publishes nothing and the
        // listener sees only 1 and 2.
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
            // Computation 1 sleeps 10 ms, 2 sleeps 80 ms and 3 sleeps 20 ms; each returns its
            // number times 100.
            co_await sleepMs(n == 1 ? 10 : n == 2 ? 80 : 20);
            co_return n * 100;
        });
        Container c;
        QList<AsyncValue<int>> seen;
        auto sub = c.listen(slow, [&](const AsyncValue<int> &v) { seen << v; });
        // Right after listen the computation is still suspended in its sleep.
        QVERIFY(c.read(slow).isLoading());
        QTRY_VERIFY(c.read(slow).hasValue() && !c.read(slow).isLoading());
        QCOMPARE(*c.read(slow).valueOrNull(), 100);

        c.invalidate(slow); // computation 2 (slow)
        QVERIFY(c.read(slow).isLoading());
        QCOMPARE(*c.read(slow).valueOrNull(), 100); // previous data carried
        c.invalidate(slow); // computation 3 (faster) supersedes 2
        // Computation 3 ends at about 20 ms with 300, well before computation 2's 80 ms.
        QTRY_COMPARE(c.read(slow).kind(), AsyncValue<int>::Kind::Data);
        QCOMPARE(*c.read(slow).valueOrNull(), 300);
        // The wait runs past computation 2's 80 ms, whose result of 200 must not replace 300.
        QTest::qWait(120); // computation 2 finishes late and must be ignored
        QCOMPARE(*c.read(slow).valueOrNull(), 300);
    }

    void futureErrorKeepsPreviousData()
    {
        bool fail = false;
        const FutureProvider<int> p(QStringLiteral("p"), [&](Ref &) -> QCoro::Task<int> {
            co_await sleepMs(1);
            // The flag is read after the sleep, so setting it before invalidate affects the rerun.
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
        // The error state still carries the last good value, 7.
        QCOMPARE(*c.read(p).valueOrNull(), 7);
    }

    void familiesAreIndependentPerKey()
    {
        QStringList fetched;
        // Every member shares one name; only the captured key tells them apart.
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
        // The same key gives back the same provider object, compared by address.
        QCOMPARE(&channels(QStringLiteral("a")), &channels(QStringLiteral("a")));
        c.invalidate(channels(QStringLiteral("a")));
        // The bodies never suspend, so keys are recorded during listen and invalidate with no
        // event-loop turn: a and b when first listened to, then a again, while b is not refetched.
        QCOMPARE(fetched, (QStringList{"a", "b", "a"}));
    }

    void streamPublishesLatestEvent()
    {
        QObject source;
        // Each name change is pushed into the sink, and the disposal hook cuts the connection.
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
        // A stream is loading until its first event.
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
        // The override is given to the container and replaces config's builder, and derived sees
        // it through watch.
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
            // The listener lives only as long as context, which is destroyed at the end of this
            // block, so setting 2 calls nothing.
            c.listen(s, &context, [&](int) { ++calls; });
            c.set(s, 1);
        }
        c.set(s, 2);
        QCOMPARE(calls, 1);
    }

    // A value that needs itself has none to give: the read fails with the name
    // of a provider on the loop instead of dereferencing an empty value.
    void aCycleIsANamedError()
    {
        const Provider<int> *bRef = nullptr;
        const Provider<int> a(QStringLiteral("aProvider"), [&](Ref &ref) { return ref.watch(*bRef) + 1; });
        const Provider<int> b(QStringLiteral("bProvider"), [&](Ref &ref) { return ref.watch(a) + 1; });
        // bRef is filled only after b exists; the builders run on read, so a reaches b through it.
        bRef = &b;
        Container c;
        try {
            (void)c.read(a);
            QFAIL("a cycle was read");
        } catch (const ProviderCycle &e) {
            // The error names aProvider, the provider on the loop where this read began.
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("cycle through aProvider"));
        }
        // Nothing half-built is left behind: the next read fails the same way.
        QVERIFY_THROWS_EXCEPTION(ProviderCycle, (void)c.read(b));
    }

    // Per-key values (a channel's messages, a community's members) go when the
    // last screen showing them goes, with their disposal hooks, and come back
    // fresh when shown again; the family forgets the key too.
    void familyMembersAreReleasedWhenNothingObservesThem()
    {
        int built = 0;
        int disposed = 0;
        const Family<Provider<QString>> perChannel(QStringLiteral("perChannel"), [&](const QString &key) {
            return std::make_unique<Provider<QString>>(QStringLiteral("perChannel"), [&, key](Ref &ref) {
                ++built;
                ref.onDispose([&] { ++disposed; });
                return key;
            });
        });
        Container c;
        {
            auto a = c.listen(perChannel(QStringLiteral("a")), [](const QString &) {});
            auto b = c.listen(perChannel(QStringLiteral("b")), [](const QString &) {});
            // The family holds one member per key listened to.
            QCOMPARE(perChannel.size(), std::size_t(2));
        }
        QCOMPARE(disposed, 0); // released at the next turn, not in the middle of a change
        // The release is deferred, so the check waits for both hooks.
        QTRY_COMPARE(disposed, 2);
        QCOMPARE(c.elementCount(), std::size_t(0));
        QCOMPARE(perChannel.size(), std::size_t(0));

        // Unsubscribed and subscribed again within one turn (a view rebuilt in place): kept.
        auto again = c.listen(perChannel(QStringLiteral("a")), [](const QString &) {});
        // Reading a again builds a fresh element: a third build.
        QCOMPARE(built, 3);
        again.cancel();
        // Cancelling and listening again within one turn keeps the element: no rebuild and no
        // dispose after the wait.
        again = c.listen(perChannel(QStringLiteral("a")), [](const QString &) {});
        QTest::qWait(20);
        QCOMPARE(built, 3);
        QCOMPARE(disposed, 2);
        QCOMPARE(perChannel.size(), std::size_t(1));
    }

    // A released member no longer keeps what it watched alive either.
    void releaseCascadesToWatchedMembers()
    {
        const Family<Provider<int>> base(QStringLiteral("base"), [](const QString &key) {
            // A base member's value is its key's length, so "abc" gives 3 and derived gives 6.
            return std::make_unique<Provider<int>>(QStringLiteral("base"), [key](Ref &) { return key.size(); });
        });
        const Family<Provider<int>> derived(QStringLiteral("derived"), [&](const QString &key) {
            return std::make_unique<Provider<int>>(QStringLiteral("derived"),
                                                   [&, key](Ref &ref) { return ref.watch(base(key)) * 2; });
        });
        Container c;
        {
            auto sub = c.listen(derived(QStringLiteral("abc")), [](int) {});
            QCOMPARE(c.read(derived(QStringLiteral("abc"))), 6);
            // Two elements: the derived member and the base member it watches.
            QCOMPARE(c.elementCount(), std::size_t(2));
        }
        // Ending the only subscription releases derived and then base, which nothing watches any
        // more, and both families forget the key.
        QTRY_COMPARE(c.elementCount(), std::size_t(0));
        QCOMPARE(base.size(), std::size_t(0));
        QCOMPARE(derived.size(), std::size_t(0));
    }

    // Listeners tied to a context object are forgotten with it, not kept forever.
    void contextSubscriptionsArePruned()
    {
        const StateProvider<int> s(QStringLiteral("s"), [](Ref &) { return 0; });
        Container c;
        // Each context dies at the end of its iteration, leaving 100 dead context subscriptions.
        for (int i = 0; i < 100; ++i) {
            QObject context;
            c.listen(s, &context, [](int) {});
        }
        int calls = 0;
        QObject kept;
        c.listen(s, &kept, [&](int) { ++calls; });
        c.set(s, 1);
        QCOMPARE(calls, 1);
        // Only the live context's subscription remains counted, so dead ones are removed, not just
        // skipped.
        QCOMPARE(c.contextSubscriptionCount(), std::size_t(1));
    }

    // A source that keeps calling its sink after the stream was dropped (its
    // unsubscription forgotten) reaches nothing.
    void aStreamSinkOutlivingItsElementIsHarmless()
    {
        std::optional<StreamSink<int>> leaked;
        const Family<StreamProvider<int>> events(QStringLiteral("events"), [&](const QString &) {
            return std::make_unique<StreamProvider<int>>(QStringLiteral("events"),
                                                         [&](Ref &, StreamSink<int> sink) { leaked = sink; });
        });
        Container c;
        {
            auto sub = c.listen(events(QStringLiteral("k")), [](const AsyncValue<int> &) {});
            leaked->add(1);
            QCOMPARE(*c.read(events(QStringLiteral("k"))).valueOrNull(), 1);
        }
        QTRY_COMPARE(c.elementCount(), std::size_t(0));
        // Calls after the element is released and after the container is disposed must do nothing.
        leaked->add(2); // the element is gone; must not be touched
        c.dispose();
        leaked->add(3);
    }

    // A service value that listens to other elements (the live-update
    // applier does) is destroyed with the container after those elements may
    // already be gone; its subscriptions must then reach nothing.
    void valuesHoldingSubscriptionsAreDisposedSafely()
    {
        // Several rounds repeat the destruction with fresh sources and a fresh container.
        for (int round = 0; round < 8; ++round) {
            std::vector<std::unique_ptr<StateProvider<int>>> sources;
            for (int i = 0; i < 6; ++i)
                sources.push_back(std::make_unique<StateProvider<int>>(QStringLiteral("s%1").arg(i),
                                                                       [](Ref &) { return 0; }));
            Container *owner = nullptr;
            // The service value keeps subscriptions to six other elements, made through owner,
            // which is set before listen first builds it.
            const Provider<std::shared_ptr<std::vector<Subscription>>> service(
                QStringLiteral("service"), [&](Ref &) {
                    auto subs = std::make_shared<std::vector<Subscription>>();
                    for (const auto &source : sources)
                        subs->push_back(owner->listen(*source, [](int) {}));
                    return subs;
                });
            auto c = std::make_unique<Container>();
            owner = c.get();
            auto keep = c->listen(service, [](const auto &) {});
            // Seven elements: the service and the six sources it listens to.
            QCOMPARE(c->elementCount(), std::size_t(7));
            c.reset(); // must not touch freed elements (caught by the sanitizer run and valgrind)
        }
    }

    // A computation that is superseded (recomputed or disposed) has its token
    // cancelled; the next one gets a fresh token.
    void theRunningComputationIsCancelledWhenSuperseded()
    {
        QList<CancelToken> tokens;
        const FutureProvider<int> p(QStringLiteral("p"), [&](Ref &ref) -> QCoro::Task<int> {
            // Each computation's token is recorded so later steps can check which ones are
            // cancelled.
            tokens.append(ref.cancelToken());
            // Requests made before the first suspension adopt it on their own.
            const std::optional<CancelToken> ambient = CancelToken::ambient();
            // Before its first suspension the computation must see its own token as the ambient
            // one, compared by notifier.
            if (!ambient || ambient->notifier() != tokens.last().notifier())
                throw std::logic_error("no ambient token while computing");
            co_await sleepMs(50);
            co_return 1;
        });
        Container c;
        auto sub = c.listen(p, [](const AsyncValue<int> &) {});
        // Outside a computation there is no ambient token.
        QVERIFY(!CancelToken::ambient()); // only while computing
        // Invalidating starts computation 2 at once, giving two tokens, and cancels the first.
        c.invalidate(p);
        QCOMPARE(tokens.size(), 2);
        QVERIFY(tokens[0].isCancelled());
        QVERIFY(!tokens[1].isCancelled());
        c.dispose();
        // Disposing the container cancels the computation still running.
        QVERIFY(tokens[1].isCancelled());
    }
};

VELMORA_TEST(TestProviderContainer)
#include "test_provider_container.moc"
