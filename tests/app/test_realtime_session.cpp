// The application's realtime wiring against the real dev server: the session
// connects and disconnects the realtime client, the providers publish its
// events and states, and the application's live-update service keeps the
// cached lists current.

#include "providers/config_providers.h"
#include "providers/live_updates.h"
#include "providers/session_providers.h"
#include "providers/list_providers.h"
#include "providers/realtime_providers.h"
#include "await_task.h"
#include "dev_server_fixture.h"
#include "fake_credential_store.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

using namespace velmora;
using velmora::test::await;
using velmora::test::DevServerFixture;
using velmora::test::FakeCredentialStore;

namespace {

constexpr int kWaitMs = 15000;

// One running application state signed in as one user, recording what the
// realtime providers publish. Events reach the lists through the
// application's own live-update service, kept running as the root screen does.
struct AppSession {
    Container container;
    QList<RealtimeEvent> events;
    QList<RealtimeConnectionState> states;
    Subscription eventsSubscription;
    Subscription statesSubscription;
    Subscription liveUpdates;

    explicit AppSession(const QUrl &origin)
        : container({configProvider.overrideWithValue(AppConfig(origin.toString(), true)),
                     credentialStoreProvider.overrideWithValue(
                         std::shared_ptr<CredentialStore>(std::make_shared<FakeCredentialStore>()))})
    {
        eventsSubscription = container.listen(realtimeEventsProvider, [this](const AsyncValue<RealtimeEvent> &e) {
            if (const RealtimeEvent *event = e.valueOrNull())
                events.append(*event);
        });
        liveUpdates = container.listen(liveUpdatesProvider, [](const auto &) {});
        statesSubscription =
            container.listen(realtimeStateProvider, [this](const AsyncValue<RealtimeConnectionState> &s) {
                if (const RealtimeConnectionState *state = s.valueOrNull())
                    states.append(*state);
            });
    }
    ~AppSession() { container.dispose(); }

    RealtimeClient &realtime() { return *container.read(realtimeClientProvider); }
    ApiClient &api() { return *container.read(apiClientProvider); }

    bool signIn(const QString &username, const QString &password)
    {
        auto &session = container.notifier(currentUserProvider);
        // Let the (empty) restore finish first, as the sign-in screen does.
        if (!QTest::qWaitFor([&] { return !session.state().isLoading(); }, kWaitMs))
            return false;
        await(session.signIn(username, password));
        return true;
    }
    bool connected()
    {
        return QTest::qWaitFor([this] { return realtime().state() == RealtimeConnectionState::connected; },
                               kWaitMs);
    }
    // The next event of this type after `from` events.
    std::optional<RealtimeEvent> waitFor(RealtimeEventType type, qsizetype from,
                                         const std::function<bool(const RealtimeEvent &)> &match = {})
    {
        std::optional<RealtimeEvent> found;
        (void)QTest::qWaitFor(
            [&] {
                for (qsizetype i = from; i < events.size(); ++i)
                    if (events[i].type() == type && (!match || match(events[i]))) {
                        found = events[i];
                        return true;
                    }
                return false;
            },
            kWaitMs);
        return found;
    }
    std::optional<bool> presenceOf(const QString &userId)
    {
        const auto &map = container.read(presenceProvider);
        return map.contains(userId) ? std::optional<bool>(map.value(userId)) : std::nullopt;
    }
};

} // namespace

class TestRealtimeSession : public QObject {
    Q_OBJECT

    DevServerFixture m_server;

private slots:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }

    // Two people signed in to the server: what one does, the other's
    // application hears, and its lists follow.
    void twoSignedInUsersSeeEachOthersActions()
    {
        const DevServerFixture::Account bobAccount = m_server.registerUser(QStringLiteral("bob"));
        const QString community = m_server.communityId();

        AppSession bob(m_server.origin());
        QCOMPARE(bob.container.read(realtimeStateProvider).value(), RealtimeConnectionState::disconnected);
        QVERIFY(bob.signIn(bobAccount.username, bobAccount.password));
        QVERIFY(bob.connected());
        QVERIFY(bob.waitFor(RealtimeEventType::hello, 0));
        QCOMPARE(bob.states.first(), RealtimeConnectionState::connecting);
        QCOMPARE(bob.states.last(), RealtimeConnectionState::connected);
        bob.realtime().subscribe(community);
        // The shell keeps these on screen; an invalidation refetches them at once.
        const Subscription channelsShown = bob.container.listen(channelsProvider(community), [](const auto &) {});
        QTRY_VERIFY_WITH_TIMEOUT(bob.container.read(channelsProvider(community)).hasValue(), kWaitMs);
        const qsizetype channelsBefore = bob.container.read(channelsProvider(community)).valueOrNull()->size();

        AppSession owner(m_server.origin());
        QVERIFY(owner.signIn(m_server.ownerUsername(), m_server.ownerPassword()));
        QVERIFY(owner.connected());
        owner.realtime().subscribe(community);
        const QString ownerId = *owner.container.read(currentUserIdProvider);
        // The owner's first socket made them online, and bob's presence map says so.
        QTRY_COMPARE_WITH_TIMEOUT(bob.presenceOf(ownerId), std::optional<bool>(true), kWaitMs);

        // Bob heard that presence, so his subscription is in place.
        const qsizetype mark = bob.events.size();
        const Message sent =
            await(owner.api().sendMessage(m_server.generalChannelId(), QStringLiteral("hello bob"), {}));
        const auto created = bob.waitFor(RealtimeEventType::messageCreated, mark);
        QVERIFY(created);
        QCOMPARE(created->message()->id(), sent.id());
        QCOMPARE(created->message()->body(), QStringLiteral("hello bob"));
        QCOMPARE(created->communityId(), std::optional<QString>(community));

        // Another user adds a channel through REST: bob's list holds it within a second.
        QElapsedTimer sinceCreated;
        const Channel added = await(owner.api().createChannel(community, ChannelKind::text, QStringLiteral("news")));
        sinceCreated.start();
        QTRY_VERIFY_WITH_TIMEOUT(
            bob.container.read(channelsProvider(community)).valueOrNull() &&
                bob.container.read(channelsProvider(community)).valueOrNull()->size() == channelsBefore + 1,
            1000);
        qInfo("channel listed %lld ms after the create answer", static_cast<long long>(sinceCreated.elapsed()));
        QVERIFY(bob.waitFor(RealtimeEventType::channelCreated, mark));
        const QList<Channel> &channels = *bob.container.read(channelsProvider(community)).valueOrNull();
        QVERIFY(std::any_of(channels.begin(), channels.end(), [&](const Channel &c) { return c.id() == added.id(); }));

        // Signing out closes the owner's connection for good; bob sees them go.
        await(owner.container.notifier(currentUserProvider).signOut());
        QCOMPARE(owner.realtime().state(), RealtimeConnectionState::disconnected);
        QCOMPARE(owner.container.read(realtimeStateProvider).value(), RealtimeConnectionState::disconnected);
        QTRY_COMPARE_WITH_TIMEOUT(bob.presenceOf(ownerId), std::optional<bool>(false), kWaitMs);
        QTest::qWait(300);
        QVERIFY(!owner.realtime().reconnectPending());
        QCOMPARE(owner.realtime().state(), RealtimeConnectionState::disconnected);
    }

    // A stored session is restored at start and connects the realtime client
    // without a sign-in.
    void aRestoredSessionConnects()
    {
        const DevServerFixture::Account carol = m_server.registerUser(QStringLiteral("carol"));
        auto fake = std::make_shared<FakeCredentialStore>();
        fake->entries.insert(AuthStore::refreshTokenKey, carol.refreshToken);
        Container c({configProvider.overrideWithValue(AppConfig(m_server.origin().toString(), true)),
                     credentialStoreProvider.overrideWithValue(std::shared_ptr<CredentialStore>(fake))});
        c.read(currentUserProvider);
        QTRY_COMPARE_WITH_TIMEOUT(c.read(realtimeClientProvider)->state(), RealtimeConnectionState::connected,
                                  kWaitMs);
        c.dispose();
    }
};

VELMORA_TEST(TestRealtimeSession)

#include "test_realtime_session.moc"
