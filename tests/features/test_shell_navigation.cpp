// The shell's navigation against lists the test controls: switching
// communities (also quickly), the direct-message list and back, and what a
// selection kept from an earlier session becomes.

#include "answering.h"
#include "features/shell/app_shell.h"
#include "providers/config_providers.h"
#include "providers/list_providers.h"
#include "providers/session_providers.h"
#include "test_registry.h"

#include <QJsonObject>
#include <QSignalSpy>

using namespace velmora;
using velmora::test::answering;

namespace {

// Builds a channel through the same fromJson path as parsed data. The name equals the id so
// selections compare by id, and kind defaults to text so only voice channels need it written out.
Channel channel(const QString &id, const QString &community, const QString &kind = QStringLiteral("text"))
{
    return Channel::fromJson(
        QJsonObject{{"id", id}, {"name", id}, {"kind", kind}, {"community_id", community}});
}

// A community whose name is its id, parsed the way real data is.
Community community(const QString &id)
{
    return Community::fromJson(QJsonObject{{"id", id}, {"name", id}});
}

// The container is declared before the shell, so it is built before attach runs in the constructor
// and destroyed after the shell.
struct Shell {
    Container container;
    AppShellState shell;

    // The test's overrides are extended with the defaults before the container exists, and the
    // shell is attached only once the container is built.
    explicit Shell(std::vector<Override> overrides) : container(withDefaults(std::move(overrides)))
    {
        shell.attach(container);
    }
    // Takes the vector by value and appends the config override after the test's own overrides.
    static std::vector<Override> withDefaults(std::vector<Override> overrides)
    {
        // Nothing here talks to a server: the lists are the test's.
        overrides.push_back(
            configProvider.overrideWithValue(AppConfig(QStringLiteral("http://127.0.0.1:9"), true)));
        return overrides;
    }
    // The accessors read the providers from the container, so they show the shared selection
    // rather than anything the shell keeps itself.
    std::optional<QString> community() { return container.read(selectedCommunityProvider); }
    std::optional<QString> channel() { return container.read(selectedChannelProvider); }
    bool dmOpen() { return container.read(directMessagesOpenProvider); }
};

} // namespace

// Each slot builds its own Shell, so no selection carries over from one test to the next.
class TestShellNavigation : public QObject {
    Q_OBJECT
private slots:
    // A then B, with A's channel list slower than B's: A's late list changes nothing.
    void aSwitchIsNotUndoneByTheEarlierCommunitysList()
    {
        // A's list answers after 150 and B's after 10, so A's list arrives well after B's has
        // already opened b1.
        Shell s({channelsProvider(QStringLiteral("a"))
                     .overrideWith(answering<Channel>({channel("a1", "a")}, 150)),
                 channelsProvider(QStringLiteral("b"))
                     .overrideWith(answering<Channel>({channel("b1", "b")}, 10))});
        // Both selections are made back to back without waiting, so A's load is still pending when
        // B becomes the selection.
        s.shell.selectCommunity(QStringLiteral("a"));
        s.shell.selectCommunity(QStringLiteral("b"));
        QTRY_COMPARE(s.channel(), std::optional<QString>(QStringLiteral("b1")));
        // Waits past A's 150 so its late list has certainly arrived before the checks below.
        QTest::qWait(250);
        QCOMPARE(s.community(), std::optional<QString>(QStringLiteral("b")));
        QCOMPARE(s.channel(), std::optional<QString>(QStringLiteral("b1")));
    }

    // The first text channel, or the preferred one; voice channels are never opened by default.
    void theFirstTextChannelIsOpened_data()
    {
        QTest::addColumn<QString>("prefer");
        QTest::addColumn<QString>("opened");
        // v1 is listed first in every row's list, so the "first text channel" row proves the voice
        // channel is skipped. An unknown preferred id falls back to t1 rather than opening
        // nothing.
        QTest::newRow("first text channel") << "" << "t1";
        QTest::newRow("preferred") << "t2" << "t2";
        QTest::newRow("preferred one is gone") << "zz" << "t1";
    }
    void theFirstTextChannelIsOpened()
    {
        QFETCH(QString, prefer);
        QFETCH(QString, opened);
        Shell s({channelsProvider(QStringLiteral("a"))
                     .overrideWith(answering<Channel>(
                         {channel("v1", "a", "voice"), channel("t1", "a"), channel("t2", "a")}))});
        // Processes pending events once before the selection starts.
        QTest::qWait(0);
        // The data table holds a plain string, so an empty one stands for "no preference".
        const std::optional<QString> preferred =
            prefer.isEmpty() ? std::nullopt : std::optional<QString>(prefer);
        // The coroutine takes the shell and preference as parameters, not captures. Coroutine
        // parameters are copied into the coroutine frame, while the temporary lambda and any
        // captures end with this statement. The returned task is discarded, and the outcome is
        // observed by the QTRY below.
        [](AppShellState *shell, std::optional<QString> p) -> QCoro::Task<> {
            co_await shell->selectCommunityAsync(QStringLiteral("a"), p);
        }(&s.shell, preferred);
        QTRY_COMPARE(s.channel(), std::optional<QString>(opened));
    }

    void onlyVoiceChannelsLeaveNothingOpen()
    {
        Shell s({channelsProvider(QStringLiteral("a"))
                     .overrideWith(answering<Channel>({channel("v1", "a", "voice")}))});
        s.shell.selectCommunity(QStringLiteral("a"));
        // A fixed wait rather than QTRY, because the expected result is an absence that polling
        // could not tell from "not yet".
        QTest::qWait(50);
        QCOMPARE(s.community(), std::optional<QString>(QStringLiteral("a")));
        QVERIFY(!s.channel());
        QCOMPARE(s.shell.contentPage(), QStringLiteral("empty"));
    }

    // Clicking the selected community: nothing with the list closed; with the
    // direct-message list open, back to the channel open before it.
    void reselectingACommunity()
    {
        // dm1 has an empty community id, as a direct-message channel belongs to no community.
        Shell s({channelsProvider(QStringLiteral("a"))
                     .overrideWith(answering<Channel>({channel("t1", "a"), channel("t2", "a")})),
                 directMessagesProvider.overrideWith(answering<Channel>({channel("dm1", QString())}))});
        s.shell.selectCommunity(QStringLiteral("a"));
        // t1 is the default; t2 is then chosen by hand so later checks can tell a remembered
        // choice from the default.
        QTRY_COMPARE(s.channel(), std::optional<QString>(QStringLiteral("t1")));
        s.shell.selectChannel(QStringLiteral("t2"));

        s.shell.selectCommunity(QStringLiteral("a"));
        // A short fixed wait, since the expected outcome is that nothing changes.
        QTest::qWait(20);
        QCOMPARE(s.channel(), std::optional<QString>(QStringLiteral("t2")));
        QVERIFY(!s.dmOpen());

        // Opening the direct-message list opens its first entry, dm1.
        s.shell.showDirectMessages();
        QTRY_COMPARE(s.channel(), std::optional<QString>(QStringLiteral("dm1")));
        QVERIFY(s.dmOpen());
        QCOMPARE(s.community(), std::optional<QString>(QStringLiteral("a"))); // kept while the list is open
        QCOMPARE(s.shell.contentPage(), QStringLiteral("chat"));

        // Clicking the still-selected community while the list is open returns to t2, the channel
        // open before the list, not to the default t1.
        s.shell.selectCommunity(QStringLiteral("a"));
        QTRY_COMPARE(s.channel(), std::optional<QString>(QStringLiteral("t2")));
        QVERIFY(!s.dmOpen());
    }

    // Opening the direct-message list and switching community before it arrives.
    void aLateDirectMessageListSelectsNothing()
    {
        // b answers immediately, while the direct-message list is delayed by 150.
        Shell s({channelsProvider(QStringLiteral("b")).overrideWith(answering<Channel>({channel("b1", "b")})),
                 directMessagesProvider.overrideWith(answering<Channel>({channel("dm1", QString())}, 150))});
        s.shell.showDirectMessages();
        s.shell.selectCommunity(QStringLiteral("b"));
        QTRY_COMPARE(s.channel(), std::optional<QString>(QStringLiteral("b1")));
        // Waits past the 150 delay: the late direct-message list must neither open dm1 nor reopen
        // the list.
        QTest::qWait(250);
        QCOMPARE(s.channel(), std::optional<QString>(QStringLiteral("b1")));
        QVERIFY(!s.dmOpen());
    }

    // A selection kept from an earlier session: kept when the user still has
    // the community, else replaced by their first community.
    void theKeptSelectionIsCheckedAtStart_data()
    {
        // The kept channel is always the kept community plus "1", for example "b" keeps b1.
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("community");
        QTest::addColumn<QString>("channel");
        QTest::newRow("still a member") << "b" << "b" << "b1";
        // x has a channel list but is not among the communities a and b, so the fallback is caused
        // by membership, not by a missing list. The result is a and its first channel a1.
        QTest::newRow("another user signed in") << "x" << "a" << "a1";
        QTest::newRow("nothing kept") << "" << "a" << "a1";
    }
    void theKeptSelectionIsCheckedAtStart()
    {
        QFETCH(QString, kept);
        QFETCH(QString, community);
        QFETCH(QString, channel);
        // The ::community and ::channel calls name the file's helpers, because the QFETCH locals
        // called community and channel hide them inside this function.
        Shell s(
            {communitiesProvider.overrideWith(answering<Community>({::community("a"), ::community("b")})),
             invitationsProvider.overrideWith(answering<CommunityInvitation>({})),
             channelsProvider(QStringLiteral("a")).overrideWith(answering<Channel>({::channel("a1", "a")})),
             channelsProvider(QStringLiteral("b")).overrideWith(answering<Channel>({::channel("b1", "b")})),
             channelsProvider(QStringLiteral("x")).overrideWith(answering<Channel>({::channel("x1", "x")}))});
        // An empty kept value leaves both selections unset, as on a first start.
        if (!kept.isEmpty()) {
            // Written before initialise, the way a stored selection would already be present.
            s.container.set(selectedCommunityProvider, std::optional<QString>(kept));
            s.container.set(selectedChannelProvider, std::optional<QString>(kept + QStringLiteral("1")));
        }
        s.shell.initialise();
        QTRY_COMPARE(s.community(), std::optional<QString>(community));
        QTRY_COMPARE(s.channel(), std::optional<QString>(channel));
    }

    // "Go there" finds the channel's community, past one that cannot list its channels.
    void goingToAChannelSearchesEveryCommunity()
    {
        // Three communities; a's channel list fails, b lacks the channel, and c holds it second.
        Shell s({communitiesProvider.overrideWith(
                     answering<Community>({community("a"), community("b"), community("c")})),
                 channelsProvider(QStringLiteral("a")).overrideWith([](Ref &) -> QCoro::Task<QList<Channel>> {
                     // The throw happens on the first resume; the unreachable co_return is what
                     // makes the lambda a coroutine.
                     throw std::runtime_error("offline");
                     co_return {};
                 }),
                 channelsProvider(QStringLiteral("b")).overrideWith(answering<Channel>({channel("b1", "b")})),
                 channelsProvider(QStringLiteral("c"))
                     .overrideWith(answering<Channel>({channel("c1", "c"), channel("c2", "c")}))});
        QSignalSpy messages(&s.shell, &ScreenState::messageShown);
        [](AppShellState *shell) -> QCoro::Task<> {
            // c2 can only be found by going past a's failure and b's list to c.
            co_await shell->goToChannel(QStringLiteral("c2"), std::nullopt);
        }(&s.shell);
        QTRY_COMPARE(s.channel(), std::optional<QString>(QStringLiteral("c2")));
        QCOMPARE(s.community(), std::optional<QString>(QStringLiteral("c")));

        [](AppShellState *shell) -> QCoro::Task<> {
            // zz is in no community, so the search ends with exactly one message instead of a
            // selection.
            co_await shell->goToChannel(QStringLiteral("zz"), std::nullopt);
        }(&s.shell);
        QTRY_COMPARE(messages.count(), 1);
        // The first argument of the first emission is the message text.
        QCOMPARE(messages[0][0].toString(), QStringLiteral("That channel is not one you can open."));
    }

    void theCompactTitle_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("title");
        // A text channel's title gets a leading #, a voice channel shows its bare name, and an
        // unknown id or no selection gives the fixed app title.
        QTest::newRow("text") << "t1" << "#t1";
        QTest::newRow("voice") << "v1" << "v1";
        QTest::newRow("not in the list") << "zz" << "Velmora";
        QTest::newRow("none") << "" << "Velmora";
    }
    void theCompactTitle()
    {
        QFETCH(QString, selected);
        QFETCH(QString, title);
        Shell s({channelsProvider(QStringLiteral("a"))
                     .overrideWith(answering<Channel>({channel("t1", "a"), channel("v1", "a", "voice")}))});
        s.shell.selectCommunity(QStringLiteral("a"));
        // Waits for the default t1, so the list is loaded before the selection is overwritten.
        QTRY_COMPARE(s.channel(), std::optional<QString>(QStringLiteral("t1")));
        // Sets the provider directly, bypassing selectChannel, so an id absent from the list or no
        // selection at all can be tested.
        s.container.set(selectedChannelProvider,
                        selected.isEmpty() ? std::nullopt : std::optional<QString>(selected));
        QTRY_COMPARE(s.shell.channelTitle(), title);
    }
};

VELMORA_TEST(TestShellNavigation)
#include "test_shell_navigation.moc"
