// The mute dialog's state, and the unread reads the views bind to.

#include "providers/session_providers.h"
#include "providers/theme_providers.h"
#include "providers/unread_providers.h"
#include "fake_credential_store.h"
#include "features/unread/mute_dialog.h"
#include "features/unread/unread_badges.h"
#include "providers/unread_providers.h"
#include "test_registry.h"
#include "unread_test_support.h"

#include <QSignalSpy>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// One recorded call of the mute action. An empty length means a mute without an end.
struct MuteCall {
    QString id;
    MuteLevel level;
    std::optional<std::chrono::milliseconds> length;
};

} // namespace

class TestMuteDialog : public QObject {
    Q_OBJECT

    QList<MuteCall> m_calls;

    // Each call makes a new dialog, parented to the test object. Its mute action only records the
    // call in m_calls.
    MuteDialogState *dialog()
    {
        auto *d = new MuteDialogState(this);
        d->setMuteAction([this](const QString &id, MuteLevel level, std::optional<std::chrono::milliseconds> length) {
            m_calls.append({id, level, length});
        });
        return d;
    }

private slots:
    // Runs before each test function and each data row, so call counts start at zero.
    void init() { m_calls.clear(); }

    void contentInOrder()
    {
        MuteDialogState *d = dialog();
        d->open(QStringLiteral("ch1"), QStringLiteral("#general"));
        QCOMPARE(d->title(), QStringLiteral("Mute #general"));
        QCOMPARE(d->levelSectionLabel(), QStringLiteral("How much"));
        QCOMPARE(d->durationSectionLabel(), QStringLiteral("For how long"));
        // Two levels and four durations. The defaults already allow confirming.
        QCOMPARE(d->levelChoices().size(), 2);
        QCOMPARE(d->levelChoices().at(0).toMap().value("title").toString(), QStringLiteral("Only when mentioned"));
        QCOMPARE(d->levelChoices().at(0).toMap().value("subtitle").toString(),
                 QStringLiteral("Silent, unless somebody writes your name"));
        QCOMPARE(d->levelChoices().at(1).toMap().value("title").toString(), QStringLiteral("Nothing at all"));
        QCOMPARE(d->levelChoices().at(1).toMap().value("subtitle").toString(),
                 QStringLiteral("Silent even if somebody writes your name"));
        QStringList chips;
        for (const QVariant &c : d->durationChoices())
            chips << c.toMap().value("label").toString();
        QCOMPARE(chips, (QStringList{"10 minutes", "1 hour", "8 hours", "Until I turn it back on"}));
        QCOMPARE(d->cancelLabel(), QStringLiteral("Cancel"));
        QCOMPARE(d->confirmLabel(), QStringLiteral("Mute"));
        QVERIFY(d->canConfirm());
    }

    void explanationFollowsTheDuration_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("line");
        QTest::newRow("10 minutes") << 0 << "It unmutes itself after 10 minutes.";
        QTest::newRow("1 hour") << 1 << "It unmutes itself after 1 hour.";
        QTest::newRow("8 hours") << 2 << "It unmutes itself after 8 hours.";
        QTest::newRow("until turned off") << 3 << "It stays muted until you turn it back on.";
    }
    // Duration indices 0 to 3 match the chip order, and each has its own explanation line.
    void explanationFollowsTheDuration()
    {
        QFETCH(int, index);
        QFETCH(QString, line);
        MuteDialogState *d = dialog();
        d->open(QStringLiteral("c"), QStringLiteral("Team"));
        d->setDurationIndex(index);
        QCOMPARE(d->durationIndex(), index);
        QCOMPARE(d->explanation(), line);
    }

    void muteAtOnceUsesTheDefaults()
    {
        MuteDialogState *d = dialog();
        QSignalSpy finished(d, &MuteDialogState::finished);
        d->open(QStringLiteral("ch1"), QStringLiteral("#general"));
        // Opening selects level 0 (exceptMentions) and duration 1 (one hour).
        QCOMPARE(d->levelIndex(), 0);
        QCOMPARE(d->durationIndex(), 1);
        // Confirm passes those defaults to the action once, as 1h, sets the result to muted and
        // emits finished once.
        d->confirm();
        QCOMPARE(m_calls.size(), 1);
        QCOMPARE(m_calls[0].id, QStringLiteral("ch1"));
        QCOMPARE(m_calls[0].level, MuteLevel::exceptMentions);
        QCOMPARE(m_calls[0].length, std::optional<std::chrono::milliseconds>(1h));
        QCOMPARE(d->result(), MuteDialogState::Result::muted);
        QCOMPARE(finished.size(), 1);
        // After closing, confirm does nothing further.
        d->confirm(); // closed: a second press does nothing
        QCOMPARE(m_calls.size(), 1);
    }

    void choicesAreFreshEachTime()
    {
        MuteDialogState *d = dialog();
        d->open(QStringLiteral("c"), QStringLiteral("Team"));
        d->setLevelIndex(1);
        d->setDurationIndex(3);
        // 7 is outside the two levels, so the earlier choice of all stays.
        d->setLevelIndex(7); // out of range: ignored
        QCOMPARE(d->chosenLevel(), MuteLevel::all);
        d->cancel();
        QCOMPARE(d->result(), MuteDialogState::Result::cancelled);
        QVERIFY(m_calls.isEmpty());
        // Reopening resets the level, duration and result to their defaults.
        d->open(QStringLiteral("c"), QStringLiteral("Team"));
        QCOMPARE(d->chosenLevel(), MuteLevel::exceptMentions);
        QCOMPARE(d->chosenDuration(), MuteDuration::oneHour);
        QCOMPARE(d->result(), MuteDialogState::Result::open);
        d->setLevelIndex(1);
        d->setDurationIndex(3);
        d->confirm();
        QCOMPARE(m_calls.size(), 1);
        QCOMPARE(m_calls[0].level, MuteLevel::all);
        QCOMPARE(m_calls[0].length, std::nullopt);
    }

    // Wired to the application state: "Mute" mutes through the unread notifier,
    // and the badges reflect it.
    void mutesThroughTheUnreadNotifier()
    {
        auto prefs = std::make_shared<test::FlakyPreferenceStore>();
        Container c({preferenceStoreProvider.overrideWithValue(std::shared_ptr<PreferenceStore>(prefs)),
                     credentialStoreProvider.overrideWithValue(
                         std::shared_ptr<CredentialStore>(std::make_shared<test::FakeCredentialStore>()))});
        // Attached to the container, confirm mutes through the unread notifier instead of a
        // recorded action.
        MuteDialogState d;
        d.attach(c);
        UnreadBadges badges;
        badges.attach(c);
        QSignalSpy changed(&badges, &UnreadBadges::changed);
        // One new message in channel ch of community co gives ch one unread.
        c.notifier(unreadProvider)
            .handle(RealtimeEvent(RealtimeEventType::messageCreated, 1, QStringLiteral("co"),
                                  QJsonObject{{"id", "m1"},
                                              {"channel_id", "ch"},
                                              {"author_id", "ann"},
                                              {"created_at", "2026-03-14T15:00:00Z"}}));
        QCOMPARE(badges.countFor("ch"), 1);
        QVERIFY(badges.showsBadge("ch"));
        QCOMPARE(badges.countForCommunity("co"), 1);
        d.open(QStringLiteral("ch"), QStringLiteral("#general"));
        // Confirming with the defaults mutes ch as "Only when mentioned" for one hour. The badge
        // hides and the community count drops to 0.
        d.confirm();
        QVERIFY(badges.isMuted("ch"));
        QVERIFY(!badges.showsBadge("ch"));
        QCOMPARE(badges.countForCommunity("co"), 0);
        QCOMPARE(badges.describeMute("ch"), QStringLiteral("Only when mentioned, 1h left"));
        // changed fires twice: once for the message and once for the mute.
        QCOMPARE(changed.size(), 2);
        // After unmuting and marking ch read, its count is 0.
        badges.unmute(QStringLiteral("ch"));
        badges.markRead(QStringLiteral("ch"));
        QCOMPARE(badges.countFor("ch"), 0);
        // The container is disposed explicitly while the dialog and badges attached to it still
        // exist.
        c.dispose();
    }
};

VELMORA_TEST(TestMuteDialog)

#include "test_mute_dialog.moc"
