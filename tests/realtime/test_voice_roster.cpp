/*
 * Tests VoiceRoster against a fake server that answers participant lists after a 5 ms coroutine
 * sleep, can throw for chosen channels, and logs every channel id it is asked for. Each test
 * builds a roster over the fake's fetcher, loads channels through loadNow, feeds RealtimeEvents to
 * handle, and reads the outcome through state().occupants and isLoaded. Publication counts come
 * from a callback given to attach, usually attached after loading so that only the events under
 * test are counted. The server is declared before the roster in every test, so it outlives the
 * roster and any fetch the roster starts.
 */
#include "data/realtime/voice_roster.h"
#include "domain/json_reader.h"
#include "test_registry.h"

#include "core/task.h"

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <stdexcept>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// The server's participant lists, answered after a short wait like a request.
struct FakeVoiceServer {
    // Channel id to the list the fake answers; a channel with no entry answers an empty list
    // through value().
    QHash<QString, QList<VoiceParticipant>> lists;
    // Channels whose fetch throws once the wait is over; clearing the set lets a later load of the
    // same channel succeed.
    QSet<QString> failing;
    // Every channel id the roster asked for, in call order with repeats kept, so a test can prove
    // which loads reached the server and which were skipped.
    QStringList calls;

    // The closure holds a raw pointer to this server, so the server must outlive every fetch it
    // starts.
    VoiceRoster::FetchParticipants fetcher()
    {
        // Not a coroutine itself: the closure dies with the roster, the answer must not.
        return [this](QString channelId) {
            calls << channelId;
            // The id is moved into the coroutine's own parameter, so the running fetch keeps its
            // copy after the closure returns.
            return answer(this, std::move(channelId));
        };
    }

    // Static with an explicit self pointer, so the coroutine frame refers only to the server and
    // never to the closure object.
    static QCoro::Task<QList<VoiceParticipant>> answer(FakeVoiceServer *self, QString channelId)
    {
        // The wait makes every fetch finish after the call returns, so a test can send events or a
        // second load while the fetch is still running.
        co_await QCoro::sleepFor(5ms);
        if (self->failing.contains(channelId))
            throw std::runtime_error("503");
        co_return self->lists.value(channelId);
    }
};

// The upper-cased id is what the tests later read back as the display name, so "u2" gives "U2";
// deafened starts false.
VoiceParticipant person(const char *user, const char *channel, bool muted = false)
{
    return VoiceParticipant(QString::fromLatin1(user), QString::fromLatin1(channel), QString::fromLatin1(user),
                            QString::fromLatin1(user).toUpper(), muted, false, true);
}

// Each listed user becomes a {user_id, channel_id} object; an empty list yields an empty
// participants array, which the tests use to empty a channel.
RealtimeEvent presence(const char *channel, const QStringList &users)
{
    QJsonArray participants;
    for (const QString &u : users)
        participants.append(QJsonObject{{"user_id", u}, {"channel_id", QString::fromLatin1(channel)}});
    return RealtimeEvent(RealtimeEventType::voicePresence, 0, std::nullopt,
                         QJsonObject{{"channel_id", QString::fromLatin1(channel)}, {"participants", participants}});
}

// Keeps the order in which state() lists the occupants, since the tests compare whole lists.
QStringList users(const VoiceRoster &roster, const char *channel)
{
    QStringList out;
    for (const VoiceParticipant &p : roster.state().occupants(QString::fromLatin1(channel)))
        out << p.userId();
    return out;
}

// Sets the flag only after load has returned; the first test relies on load returning even when a
// fetch failed, otherwise the flag would never be set.
QCoro::Task<> loadAndFlag(VoiceRoster &roster, QStringList ids, bool *done)
{
    co_await roster.load(std::move(ids));
    *done = true;
}

// QTRY_VERIFY keeps running the event loop until the flag is set or its timeout passes, so each
// loadNow call finishes its fetches before returning.
void loadNow(VoiceRoster &roster, QStringList ids)
{
    bool done = false;
    spawn(loadAndFlag(roster, std::move(ids), &done));
    QTRY_VERIFY(done);
}

} // namespace

class TestVoiceRoster : public QObject {
    Q_OBJECT
private slots:
    // Trace of the calls: A; then only B, since A is loaded; B again after the failure is cleared;
    // after the resync both A and B again, five calls in all.
    void loadFetchesOnlyWhatIsNotLoadedAndRetriesFailures()
    {
        FakeVoiceServer server;
        server.lists.insert("A", {person("u1", "A")});
        server.lists.insert("B", {person("u2", "B")});
        server.failing.insert("B");
        VoiceRoster roster(server.fetcher());
        int publications = 0;
        roster.attach([&publications] { ++publications; });

        loadNow(roster, {"A"});
        loadNow(roster, {"A", "B"});
        // Loading A a second time made no call, so a channel already loaded is skipped.
        QCOMPARE(server.calls, QStringList({"A", "B"})); // A only once
        QCOMPARE(users(roster, "A"), QStringList({"u1"}));
        QVERIFY(!roster.state().channels.contains("B"));
        QVERIFY(!roster.isLoaded("B"));
        // A single publication: A's successful load; the failed B and the skipped A published
        // nothing.
        QCOMPARE(publications, 1);

        server.failing.clear();
        loadNow(roster, {"B"});
        QCOMPARE(server.calls, QStringList({"A", "B", "B"}));
        QCOMPARE(users(roster, "B"), QStringList({"u2"}));

        // After a resync everything is fetched again.
        roster.handle(RealtimeEvent(RealtimeEventType::resyncRequired, 9, QStringLiteral("c")));
        QVERIFY(roster.state().channels.isEmpty());
        loadNow(roster, {"A", "B"});
        // A, B, B from before plus A and B after the resync gives 5.
        QCOMPARE(server.calls.size(), 5);
    }

    // The second load starts while the first is still in its 5 ms wait, and the roster does not
    // call the server again for A.
    void aFetchUnderWayIsNotRepeatedAndStopsWithTheRoster()
    {
        FakeVoiceServer server;
        server.lists.insert("A", {person("u1", "A")});
        auto roster = std::make_unique<VoiceRoster>(server.fetcher());
        spawn(roster->load({"A"}));
        spawn(roster->load({"A"}));
        QCOMPARE(server.calls, QStringList({"A"}));
        // Destroying the roster mid-fetch, then waiting 30 ms, past the fake's 5 ms, lets the
        // fetch finish with no roster; the test passes if that completes without a crash.
        roster.reset(); // the fetch finishes after the roster is gone
        QTest::qWait(30);
    }

    // A presence event for one channel also takes its users out of every other channel in the
    // state.
    void presenceMovesAUserOutOfOtherChannels()
    {
        FakeVoiceServer server;
        server.lists.insert("A", {person("u1", "A"), person("u2", "A"), person("u3", "A")});
        VoiceRoster roster(server.fetcher());
        loadNow(roster, {"A"});
        int publications = 0;
        roster.attach([&publications] { ++publications; });

        roster.handle(presence("B", {"u2"}));
        // Removing u2 from A and filling B count as one publication, not two.
        QCOMPARE(publications, 1); // one publication for both channels
        QCOMPARE(users(roster, "B"), QStringList({"u2"}));
        QCOMPARE(users(roster, "A"), QStringList({"u1", "u3"}));

        // Emptying B does not put u2 back into A; the user is simply in no channel.
        roster.handle(presence("B", {}));
        QCOMPARE(users(roster, "B"), QStringList());
        QCOMPARE(users(roster, "A"), QStringList({"u1", "u3"}));

        // Ignored: no channel id, data not an object.
        roster.handle(RealtimeEvent(RealtimeEventType::voicePresence, 0, std::nullopt, QJsonObject{{"participants", QJsonArray()}}));
        // An event with no channel id and one whose data is an array rather than an object are
        // both ignored without a publication.
        roster.handle(RealtimeEvent(RealtimeEventType::voicePresence, 0, std::nullopt, QJsonArray{QJsonObject{}}));
        // Two publications: the events handled just above that put u2 into B and then emptied B.
        QCOMPARE(publications, 2);
    }

    // A voiceState event changes only the flags it carries for the one participant it names; other
    // participants and the fields it leaves out keep their values.
    void voiceStateChangesOnlyThatParticipant()
    {
        FakeVoiceServer server;
        server.lists.insert("A", {person("u1", "A"), person("u2", "A")});
        VoiceRoster roster(server.fetcher());
        loadNow(roster, {"A"});
        int publications = 0;
        roster.attach([&publications] { ++publications; });

        roster.handle(RealtimeEvent(RealtimeEventType::voiceState, 0, std::nullopt,
                                    QJsonObject{{"channel_id", "A"}, {"user_id", "u2"}, {"muted", true}, {"deafened", true}}));
        // A change of flags is published even though the list of user ids stays the same.
        QCOMPARE(publications, 1); // published although the ids did not change
        const auto occupants = roster.state().occupants("A");
        // Occupants keep their fetched order, u1 then u2, so index 1 is the participant the event
        // named.
        QVERIFY(!occupants[0].muted());
        QVERIFY(occupants[1].muted() && occupants[1].deafened());
        QVERIFY(occupants[1].sharing());
        QCOMPARE(occupants[1].displayName(), QStringLiteral("U2"));

        // A channel never loaded is ignored.
        roster.handle(RealtimeEvent(RealtimeEventType::voiceState, 0, std::nullopt,
                                    QJsonObject{{"channel_id", "Z"}, {"user_id", "u2"}, {"muted", true}}));
        // An event for a channel that was never loaded neither publishes nor creates a channel
        // entry.
        QCOMPARE(publications, 1);
        QVERIFY(!roster.state().channels.contains("Z"));
    }

    // channelDeleted drops the channel and its loaded mark; forget with an empty list does
    // nothing, and forget of a loaded channel makes the next load fetch it again.
    void channelDeletionAndForget()
    {
        FakeVoiceServer server;
        server.lists.insert("A", {person("u1", "A")});
        server.lists.insert("B", {person("u2", "B")});
        VoiceRoster roster(server.fetcher());
        loadNow(roster, {"A", "B"});

        roster.handle(RealtimeEvent(RealtimeEventType::channelDeleted, 0, QStringLiteral("c"), QJsonObject{{"channel_id", "A"}}));
        QVERIFY(!roster.state().channels.contains("A"));
        QVERIFY(!roster.isLoaded("A"));

        int publications = 0;
        roster.attach([&publications] { ++publications; });
        roster.forget({});
        // An empty forget publishes nothing.
        QCOMPARE(publications, 0);
        roster.forget({"B"});
        QVERIFY(roster.state().channels.isEmpty());
        loadNow(roster, {"B"});
        // The fetches were A and B from the first load plus B again after forget.
        QCOMPARE(server.calls, QStringList({"A", "B", "B"}));
    }

    // A participant entry that is a number instead of an object makes handle throw TypeError, and
    // A keeps its earlier occupants, so nothing is applied before the whole payload has been read.
    void aBadPayloadThrowsAndLeavesTheStateAlone()
    {
        FakeVoiceServer server;
        server.lists.insert("A", {person("u1", "A")});
        VoiceRoster roster(server.fetcher());
        loadNow(roster, {"A"});
        QVERIFY_THROWS_EXCEPTION(TypeError, roster.handle(RealtimeEvent(RealtimeEventType::voicePresence, 0, std::nullopt,
                                                                        QJsonObject{{"channel_id", "A"}, {"participants", QJsonArray{1}}})));
        QCOMPARE(users(roster, "A"), QStringList({"u1"}));
    }

    // A presence event that arrives while A's fetch is running shows at once (u1); when the fetch
    // ends, its list (u9) replaces what the event set.
    void anEventDuringAFetchIsReplacedByTheFetchedList()
    {
        FakeVoiceServer server;
        server.lists.insert("A", {person("u9", "A")});
        VoiceRoster roster(server.fetcher());
        bool done = false;
        spawn(loadAndFlag(roster, {"A"}, &done));
        roster.handle(presence("A", {"u1"}));
        QCOMPARE(users(roster, "A"), QStringList({"u1"}));
        QTRY_VERIFY(done);
        QCOMPARE(users(roster, "A"), QStringList({"u9"}));
    }
};

VELMORA_TEST(TestVoiceRoster)
#include "test_voice_roster.moc"
