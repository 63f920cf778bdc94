// The unread notifier: counting, opening conversations, mutes and their
// mirror on the server, saving, and its life in the application state.

#include "providers/list_providers.h"
#include "providers/session_providers.h"
#include "providers/theme_providers.h"
#include "providers/unread_providers.h"
#include "fake_credential_store.h"
#include "data/unread/unread_notifier.h"
#include "data/platform/settings_preference_store.h"
#include "log_capture.h"
#include "providers/unread_providers.h"
#include "test_registry.h"
#include "unread_test_support.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QSignalSpy>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::FlakyPreferenceStore;
using velmora::test::LogCapture;

namespace {

const QString kMe = QStringLiteral("me");

RealtimeEvent messageEvent(const QString &channel, const QString &author, std::optional<QString> community,
                           const QString &id = QStringLiteral("m"))
{
    return RealtimeEvent(RealtimeEventType::messageCreated, 1, std::move(community),
                         QJsonObject{{"id", id},
                                     {"channel_id", channel},
                                     {"author_id", author},
                                     {"author_display_name", "Ann"},
                                     {"body", "hi"},
                                     {"created_at", "2026-03-14T15:00:00Z"},
                                     {"attachments", QJsonArray()}});
}

RealtimeEvent channelDeletedEvent(const QString &channel, const QString &community)
{
    return RealtimeEvent(RealtimeEventType::channelDeleted, 1, community, QJsonObject{{"channel_id", channel}});
}

struct Fixture {
    std::shared_ptr<FlakyPreferenceStore> prefs = std::make_shared<FlakyPreferenceStore>();
    QList<QPair<QString, MuteLevel>> synced;
    QDateTime now = QDateTime(QDate(2026, 3, 14), QTime(15, 0));

    std::unique_ptr<UnreadNotifier> make(std::optional<QString> user = kMe)
    {
        return std::make_unique<UnreadNotifier>(
            std::move(user), std::make_shared<UnreadStore>(prefs, Logger()),
            [this](const QString &id, MuteLevel level) { synced.append({id, level}); }, [this] { return now; });
    }
    QJsonObject stored(const QString &key)
    {
        return QJsonDocument::fromJson(prefs->getString(key).value_or(QString()).toUtf8()).object();
    }
};

} // namespace

class TestUnreadNotifier : public QObject {
    Q_OBJECT

private slots:
    void othersMessagesCountUnlessOpenOrOwn()
    {
        Fixture f;
        auto n = f.make();
        n->openChannel(QStringLiteral("open"));
        n->handle(messageEvent("a", "ann", QStringLiteral("c")));
        n->handle(messageEvent("a", "bob", QStringLiteral("c")));
        n->handle(messageEvent("dm", "bob", std::nullopt));
        // One's own messages never count, in any conversation.
        n->handle(messageEvent("a", kMe, QStringLiteral("c")));
        n->handle(messageEvent("dm", kMe, std::nullopt));
        // The open conversation never counts, whether or not the window has focus.
        n->handle(messageEvent("open", "ann", QStringLiteral("c")));
        // Other events change nothing; a payload that is no message counts nothing.
        n->handle(RealtimeEvent(RealtimeEventType::messageDeleted, 1, QStringLiteral("c"),
                                QJsonObject{{"channel_id", "a"}, {"message_id", "m"}}));
        n->handle(RealtimeEvent(RealtimeEventType::messageCreated, 1, QStringLiteral("c"), QJsonObject{{"id", 5}}));
        QCOMPARE(n->state().counts(), (UnreadState::Counts{{"a", 2}, {"dm", 1}}));
        QCOMPARE(n->state().communityOf(), (UnreadState::CommunityOf{{"a", "c"}}));
        QCOMPARE(n->countForCommunity("c"), 2);

        // Without a session user every author counts.
        Fixture g;
        auto anonymous = g.make(std::nullopt);
        anonymous->handle(messageEvent("a", kMe, QStringLiteral("c")));
        QCOMPARE(anonymous->state().countFor("a"), 1);
    }

    // Opening keeps the count as the divider; reopening keeps the divider;
    // opening another removes it; a community switch (nothing open) keeps it.
    void openingAndDividers()
    {
        Fixture f;
        auto n = f.make();
        for (int i = 0; i < 5; ++i)
            n->handle(messageEvent("a", "ann", QStringLiteral("c1")));
        n->handle(messageEvent("b", "ann", QStringLiteral("c1")));
        n->handle(messageEvent("x", "ann", QStringLiteral("c2")));

        n->openChannel(QStringLiteral("a"));
        QCOMPARE(n->state().dividerCounts(), (UnreadState::Counts{{"a", 5}}));
        QCOMPARE(n->state().countFor("a"), 0);
        QCOMPARE(n->countForCommunity("c1"), 1);

        n->openChannel(QStringLiteral("a"));
        QCOMPARE(n->state().dividerCounts(), (UnreadState::Counts{{"a", 5}}));

        // A channel without unread messages gets no divider; the previous one's goes.
        n->openChannel(QStringLiteral("empty"));
        QCOMPARE(n->state().dividerCounts(), UnreadState::Counts());

        n->openChannel(QStringLiteral("b"));
        QCOMPARE(n->state().dividerCounts(), (UnreadState::Counts{{"b", 1}}));
        // Switching community: nothing is open for a moment, then its first channel.
        n->openChannel(std::nullopt);
        QCOMPARE(n->openChannelId(), std::nullopt);
        QCOMPARE(n->state().dividerCounts(), (UnreadState::Counts{{"b", 1}}));
        n->handle(messageEvent("a", "ann", QStringLiteral("c1"))); // nothing open: counts
        QCOMPARE(n->state().countFor("a"), 1);
        n->pruneTo(QStringLiteral("c2"), {QStringLiteral("x")});
        n->openChannel(QStringLiteral("x"));
        QCOMPARE(n->state().dividerCounts(), (UnreadState::Counts{{"b", 1}, {"x", 1}}));
        QCOMPARE(n->state().countFor("x"), 0);
        QCOMPARE(n->countForCommunity("c1"), 1);
        // And back: b has nothing new, so its earlier divider is gone.
        n->openChannel(std::nullopt);
        n->openChannel(QStringLiteral("b"));
        QCOMPARE(n->state().dividerCounts(), (UnreadState::Counts{{"x", 1}}));
    }

    void markReadAndDeletedChannels()
    {
        Fixture f;
        auto n = f.make();
        n->handle(messageEvent("a", "ann", QStringLiteral("c")));
        n->mute(QStringLiteral("a"), MuteLevel::all, std::nullopt);
        n->markRead(QStringLiteral("a"));
        QCOMPARE(n->state().countFor("a"), 0);
        n->handle(messageEvent("a", "ann", QStringLiteral("c")));
        n->handle(channelDeletedEvent("a", "c"));
        QCOMPARE(n->state().countFor("a"), 0);
        QVERIFY(!n->state().mutes().contains("a"));
    }

    void pruningAChangedCommunity()
    {
        Fixture f;
        auto n = f.make();
        n->handle(messageEvent("a", "ann", QStringLiteral("c")));
        n->handle(messageEvent("gone", "ann", QStringLiteral("c")));
        n->handle(messageEvent("dm", "ann", std::nullopt));
        n->handle(messageEvent("x", "ann", QStringLiteral("other")));
        n->flush();
        const int writes = f.prefs->stringWrites;
        // Every counted channel still there: nothing changes, nothing is written.
        n->pruneTo(QStringLiteral("c"), {QStringLiteral("a"), QStringLiteral("gone")});
        n->flush();
        QCOMPARE(f.prefs->stringWrites, writes);
        n->pruneTo(QStringLiteral("c"), {QStringLiteral("a")});
        QCOMPARE(n->state().counts(), (UnreadState::Counts{{"a", 1}, {"dm", 1}, {"x", 1}}));
    }

    // Only permanent mutes reach the server; unmuting always clears.
    void mutesAndTheirServerMirror()
    {
        Fixture f;
        auto n = f.make();
        n->mute(QStringLiteral("ch"), MuteLevel::exceptMentions, 1h);
        QCOMPARE(n->state().muteFor("ch"), Mute(MuteLevel::exceptMentions, f.now.addSecs(3600)));
        QCOMPARE(n->describeMute("ch"), QStringLiteral("Only when mentioned, 1h left"));
        QVERIFY(f.synced.isEmpty());
        n->unmute(QStringLiteral("ch"));
        n->mute(QStringLiteral("ch"), MuteLevel::exceptMentions, std::nullopt);
        n->mute(QStringLiteral("co"), MuteLevel::all, std::nullopt);
        n->unmute(QStringLiteral("co"));
        QCOMPARE(f.synced, (QList<QPair<QString, MuteLevel>>{{"ch", MuteLevel::none},
                                                             {"ch", MuteLevel::exceptMentions},
                                                             {"co", MuteLevel::all},
                                                             {"co", MuteLevel::none}}));
        QCOMPARE(n->effectiveLevel("ch", QStringLiteral("co")), MuteLevel::exceptMentions);
        QVERIFY(!n->isMuted("co"));
    }

    // A burst of changes is written once, soon after; flushing writes at once.
    void savesAreCoalesced()
    {
        Fixture f;
        auto n = f.make();
        QVERIFY(n->loaded());
        for (int i = 0; i < 1000; ++i)
            n->handle(messageEvent("a", "ann", QStringLiteral("c")));
        QCOMPARE(f.prefs->stringWrites, 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.prefs->stringWrites, 2, 3000); // counts and mutes, once each
        QCOMPARE(f.stored(UnreadStore::countsKey), (QJsonObject{{"a", 1000}}));
        n->mute(QStringLiteral("a"), MuteLevel::all, std::nullopt);
        n->flush();
        QCOMPARE(f.prefs->stringWrites, 4);
        QCOMPARE(f.stored(UnreadStore::mutesKey), (QJsonObject{{"a", QJsonObject{{"level", "all"}}}}));
        // Divider changes are memory only.
        n->openChannel(QStringLiteral("b"));
        n->flush();
        QCOMPARE(f.prefs->stringWrites, 4);
        // Dropping the notifier saves what is pending.
        n->handle(messageEvent("z", "ann", QStringLiteral("c")));
        n.reset();
        QCOMPARE(f.stored(UnreadStore::countsKey).value("z").toInt(), 1);
    }

    void storedStateIsLoadedAndMerged()
    {
        Fixture f;
        f.prefs->setString(UnreadStore::countsKey, R"({"a":4,"open":3})");
        f.prefs->setString(UnreadStore::mutesKey, R"({"m":{"level":"all"}})");
        auto n = f.make();
        QVERIFY(n->loaded());
        QCOMPARE(n->state().countFor("a"), 4);
        QCOMPARE(n->state().muteFor("m"), Mute(MuteLevel::all));
        QVERIFY(n->state().communityOf().isEmpty());
    }

    // A store that cannot be read is never written over; once it reads
    // again, what happened meanwhile is merged in and saved. The open
    // conversation does not start counting the stored messages.
    void unreadableStoreIsNotOverwritten()
    {
        Fixture f;
        f.prefs->setString(UnreadStore::countsKey, R"({"a":4,"open":3,"kept":1})");
        f.prefs->failReads = true;
        const int setupWrites = f.prefs->stringWrites;
        LogCapture log;
        auto n = f.make();
        QVERIFY(!n->loaded());
        n->openChannel(QStringLiteral("open"));
        n->handle(messageEvent("a", "ann", QStringLiteral("c")));
        n->handle(messageEvent("b", "ann", QStringLiteral("c")));
        n->flush();
        QCOMPARE(f.prefs->stringWrites, setupWrites);
        QVERIFY(log.lines().contains("WARNING: could not read unread state: the preference file is malformed"));

        f.prefs->failReads = false;
        n->handle(messageEvent("b", "ann", QStringLiteral("c")));
        n->flush();
        QVERIFY(n->loaded());
        // In memory "a" was 1 and wins over the stored 4; "kept" comes back.
        QCOMPARE(f.stored(UnreadStore::countsKey), (QJsonObject{{"a", 1}, {"b", 2}, {"kept", 1}}));
        QCOMPARE(n->state().countFor("open"), 0);
        QCOMPARE(n->state().dividerCountFor("open"), 3);
        QCOMPARE(n->countForCommunity("c"), 3);
    }

    // Counts and both kinds of mute survive a restart through the preference file.
    void survivesARestart()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("velmora.ini"));
        {
            auto n = std::make_unique<UnreadNotifier>(
                kMe, std::make_shared<UnreadStore>(std::make_shared<SettingsPreferenceStore>(ini), Logger()),
                [](const QString &, MuteLevel) {});
            n->handle(messageEvent("a", "ann", QStringLiteral("c")));
            n->handle(messageEvent("a", "ann", QStringLiteral("c")));
            n->handle(messageEvent("dm", "bob", std::nullopt));
            n->mute(QStringLiteral("a"), MuteLevel::all, 1h);
            n->mute(QStringLiteral("c"), MuteLevel::exceptMentions, std::nullopt);
        } // quitting saves
        auto n = std::make_unique<UnreadNotifier>(
            kMe, std::make_shared<UnreadStore>(std::make_shared<SettingsPreferenceStore>(ini), Logger()),
            [](const QString &, MuteLevel) {});
        QCOMPARE(n->state().counts(), (UnreadState::Counts{{"a", 2}, {"dm", 1}}));
        QCOMPARE(n->state().muteFor("c"), Mute(MuteLevel::exceptMentions));
        QCOMPARE(n->state().muteFor("a").level(), MuteLevel::all);
        const qint64 left = QDateTime::currentDateTime().msecsTo(*n->state().muteFor("a").until());
        QVERIFY2(left > 3'500'000 && left <= 3'600'000, qPrintable(QString::number(left)));
        QCOMPARE(n->describeMute("a"), QStringLiteral("Nothing at all, 59m left"));
    }

    // A timed mute stops showing when it ends: one timer at the earliest end,
    // observers told, nothing written.
    void aMuteEndsOnTime()
    {
        Fixture f;
        auto n = std::make_unique<UnreadNotifier>(
            kMe, std::make_shared<UnreadStore>(f.prefs, Logger()), [](const QString &, MuteLevel) {});
        n->handle(messageEvent("a", "ann", QStringLiteral("c")));
        n->mute(QStringLiteral("a"), MuteLevel::all, 300ms);
        n->mute(QStringLiteral("b"), MuteLevel::all, 5min);
        n->flush();
        const int writes = f.prefs->stringWrites;
        QVERIFY(n->isMuted("a"));
        QVERIFY(!n->showsBadge("a"));
        QSignalSpy changed(n.get(), &UnreadNotifier::changed);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(changed.wait(3000));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(changed.size(), 1);
        QVERIFY(!n->isMuted("a"));
        QVERIFY(n->showsBadge("a"));
        QVERIFY(n->isMuted("b"));
        // The expired mute is still stored as it was.
        n->flush();
        QCOMPARE(f.prefs->stringWrites, writes);
        QVERIFY(n->state().mutes().contains("a"));
    }
};

namespace {

// The signed-in user as the unread provider sees it: an id and a revision of
// the rest of the record.
const StateProvider<QPair<QString, int>> testUser(QStringLiteral("testUser"),
                                                  [](Ref &) { return QPair<QString, int>(QStringLiteral("u1"), 0); });

} // namespace

class TestUnreadProvider : public QObject {
    Q_OBJECT

private slots:
    // The notifier is rebuilt (and reloads) when the user's id changes, and
    // only then: not for another change of the user record or the API client.
    void rebuiltOnlyForAnotherUser()
    {
        auto prefs = std::make_shared<FlakyPreferenceStore>();
        Container c({preferenceStoreProvider.overrideWithValue(std::shared_ptr<PreferenceStore>(prefs)),
                     credentialStoreProvider.overrideWithValue(
                         std::shared_ptr<CredentialStore>(std::make_shared<test::FakeCredentialStore>())),
                     currentUserIdProvider.overrideWith([](Ref &ref) -> std::optional<QString> {
                         const QPair<QString, int> user = ref.watch(testUser);
                         if (user.first.isEmpty())
                             return std::nullopt;
                         return user.first;
                     })});
        const Subscription watching = c.listen(unreadProvider, [](const UnreadState &) {});
        const std::shared_ptr<ApiClient> api = c.read(apiClientProvider);
        UnreadNotifier *first = &c.notifier(unreadProvider);
        QCOMPARE(first->sessionUserId(), std::optional<QString>("u1"));
        first->handle(messageEvent("a", "ann", QStringLiteral("c")));

        c.set(testUser, QPair<QString, int>("u1", 1));
        c.invalidate(apiClientProvider);
        QCOMPARE(&c.notifier(unreadProvider), first);
        QCOMPARE(c.read(unreadProvider).countFor("a"), 1);

        first->handle(messageEvent("open", "ann", QStringLiteral("c")));
        c.set(selectedChannelProvider, std::optional<QString>("open"));
        c.set(testUser, QPair<QString, int>("u2", 1));
        UnreadNotifier *second = &c.notifier(unreadProvider);
        QVERIFY(second != first);
        QCOMPARE(second->sessionUserId(), std::optional<QString>("u2"));
        // The old one saved on its way out; the new one read it back.
        QCOMPARE(c.read(unreadProvider).countFor("a"), 1);
        // The selected conversation is open in the new one: its count became
        // the divider, and its messages do not count.
        QCOMPARE(second->openChannelId(), std::optional<QString>("open"));
        QCOMPARE(c.read(unreadProvider).dividerCountFor("open"), 1);
        second->handle(messageEvent("open", "ann", QStringLiteral("c")));
        QCOMPARE(c.read(unreadProvider).countFor("open"), 0);

        c.set(testUser, QPair<QString, int>(QString(), 2));
        QCOMPARE(c.notifier(unreadProvider).sessionUserId(), std::nullopt);
        c.dispose();
    }
};

VELMORA_TEST(TestUnreadNotifier)
VELMORA_TEST(TestUnreadProvider)

#include "test_unread_notifier.moc"
