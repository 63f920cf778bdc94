// Mutes and the unread state: the reads the badges, totals and menus make,
// and the derivations that the notifier builds on.

#include "data/unread/unread_state.h"
#include "test_registry.h"

using namespace velmora;
using namespace std::chrono_literals;

namespace {

const QDateTime kNow(QDate(2026, 3, 14), QTime(15, 0));

QDateTime in(std::chrono::milliseconds d)
{
    return kNow.addMSecs(d.count());
}

// A state from a compact description: counts, mutes and community membership.
UnreadState stateWith(const UnreadState::Counts &counts, const UnreadState::Mutes &mutes,
                      const UnreadState::CommunityOf &communityOf)
{
    return UnreadState(counts, {}, mutes, communityOf);
}

} // namespace

Q_DECLARE_METATYPE(velmora::Mute)
Q_DECLARE_METATYPE(velmora::MuteLevel)

class TestMute : public QObject {
    Q_OBJECT

private slots:
    void describeAt_data()
    {
        QTest::addColumn<Mute>("mute");
        QTest::addColumn<QString>("text");
        QTest::newRow("no mute") << Mute() << "Not muted";
        QTest::newRow("permanent, all") << Mute(MuteLevel::all) << "Nothing at all, until you turn it back on";
        QTest::newRow("permanent, mentions")
            << Mute(MuteLevel::exceptMentions) << "Only when mentioned, until you turn it back on";
        QTest::newRow("1h59m left") << Mute(MuteLevel::all, in(1h + 59min)) << "Nothing at all, 1h left";
        QTest::newRow("exactly 1h left") << Mute(MuteLevel::all, in(1h)) << "Nothing at all, 1h left";
        QTest::newRow("8h left") << Mute(MuteLevel::exceptMentions, in(8h)) << "Only when mentioned, 8h left";
        QTest::newRow("59m30s left") << Mute(MuteLevel::all, in(59min + 30s)) << "Nothing at all, 59m left";
        QTest::newRow("20s left") << Mute(MuteLevel::exceptMentions, in(20s)) << "Only when mentioned, 1m left";
        QTest::newRow("1ms left") << Mute(MuteLevel::all, in(1ms)) << "Nothing at all, 1m left";
        QTest::newRow("ends now") << Mute(MuteLevel::all, kNow) << "Not muted";
        QTest::newRow("expired") << Mute(MuteLevel::all, in(-1min)) << "Not muted";
        QTest::newRow("level none with an end") << Mute(MuteLevel::none, in(1h)) << "Not muted";
    }
    void describeAt()
    {
        QFETCH(Mute, mute);
        QFETCH(QString, text);
        QCOMPARE(mute.describeAt(kNow), text);
    }

    void activeUntilItsEnd()
    {
        const Mute timed(MuteLevel::exceptMentions, in(10min));
        QVERIFY(timed.isActiveAt(kNow));
        QCOMPARE(timed.levelAt(in(10min - 1ms)), MuteLevel::exceptMentions);
        QVERIFY(!timed.isActiveAt(in(10min)));
        QCOMPARE(timed.levelAt(in(10min)), MuteLevel::none);
        QVERIFY(Mute(MuteLevel::all).isActiveAt(in(1000h)));
    }

    void jsonAndEquality()
    {
        QCOMPARE(Mute(MuteLevel::all).toJson(), (QJsonObject{{"level", "all"}}));
        const QDateTime until(QDate(2026, 3, 14), QTime(16, 30, 5, 250));
        const QJsonObject json = Mute(MuteLevel::exceptMentions, until).toJson();
        QCOMPARE(json.value("level").toString(), QStringLiteral("except_mentions"));
        // Local time without a zone designator.
        QCOMPARE(json.value("until").toString(), QStringLiteral("2026-03-14T16:30:05.250"));
        // The same instant in another representation is the same mute.
        QCOMPARE(Mute(MuteLevel::all, until), Mute(MuteLevel::all, until.toUTC()));
        QVERIFY(!(Mute(MuteLevel::all, until) == Mute(MuteLevel::all)));
        QVERIFY(!(Mute(MuteLevel::all) == Mute(MuteLevel::exceptMentions)));
    }

    void levelIdsAndDurations()
    {
        QCOMPARE(muteLevels::fromId(QStringLiteral("except_mentions")), MuteLevel::exceptMentions);
        QCOMPARE(muteLevels::fromId(QStringLiteral("all")), MuteLevel::all);
        QCOMPARE(muteLevels::fromId(QStringLiteral("ALL")), MuteLevel::none);
        QCOMPARE(muteLevels::fromId(std::nullopt), MuteLevel::none);
        QCOMPARE(muteDurations::length(MuteDuration::tenMinutes), std::optional<std::chrono::milliseconds>(10min));
        QCOMPARE(muteDurations::length(MuteDuration::eightHours), std::optional<std::chrono::milliseconds>(8h));
        QCOMPARE(muteDurations::length(MuteDuration::untilCancelled), std::nullopt);
    }
};

class TestUnreadState : public QObject {
    Q_OBJECT

private slots:
    // One table over the three reads of badges and totals. Community "c"
    // holds channels a, b and m; "x" is a channel of another community.
    void badgesAndTotals_data()
    {
        QTest::addColumn<UnreadState::Mutes>("mutes");
        QTest::addColumn<MuteLevel>("levelOfM");
        QTest::addColumn<MuteLevel>("levelOfA");
        QTest::addColumn<bool>("badgeOfA");
        QTest::addColumn<bool>("badgeOfM");
        QTest::addColumn<int>("totalOfC");

        // Counts: a 2, b 3, m 4, x 7.
        QTest::newRow("nothing muted") << UnreadState::Mutes() << MuteLevel::none << MuteLevel::none << true << true
                                       << 9;
        QTest::newRow("channel muted except mentions")
            << UnreadState::Mutes{{"m", Mute(MuteLevel::exceptMentions)}} << MuteLevel::exceptMentions
            << MuteLevel::none << true << false << 5;
        QTest::newRow("channel muted fully")
            << UnreadState::Mutes{{"m", Mute(MuteLevel::all)}} << MuteLevel::all << MuteLevel::none << true << false
            << 5;
        QTest::newRow("community muted: its channels take its level, badges stay, total 0")
            << UnreadState::Mutes{{"c", Mute(MuteLevel::all)}} << MuteLevel::all << MuteLevel::all << true << true
            << 0;
        QTest::newRow("channel's own level wins over the community's")
            << UnreadState::Mutes{{"c", Mute(MuteLevel::all)}, {"m", Mute(MuteLevel::exceptMentions)}}
            << MuteLevel::exceptMentions << MuteLevel::all << true << false << 0;
        QTest::newRow("community muted except mentions")
            << UnreadState::Mutes{{"c", Mute(MuteLevel::exceptMentions)}} << MuteLevel::exceptMentions
            << MuteLevel::exceptMentions << true << true << 0;
        QTest::newRow("expired channel mute counts as none")
            << UnreadState::Mutes{{"m", Mute(MuteLevel::all, in(-1s))}} << MuteLevel::none << MuteLevel::none << true
            << true << 9;
        QTest::newRow("expired community mute, running channel mute")
            << UnreadState::Mutes{{"c", Mute(MuteLevel::all, in(-1s))}, {"m", Mute(MuteLevel::all, in(1min))}}
            << MuteLevel::all << MuteLevel::none << true << false << 5;
        QTest::newRow("another community's mute changes nothing")
            << UnreadState::Mutes{{"other", Mute(MuteLevel::all)}} << MuteLevel::none << MuteLevel::none << true
            << true << 9;
    }
    void badgesAndTotals()
    {
        QFETCH(UnreadState::Mutes, mutes);
        QFETCH(MuteLevel, levelOfM);
        QFETCH(MuteLevel, levelOfA);
        QFETCH(bool, badgeOfA);
        QFETCH(bool, badgeOfM);
        QFETCH(int, totalOfC);
        const UnreadState s = stateWith({{"a", 2}, {"b", 3}, {"m", 4}, {"x", 7}}, mutes,
                                        {{"a", "c"}, {"b", "c"}, {"m", "c"}, {"x", "other"}});
        QCOMPARE(s.effectiveLevel("m", QStringLiteral("c"), kNow), levelOfM);
        QCOMPARE(s.effectiveLevel("a", QStringLiteral("c"), kNow), levelOfA);
        // Without a community only the channel's own mute counts.
        QCOMPARE(s.effectiveLevel("a", std::nullopt, kNow), s.muteFor("a").levelAt(kNow));
        QCOMPARE(s.showsBadge("a", kNow), badgeOfA);
        QCOMPARE(s.showsBadge("m", kNow), badgeOfM);
        QCOMPARE(s.countForCommunity("c", kNow), totalOfC);
        QVERIFY(!s.showsBadge("no-such-channel", kNow));
    }

    void derivationsKeepTheSameValueWhenNothingChanges()
    {
        const UnreadState s = stateWith({{"a", 2}}, {{"m", Mute(MuteLevel::all)}}, {{"a", "c"}});
        QVERIFY(s.cleared("zzz").sameAs(s));
        QVERIFY(s.withMute("nobody", Mute()).sameAs(s));
        QVERIFY(s.withMute("m", Mute(MuteLevel::all)).sameAs(s));
        QVERIFY(s.prunedTo("c", {"a"}).sameAs(s));
        QVERIFY(!s.cleared("a").sameAs(s));
        QCOMPARE(s.cleared("a").countFor("a"), 0);
        QCOMPARE(s.countFor("a"), 2); // the original is untouched
        QVERIFY(s.touched() == s);
        QVERIFY(!s.touched().sameAs(s));
    }

    void incrementedLearnsTheCommunity()
    {
        UnreadState s;
        s = s.incremented("a", QStringLiteral("c"));
        s = s.incremented("a", std::nullopt);
        s = s.incremented("dm", std::nullopt);
        QCOMPARE(s.countFor("a"), 2);
        QCOMPARE(s.communityOf().value("a"), QStringLiteral("c"));
        QVERIFY(!s.communityOf().contains("dm"));
        QCOMPARE(s.countForCommunity("c", kNow), 2);
        QCOMPARE(s.countForChannels({"dm", "a", "nothing"}), 3);
    }

    void withMuteOfLevelNoneRemoves()
    {
        const UnreadState s = UnreadState().withMute("m", Mute(MuteLevel::all, in(1h)));
        QVERIFY(s.mutes().contains("m"));
        QVERIFY(!s.withMute("m", Mute(MuteLevel::none, in(1h))).mutes().contains("m"));
    }

    // Pruning forgets only channels of the loaded community that are gone;
    // direct messages, other communities and dividers of kept channels stay.
    void pruningKeepsWhatIsStillTrue()
    {
        const UnreadState s(
            {{"a", 1}, {"gone", 2}, {"dm", 3}, {"x", 4}, {"unknown", 5}}, {{"a", 6}, {"gone", 7}},
            {{"gone", Mute(MuteLevel::all)}, {"a", Mute(MuteLevel::exceptMentions)}, {"c", Mute(MuteLevel::all)}},
            {{"a", "c"}, {"gone", "c"}, {"x", "other"}});
        const UnreadState p = s.prunedTo("c", {"a", "b"});
        QCOMPARE(p.counts(), (UnreadState::Counts{{"a", 1}, {"dm", 3}, {"x", 4}, {"unknown", 5}}));
        QCOMPARE(p.dividerCounts(), (UnreadState::Counts{{"a", 6}}));
        QVERIFY(!p.mutes().contains("gone"));
        QVERIFY(p.mutes().contains("a"));
        QVERIFY(p.mutes().contains("c"));
        QCOMPARE(p.communityOf(), (UnreadState::CommunityOf{{"a", "c"}, {"x", "other"}}));
    }

    void nextMuteEndIsTheEarliestRunningEnd()
    {
        const UnreadState s(
            {}, {},
            {{"p", Mute(MuteLevel::all)}, {"late", Mute(MuteLevel::all, in(2h))},
             {"soon", Mute(MuteLevel::exceptMentions, in(5min))}, {"past", Mute(MuteLevel::all, in(-5min))}},
            {});
        QCOMPARE(s.nextMuteEnd(kNow), std::optional<QDateTime>(in(5min)));
        QCOMPARE(s.nextMuteEnd(in(5min)), std::optional<QDateTime>(in(2h)));
        QCOMPARE(s.nextMuteEnd(in(3h)), std::nullopt);
    }
};

VELMORA_TEST(TestMute)
VELMORA_TEST(TestUnreadState)

#include "test_unread_state.moc"
