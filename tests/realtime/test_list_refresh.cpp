/*
 * Checks that refreshLists reacts to each realtime event type by invalidating the cached lists
 * that event concerns. Four providers stand in for the application's data: a communities list,
 * channel and member lists keyed by community id, and a presence map. Every list fetch bumps a
 * counter in g_fetches under its name and key, so a refetch shows as a count of 2. Each test
 * builds a fresh Container, reads every list once, passes one event to refreshLists and reads
 * again; init clears the shared counters first. Presence events change the map directly rather
 * than causing a fetch.
 */
#include "data/realtime/list_refresh.h"
#include "domain/json_reader.h"
#include "test_registry.h"

#include <QHash>
#include <QJsonObject>

using namespace velmora;

namespace {

// The shape of the application's presence map.
class Presence : public StateNotifier<QHash<QString, bool>> {
public:
    Presence() : StateNotifier(QHash<QString, bool>()) {}
    // An empty user id is ignored and leaves the state unchanged. Otherwise the map is copied,
    // changed and set whole.
    void set(const QString &userId, bool online)
    {
        if (userId.isEmpty())
            return;
        auto next = state();
        next.insert(userId, online);
        setState(std::move(next));
    }
    void reset() { setState({}); }
};

// How many times each list was fetched, by "name:key".
QHash<QString, int> g_fetches;

// Counts each run of the fetch and returns an empty list; the tests compare the count, not the
// content.
const FutureProvider<QList<Community>> communities(QStringLiteral("communities"), [](Ref &) -> QCoro::Task<QList<Community>> {
    ++g_fetches[QStringLiteral("communities")];
    co_return QList<Community>{};
});
// Each key gets its own provider, whose fetch counts under "channels:<key>", so two communities
// are tracked apart.
const Family<FutureProvider<QList<Channel>>> channels(QStringLiteral("channels"), [](const QString &key) {
    return std::make_unique<FutureProvider<QList<Channel>>>(QStringLiteral("channels"), [key](Ref &) -> QCoro::Task<QList<Channel>> {
        ++g_fetches[QStringLiteral("channels:") + key];
        co_return QList<Channel>{};
    });
});
const Family<FutureProvider<QList<Member>>> members(QStringLiteral("members"), [](const QString &key) {
    return std::make_unique<FutureProvider<QList<Member>>>(QStringLiteral("members"), [key](Ref &) -> QCoro::Task<QList<Member>> {
        ++g_fetches[QStringLiteral("members:") + key];
        co_return QList<Member>{};
    });
});
const NotifierProvider<Presence> presence(QStringLiteral("presence"), [](Ref &) { return std::make_unique<Presence>(); });

// Bundles the providers in the form refreshLists takes, so every test uses the same set.
const RefreshedLists<Presence> lists{communities, channels, members, presence};

} // namespace

class TestListRefresh : public QObject {
    Q_OBJECT

    // Reads every list once, so that a refetch shows as a second fetch.
    static void readAll(Container &c)
    {
        (void)c.read(communities);
        // Two communities are read, so an event for c1 can be seen to leave c2's lists alone.
        for (const char *key : {"c1", "c2"}) {
            (void)c.read(channels(QString::fromLatin1(key)));
            (void)c.read(members(QString::fromLatin1(key)));
        }
    }

private slots:
    void init() { g_fetches.clear(); }

    void eventsRefetchTheirLists_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("community");
        QTest::addColumn<QStringList>("refetched");
        QTest::addColumn<bool>("presenceReset");
        using T = RealtimeEventType;
        // Each row sends one event and names, sorted, the counters expected to reach 2. An empty
        // community means the event carries none.
        QTest::newRow("hello") << int(T::hello) << "" << QStringList{"communities"} << false;
        QTest::newRow("channel created") << int(T::channelCreated) << "c1" << QStringList{"channels:c1"} << false;
        QTest::newRow("channel updated") << int(T::channelUpdated) << "c2" << QStringList{"channels:c2"} << false;
        QTest::newRow("channel deleted") << int(T::channelDeleted) << "c1" << QStringList{"channels:c1"} << false;
        QTest::newRow("channel event without community") << int(T::channelCreated) << "" << QStringList{} << false;
        QTest::newRow("member joined") << int(T::memberJoined) << "c1" << QStringList{"members:c1"} << false;
        QTest::newRow("member left") << int(T::memberLeft) << "c2" << QStringList{"members:c2"} << false;
        // Resync refetches both keyed lists of the community and clears presence, but leaves the
        // communities list alone.
        QTest::newRow("resync") << int(T::resyncRequired) << "c1" << QStringList{"channels:c1", "members:c1"} << true;
        QTest::newRow("resync without community") << int(T::resyncRequired) << "" << QStringList{} << false;
        QTest::newRow("message") << int(T::messageCreated) << "c1" << QStringList{} << false;
    }
    void eventsRefetchTheirLists()
    {
        QFETCH(int, type);
        QFETCH(QString, community);
        QFETCH(QStringList, refetched);
        QFETCH(bool, presenceReset);
        Container c;
        readAll(c);
        c.notifier(presence).set(QStringLiteral("u1"), true);
        // Waits until all five lists have been fetched once before the event is sent: communities,
        // plus channels and members for each of the two communities.
        QTRY_COMPARE(g_fetches.size(), 5);

        // An empty community column becomes a missing community id.
        const RealtimeEvent event(RealtimeEventType(type), 3,
                                  community.isEmpty() ? std::nullopt : std::optional<QString>(community));
        refreshLists(c, lists, event);
        // Reading again refetches whatever the event invalidated; lists left alone come from cache
        // and keep a count of 1.
        readAll(c);
        QCoreApplication::processEvents(); // let the recomputations finish
        QStringList again;
        for (auto it = g_fetches.cbegin(); it != g_fetches.cend(); ++it) {
            // Every counter must be 1 or 2, so no list may be fetched twice after a single
            // invalidation.
            QVERIFY(it.value() == 1 || it.value() == 2);
            if (it.value() == 2)
                again << it.key();
        }
        again.sort();
        QCOMPARE(again, refetched);
        // Presence was set non-empty above, so it reads empty only when the event reset it, which
        // only the resync row with a community expects.
        QCOMPARE(c.read(presence).isEmpty(), presenceReset);
    }

    void presenceEventsSetTheMap()
    {
        Container c;
        // A missing "online" counts as offline (u2). An empty user id is ignored, and so is
        // non-object data, so only u1 and u2 end up in the map.
        refreshLists(c, lists, RealtimeEvent(RealtimeEventType::userPresence, 0, std::nullopt,
                                             QJsonObject{{"user_id", "u1"}, {"online", true}}));
        refreshLists(c, lists, RealtimeEvent(RealtimeEventType::userPresence, 0, std::nullopt,
                                             QJsonObject{{"user_id", "u2"}}));
        refreshLists(c, lists, RealtimeEvent(RealtimeEventType::userPresence, 0, std::nullopt,
                                             QJsonObject{{"user_id", ""}, {"online", true}}));
        refreshLists(c, lists, RealtimeEvent(RealtimeEventType::userPresence, 0, std::nullopt, QJsonValue(true)));
        const QHash<QString, bool> expected{{"u1", true}, {"u2", false}};
        QCOMPARE(c.read(presence), expected);
        // An "online" value that is not a boolean throws TypeError, and the map must still hold
        // just its two entries afterwards.
        QVERIFY_THROWS_EXCEPTION(TypeError, refreshLists(c, lists, RealtimeEvent(RealtimeEventType::userPresence, 0, std::nullopt,
                                                                                 QJsonObject{{"online", "yes"}})));
        QCOMPARE(c.read(presence), expected);
    }
};

VELMORA_TEST(TestListRefresh)
#include "test_list_refresh.moc"
