/*
 * Tests the app state held in a provider container, without a window. It covers which root screen
 * each session state picks, a refused configuration that never creates the session, and how the
 * selected channel object is derived from the selection and two channel lists in every loading
 * state. It also covers independent family members, a sign-out racing a stored-session restore,
 * request cancellation when a list is recomputed, and presence notifications. ListStub stands in
 * for a list provider's computation, and prepare drives a container until that list is in the
 * state the stub names.
 */
#include "providers/config_providers.h"
#include "providers/session_providers.h"
#include "providers/list_providers.h"
#include "await_task.h"
#include "fake_credential_store.h"
#include "fake_http_server.h"
#include "features/root/fatal_config_error.h"
#include "features/root/root_router.h"
#include "test_registry.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTimer>

using namespace velmora;
using namespace velmora::test;


namespace {

// The name repeats the id. community_id is set only when one is given; "dm1" and "dm2" are built
// without it.
Channel channel(const QString &id, const QString &communityId = {})
{
    QJsonObject json{{"id", id}, {"name", id}};
    if (!communityId.isEmpty())
        json.insert("community_id", communityId);
    return Channel::fromJson(json);
}

User user(const QString &id, const QString &name = QStringLiteral("Ada"))
{
    return User::fromJson(QJsonObject{{"id", id}, {"username", id}, {"display_name", name}});
}

// A list as a future provider can hold it.
enum class ListState { Data, Loading, LoadingWithPrevious, Error, ErrorWithPrevious };

// A stand-in for a list provider's computation: the first run answers with
// data (or fails, or never answers); the second, after an invalidation, is
// how a list comes to carry earlier data while loading or failing again.
struct ListStub {
    // runs is incremented before each run, so the first computation sees n == 1.
    ListState state;
    QList<Channel> channels;
    int runs = 0;

    FutureProvider<QList<Channel>>::Create create()
    {
        // The lambda captures this, so the stub must outlive every container that uses it. The
        // tests declare the stubs before the container.
        return [this](Ref &) { return run(++runs); };
    }
    [[nodiscard]] bool needsSecondRun() const
    {
        return state == ListState::LoadingWithPrevious || state == ListState::ErrorWithPrevious;
    }
    QCoro::Task<QList<Channel>> run(int n)
    {
        const bool first = n == 1;
        // Which run hangs depends on the state. With Loading, the first run waits forever. With
        // LoadingWithPrevious, the first run returns the channels and the second waits.
        const bool hang = (state == ListState::Loading && first) || (state == ListState::LoadingWithPrevious && !first);
        const bool fail = (state == ListState::Error && first) || (state == ListState::ErrorWithPrevious && !first);
        // The list is copied before any suspension, so the answer is the stub's channels as they
        // stood when the run started.
        const QList<Channel> result = channels;
        if (hang) {
            // A one-hour single-shot timer that the run awaits. The tests end long before it
            // fires, so the run stays pending.
            QTimer never;
            never.setSingleShot(true);
            never.start(3600 * 1000);
            co_await never;
        }
        if (fail)
            throw std::runtime_error("offline");
        co_return result;
    }
};

// Brings a list provider into the state the stub describes.
bool prepare(Container &c, const FutureProvider<QList<Channel>> &list, ListStub &stub)
{
    const auto kindNow = [&] { return c.read(list).kind(); };
    // The WithPrevious states first wait for the first run's data, then invalidate to start the
    // second run.
    if (stub.needsSecondRun()) {
        if (!QTest::qWaitFor([&] { return kindNow() == AsyncValue<QList<Channel>>::Kind::Data; }))
            return false;
        c.invalidate(list);
    }
    // Data maps to Data, both error states map to Error, and both loading states map to Loading.
    const auto expected = stub.state == ListState::Data ? AsyncValue<QList<Channel>>::Kind::Data
        : (stub.state == ListState::Error || stub.state == ListState::ErrorWithPrevious)
        ? AsyncValue<QList<Channel>>::Kind::Error
        : AsyncValue<QList<Channel>>::Kind::Loading;
    // Also checks for a carried value. ErrorWithPrevious must be Error with a value, while plain
    // Error must have none.
    return QTest::qWaitFor([&] { return kindNow() == expected; }) && c.read(list).hasValue() == (stub.needsSecondRun() || stub.state == ListState::Data);
}

} // namespace

// Registers ListState so it can be a QTest data column.
Q_DECLARE_METATYPE(ListState)

class TestAppState : public QObject {
    Q_OBJECT
private slots:
    void routerDecisionTable_data()
    {
        QTest::addColumn<int>("form"); // 0 loading, 1 data, 2 error
        QTest::addColumn<int>("carried"); // -1 nothing, 0 none, 1 a user
        QTest::addColumn<RootRouter::Screen>("screen");
        QTest::newRow("restoring") << 0 << -1 << RootRouter::Screen::Splash;
        QTest::newRow("signing in (carries none)") << 0 << 0 << RootRouter::Screen::SignIn;
        // A user being refreshed keeps the shell instead of falling back to the splash.
        QTest::newRow("refreshing a present user") << 0 << 1 << RootRouter::Screen::Shell;
        QTest::newRow("no user") << 1 << 0 << RootRouter::Screen::SignIn;
        QTest::newRow("user") << 1 << 1 << RootRouter::Screen::Shell;
        QTest::newRow("failed") << 2 << -1 << RootRouter::Screen::SignIn;
    }
    void routerDecisionTable()
    {
        QFETCH(int, form);
        QFETCH(int, carried);
        QFETCH(RootRouter::Screen, screen);
        // Three cases. With the outer optional empty, nothing is carried. With it holding nullopt,
        // "no user" is carried. With it holding a user, that user is carried.
        std::optional<std::optional<User>> value;
        if (carried == 0)
            value.emplace(std::nullopt);
        else if (carried == 1)
            value.emplace(user("u1"));
        // Every form-1 row carries 0 or 1, so dereferencing value is valid there. The error form
        // ignores the carried value.
        SessionUser state = form == 0 ? SessionUser::loading(value)
            : form == 1               ? SessionUser::data(*value)
                                      : SessionUser::error(std::make_exception_ptr(std::runtime_error("x")));
        QCOMPARE(RootRouter::screenFor(state), screen);
    }

    // A refused build decides on its configuration alone: the session is
    // never created, so a stored refresh token is never used.
    void refusedBuildNeverObservesTheSession()
    {
        auto fake = std::make_shared<FakeCredentialStore>();
        fake->entries.insert("velmora.refresh_token", "stored-by-an-earlier-install");
        // A plain-http address at a remote host with false must stop at the configuration error.
        // currentUserProvider is never created, and the store is never read.
        Container c({configProvider.overrideWithValue(AppConfig(QStringLiteral("http://chat.example.com"), false)),
                     credentialStoreProvider.overrideWithValue(fake)});
        RootRouter router;
        router.attach(c);
        QCOMPARE(router.screen(), RootRouter::Screen::FatalConfigError);
        FatalConfigErrorState refusal;
        refusal.attach(c);
        QCOMPARE(refusal.title(), QStringLiteral("Insecure server address"));
        QVERIFY(!c.exists(currentUserProvider));
        QCOMPARE(fake->reads, 0);
    }

    // Without a stored session the router goes from the splash to sign-in.
    void routerFollowsTheSessionUser()
    {
        auto fake = std::make_shared<FakeCredentialStore>();
        fake->delayMs = 30; // the restore really waits for the store
        Container c({configProvider.overrideWithValue(AppConfig(QStringLiteral("http://127.0.0.1:9"), true)),
                     credentialStoreProvider.overrideWithValue(fake)});
        RootRouter router;
        // The spy is attached before attach(), so changes from attaching are recorded too.
        QSignalSpy changes(&router, &RootRouter::changed);
        router.attach(c);
        QCOMPARE(router.screen(), RootRouter::Screen::Splash);
        QTRY_COMPARE(router.screen(), RootRouter::Screen::SignIn);
        QVERIFY(c.exists(currentUserProvider));
    }

    void selectedChannelObject_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("community"); // empty: none selected
        QTest::addColumn<ListState>("dmState");
        QTest::addColumn<ListState>("channelsState");
        QTest::addColumn<bool>("dmOpen");
        QTest::addColumn<QString>("expected"); // empty: none
        using S = ListState;
        // In these rows a direct channel is found whether or not DMs are open. A community channel
        // needs c1 selected and c1's channels to carry data, and a failed DM list does not hide
        // t1.
        QTest::newRow("nothing selected") << "" << "c1" << S::Data << S::Data << false << "";
        QTest::newRow("direct channel, community mode") << "dm1" << "c1" << S::Data << S::Data << false << "dm1";
        QTest::newRow("direct channel, no community") << "dm1" << "" << S::Data << S::Data << true << "dm1";
        QTest::newRow("community channel") << "t1" << "c1" << S::Data << S::Data << false << "t1";
        QTest::newRow("dm list failed") << "t1" << "c1" << S::Error << S::Data << false << "t1";
        // While the DM list first loads there is no object, even with DMs open. A reload that
        // still carries earlier data finds dm1.
        QTest::newRow("dm list loading") << "dm1" << "c1" << S::Loading << S::Data << true << "";
        QTest::newRow("dm list reloading keeps data") << "dm1" << "c1" << S::LoadingWithPrevious << S::Data << true
                                                      << "dm1";
        QTest::newRow("channels loading") << "t1" << "c1" << S::Data << S::Loading << false << "";
        QTest::newRow("channels reloading keeps data") << "t1" << "c1" << S::Data << S::LoadingWithPrevious << false
                                                       << "t1";
        QTest::newRow("channels failed") << "t1" << "c1" << S::Data << S::Error << false << "";
        QTest::newRow("no community selected") << "t1" << "" << S::Data << S::Data << false << "";
        QTest::newRow("unknown id") << "zz" << "c1" << S::Data << S::Data << false << "";
    }
    void selectedChannelObject()
    {
        QFETCH(QString, selected);
        QFETCH(QString, community);
        QFETCH(ListState, dmState);
        QFETCH(ListState, channelsState);
        QFETCH(bool, dmOpen);
        QFETCH(QString, expected);

        // The lists are stand-ins whose state the test sets: the rules under
        // test are about what the selection does with each state.
        ListStub dms{dmState, {channel("dm1"), channel("dm2")}};
        ListStub channels{channelsState, {channel("t1", "c1"), channel("v1", "c1")}};
        const auto &communityChannels = channelsProvider(QStringLiteral("c1"));
        Container c({directMessagesProvider.overrideWith(dms.create()),
                     communityChannels.overrideWith(channels.create())});
        // The listeners do nothing themselves. They are held until the end of the test.
        auto dmSub = c.listen(directMessagesProvider, [](const AsyncValue<QList<Channel>> &) {});
        auto channelSub = c.listen(communityChannels, [](const AsyncValue<QList<Channel>> &) {});
        QVERIFY(prepare(c, directMessagesProvider, dms));
        QVERIFY(prepare(c, communityChannels, channels));

        // Empty strings in the table mean no selection. The object is read synchronously once the
        // lists are prepared.
        c.set(selectedChannelProvider, selected.isEmpty() ? std::nullopt : std::optional<QString>(selected));
        c.set(selectedCommunityProvider, community.isEmpty() ? std::nullopt : std::optional<QString>(community));
        c.set(directMessagesOpenProvider, dmOpen);
        const std::optional<Channel> result = c.read(selectedChannelObjectProvider);
        QCOMPARE(result ? result->id() : QString(), expected);
    }

    // The object follows the selection and the lists as they change.
    void selectedChannelObjectFollowsChanges()
    {
        ListStub dms{ListState::Data, {channel("dm1")}};
        ListStub channels{ListState::Data, {channel("t1", "c1")}};
        const auto &communityChannels = channelsProvider(QStringLiteral("c1"));
        Container c({directMessagesProvider.overrideWith(dms.create()),
                     communityChannels.overrideWith(channels.create())});
        // Each notification is recorded as the channel id, or "-" when there is no object.
        QList<QString> seen;
        auto sub = c.listen(selectedChannelObjectProvider,
                            [&](const std::optional<Channel> &ch) { seen << (ch ? ch->id() : QStringLiteral("-")); });
        c.set(selectedCommunityProvider, std::optional<QString>(QStringLiteral("c1")));
        c.set(selectedChannelProvider, std::optional<QString>(QStringLiteral("t1")));
        // QTRY because the stub lists answer asynchronously after the selection is set.
        QTRY_COMPARE(c.read(selectedChannelObjectProvider) ? c.read(selectedChannelObjectProvider)->id() : QString(),
                     QStringLiteral("t1"));
        c.set(selectedChannelProvider, std::optional<QString>(QStringLiteral("dm1")));
        QTRY_COMPARE(c.read(selectedChannelObjectProvider) ? c.read(selectedChannelObjectProvider)->id() : QString(),
                     QStringLiteral("dm1"));
        c.set(selectedChannelProvider, std::nullopt);
        // Clearing the selection empties the object at once, without waiting, and the last
        // notification is "-".
        QVERIFY(!c.read(selectedChannelObjectProvider));
        QVERIFY(seen.contains("t1") && seen.contains("dm1"));
        QCOMPARE(seen.last(), QStringLiteral("-"));
    }

    // Invalidating one community's channels refetches that community only.
    void familiesAreIndependent()
    {
        ListStub a{ListState::Data, {channel("a1", "ca")}};
        ListStub b{ListState::Data, {channel("b1", "cb")}};
        const auto &channelsA = channelsProvider(QStringLiteral("ca"));
        const auto &channelsB = channelsProvider(QStringLiteral("cb"));
        Container c({channelsA.overrideWith(a.create()), channelsB.overrideWith(b.create())});
        auto subA = c.listen(channelsA, [](const AsyncValue<QList<Channel>> &) {});
        auto subB = c.listen(channelsB, [](const AsyncValue<QList<Channel>> &) {});
        c.invalidate(channelsA);
        // Only ca's computation reruns. cb's has still run once, and the two ids give different
        // provider objects.
        QTRY_COMPARE(a.runs, 2);
        QCOMPARE(b.runs, 1);
        QVERIFY(&channelsProvider(QStringLiteral("ca")) != &channelsProvider(QStringLiteral("cb")));
    }

    // Signing out while the stored session is still being restored wins: the
    // restore's late answer neither signs the user back in nor writes anything.
    void signOutDuringTheRestoreStaysSignedOut()
    {
        // /me answers 400 ms late. The refresh call swaps r1 for r2.
        const QByteArray me = R"({"id": "u1", "username": "ada", "display_name": "Ada", "is_admin": false,
                                  "created_at": "2026-01-01T00:00:00Z"})";
        FakeHttpServer server([&](const RecordedRequest &r) -> CannedReply {
            if (r.target.endsWith("/auth/refresh"))
                return {200, R"({"access_token": "a", "refresh_token": "r2"})"};
            if (r.target.endsWith("/me"))
                return {.status = 200, .body = me, .delayMs = 400};
            return {204};
        });
        auto store = std::make_shared<FakeCredentialStore>();
        store->entries.insert(QStringLiteral("velmora.refresh_token"), QStringLiteral("r1"));
        Container c({configProvider.overrideWithValue(AppConfig(server.origin(), true)),
                     credentialStoreProvider.overrideWith([store](Ref &) -> std::shared_ptr<CredentialStore> { return store; })});
        auto &session = c.notifier(currentUserProvider);
        // Waits until /me has been requested, so the sign-out lands while the restore is still in
        // flight.
        QTRY_VERIFY(std::any_of(server.requests().begin(), server.requests().end(),
                                [](const RecordedRequest &r) { return r.target.endsWith("/me"); }));
        velmora::test::await(session.signOut());
        // Writes are counted after the sign-out. The 700 ms wait outlasts the 400 ms delay, so the
        // restore's answer has arrived when the checks run.
        const int writesAfterSignOut = store->writes;
        QTest::qWait(700); // the restore's answer arrives now
        const SessionUser &state = c.read(currentUserProvider);
        // Signed out means Data whose inner optional is empty. Neither the user nor the refresh
        // token may be stored again.
        QVERIFY(state.kind() == SessionUser::Kind::Data);
        QVERIFY(!state.value()->has_value());
        QVERIFY(!store->entries.contains(QStringLiteral("velmora.user")));
        QVERIFY(!store->entries.contains(QStringLiteral("velmora.refresh_token")));
        QCOMPARE(store->writes, writesAfterSignOut);
    }

    // A list recomputed while its request runs aborts that request at once
    // (it would otherwise run to its time-out for nothing).
    void aRecomputedListAbortsItsRequest()
    {
        // Every request gets the same canned reply.
        FakeHttpServer server([](const RecordedRequest &) { return CannedReply{200, {}, "application/json", true}; });
        QList<TransportFailureKind> failures;
        // The computation records the kind of any transport failure and returns 0 either way.
        const FutureProvider<int> list(QStringLiteral("list"), [&](Ref &ref) -> QCoro::Task<int> {
            std::shared_ptr<ApiClient> api = ref.read(apiClientProvider);
            try {
                co_await api->listCommunities();
            } catch (const TransportFailure &e) {
                failures << e.kind();
            }
            co_return 0;
        });
        Container c({configProvider.overrideWithValue(AppConfig(server.origin(), true)),
                     credentialStoreProvider.overrideWithValue(
                         std::shared_ptr<CredentialStore>(std::make_shared<FakeCredentialStore>()))});
        auto sub = c.listen(list, [](const AsyncValue<int> &) {});
        // Once the one request has reached the server, invalidating the list must end it as
        // cancelled within 2 s.
        QTRY_COMPARE(server.requests().size(), 1);
        QElapsedTimer clock;
        clock.start();
        c.invalidate(list);
        QTRY_COMPARE(failures.size(), 1);
        QCOMPARE(failures[0], TransportFailureKind::cancelled);
        QVERIFY(clock.elapsed() < 2000);
    }

    void presenceMap()
    {
        Container c;
        QList<QHash<QString, bool>> seen;
        auto sub = c.listen(presenceProvider, [&](const QHash<QString, bool> &v) { seen << v; });
        auto &presence = c.notifier(presenceProvider);
        // Five calls give three notifications: adding u1, adding u2, and the reset to an empty
        // map. The empty id and the repeated value notify nothing.
        presence.set(QStringLiteral("u1"), true);
        presence.set(QString(), true); // ignored
        presence.set(QStringLiteral("u1"), true); // no change
        presence.set(QStringLiteral("u2"), false);
        presence.reset();
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen[0], (QHash<QString, bool>{{"u1", true}}));
        QCOMPARE(seen[1], (QHash<QString, bool>{{"u1", true}, {"u2", false}}));
        QVERIFY(seen[2].isEmpty());
    }

};

VELMORA_TEST(TestAppState)
#include "test_app_state.moc"
