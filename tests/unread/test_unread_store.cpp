// The stored form of the unread state: what is read back from the preference
// store, entry by entry, and what is written.

#include "data/unread/unread_store.h"
#include "log_capture.h"
#include "test_registry.h"
#include "unread_test_support.h"

#include <QJsonDocument>

using namespace velmora;
using velmora::test::FlakyPreferenceStore;
using velmora::test::LogCapture;

namespace {

QString mutesText(const QString &id, const QJsonObject &entry)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{id, entry}}).toJson(QJsonDocument::Compact));
}

} // namespace

Q_DECLARE_METATYPE(velmora::Mute)
Q_DECLARE_METATYPE(std::optional<velmora::Mute>)

class TestUnreadStore : public QObject {
    Q_OBJECT

private slots:
    // velmora.unread.counts as stored -> counts read, and the warnings logged.
    void counts_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: key missing
        QTest::addColumn<UnreadState::Counts>("counts");
        QTest::addColumn<QStringList>("warnings");

        const QStringList none;
        QTest::newRow("missing") << QVariant() << UnreadState::Counts() << none;
        QTest::newRow("empty text") << QVariant(QString()) << UnreadState::Counts() << none;
        QTest::newRow("whole numbers") << QVariant(R"({"a":3,"b":0})") << UnreadState::Counts{{"a", 3}, {"b", 0}}
                                       << none;
        QTest::newRow("fraction dropped") << QVariant(R"({"a":2.9})") << UnreadState::Counts{{"a", 2}} << none;
        QTest::newRow("bad entries skipped, good ones kept")
            << QVariant(R"({"a":"3","b":null,"c":[1],"d":true,"e":5,"f":-1,"g":1e300,"h":2147483648,"i":2147483647})")
            << UnreadState::Counts{{"e", 5}, {"i", 2147483647}} << none;
        QTest::newRow("not an object") << QVariant(R"([1,2])") << UnreadState::Counts() << none;
        QTest::newRow("a bare number") << QVariant(R"(7)") << UnreadState::Counts() << none;
        QTest::newRow("not JSON") << QVariant(R"({"a":)") << UnreadState::Counts()
                                  << QStringList{"could not decode unread counts"};
        QTest::newRow("stored as another type") << QVariant(42) << UnreadState::Counts()
                                                << QStringList{"could not decode unread counts"};
    }
    void counts()
    {
        QFETCH(QVariant, stored);
        QFETCH(UnreadState::Counts, counts);
        QFETCH(QStringList, warnings);
        auto prefs = std::make_shared<FlakyPreferenceStore>();
        if (stored.typeId() == QMetaType::QString)
            prefs->setString(UnreadStore::countsKey, stored.toString());
        else if (stored.typeId() == QMetaType::Int)
            prefs->setInt(UnreadStore::countsKey, stored.toInt());
        LogCapture log;
        const std::optional<UnreadState> state = UnreadStore(prefs, Logger()).read();
        QVERIFY(state);
        QCOMPARE(state->counts(), counts);
        QStringList logged;
        for (const auto &r : log.records())
            logged << r.message.section(QStringLiteral(": "), 0, 0);
        QCOMPARE(logged, warnings);
    }

    // One entry of velmora.unread.mutes (beside the older list holding "old"
    // and "both") -> the mute of "x" read, and the warnings logged.
    void mutes_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<std::optional<Mute>>("x"); // nothing: no entry for x
        QTest::addColumn<QStringList>("warnings");

        const QDateTime until(QDate(2026, 3, 14), QTime(16, 30));
        const QStringList none;
        QTest::newRow("permanent") << mutesText("x", {{"level", "all"}}) << std::optional(Mute(MuteLevel::all))
                                   << none;
        QTest::newRow("timed, local text") << mutesText("x", {{"level", "except_mentions"}, {"until", "2026-03-14T16:30:00.000"}})
                                           << std::optional(Mute(MuteLevel::exceptMentions, until)) << none;
        QTest::newRow("timed, UTC text is the same instant")
            << mutesText("x", {{"level", "all"}, {"until", until.toUTC().toString(Qt::ISODate)}})
            << std::optional(Mute(MuteLevel::all, until)) << none;
        QTest::newRow("null until is permanent")
            << mutesText("x", {{"level", "all"}, {"until", QJsonValue::Null}}) << std::optional(Mute(MuteLevel::all))
            << none;
        QTest::newRow("unparsable until is permanent")
            << mutesText("x", {{"level", "all"}, {"until", "next tuesday"}}) << std::optional(Mute(MuteLevel::all))
            << none;
        QTest::newRow("unknown level reads as not muted")
            << mutesText("x", {{"level", "loud"}}) << std::optional(Mute(MuteLevel::none)) << none;
        QTest::newRow("missing level reads as not muted")
            << mutesText("x", {}) << std::optional(Mute(MuteLevel::none)) << none;
        QTest::newRow("entry that is not an object is skipped")
            << R"({"x":"all"})" << std::optional<Mute>() << none;
        QTest::newRow("level that is not text: that entry skipped")
            << R"({"x":{"level":2},"y":{"level":"all"}})" << std::optional<Mute>()
            << QStringList{"could not decode mutes"};
        QTest::newRow("until that is not text: that entry skipped")
            << R"({"y":{"level":"all"},"x":{"level":"all","until":12}})" << std::optional<Mute>()
            << QStringList{"could not decode mutes"};
        QTest::newRow("not JSON: the older list only") << R"({"x":)" << std::optional<Mute>()
                                                         << QStringList{"could not decode mutes"};
    }
    void mutes()
    {
        QFETCH(QString, stored);
        QFETCH(std::optional<Mute>, x);
        QFETCH(QStringList, warnings);
        auto prefs = std::make_shared<FlakyPreferenceStore>();
        prefs->setStringList(UnreadStore::olderMutedKey, {"old", "both"});
        // "both" also has a newer entry in every row that decodes; "y" stands beside x.
        QString text = stored;
        const QJsonDocument doc = QJsonDocument::fromJson(stored.toUtf8());
        if (doc.isObject()) {
            QJsonObject o = doc.object();
            o.insert("both", QJsonObject{{"level", "except_mentions"}});
            text = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
        }
        prefs->setString(UnreadStore::mutesKey, text);
        LogCapture log;
        const std::optional<UnreadState> state = UnreadStore(prefs, Logger()).read();
        QVERIFY(state);
        const UnreadState::Mutes &m = state->mutes();
        QCOMPARE(m.contains("x") ? std::optional(m.value("x")) : std::nullopt, x);
        // The older list always mutes fully and without end...
        QCOMPARE(m.value("old"), Mute(MuteLevel::all));
        // ...unless the newer map has the id too.
        QCOMPARE(m.value("both"), doc.isObject() ? Mute(MuteLevel::exceptMentions) : Mute(MuteLevel::all));
        if (stored.contains("\"y\""))
            QCOMPARE(m.value("y"), Mute(MuteLevel::all)); // the other entries are kept
        QStringList logged;
        for (const auto &r : log.records())
            logged << r.message.section(QStringLiteral(": "), 0, 0);
        QCOMPARE(logged, warnings);
    }

    void olderListAloneAndNothingStored()
    {
        auto prefs = std::make_shared<FlakyPreferenceStore>();
        UnreadStore store(prefs, Logger());
        QCOMPARE(store.read()->mutes().size(), 0);
        prefs->setStringList(UnreadStore::olderMutedKey, {"one"});
        QCOMPARE(store.read()->mutes(), (UnreadState::Mutes{{"one", Mute(MuteLevel::all)}}));
    }

    void writesWhatReadsBack()
    {
        auto prefs = std::make_shared<FlakyPreferenceStore>();
        prefs->setStringList(UnreadStore::olderMutedKey, {"old", "unmuted"});
        UnreadStore store(prefs, Logger());
        const QDateTime until(QDate(2026, 3, 14), QTime(16, 30, 5, 250));
        const QDateTime past(QDate(2020, 1, 1), QTime(8, 0));
        const UnreadState state = store.read()
                                      ->copyWith(UnreadState::Counts{{"a", 3}, {"b", 1}}, UnreadState::Counts{{"a", 9}},
                                                 std::nullopt, UnreadState::CommunityOf{{"a", "c"}})
                                      .withMute("m", Mute(MuteLevel::exceptMentions, until))
                                      .withMute("c", Mute(MuteLevel::all))
                                      .withMute("expired", Mute(MuteLevel::all, past))
                                      .withMute("unmuted", Mute());
        QVERIFY(store.write(state));
        QCOMPARE(QJsonDocument::fromJson(prefs->getString(UnreadStore::countsKey)->toUtf8()).object(),
                 (QJsonObject{{"a", 3}, {"b", 1}}));
        const QJsonObject mutes = QJsonDocument::fromJson(prefs->getString(UnreadStore::mutesKey)->toUtf8()).object();
        QCOMPARE(mutes.value("expired").toObject().value("until").toString(), QStringLiteral("2020-01-01T08:00:00.000"));
        QCOMPARE(mutes.value("c").toObject(), (QJsonObject{{"level", "all"}}));
        // The older list's ids are carried into the map, and the list retires.
        QCOMPARE(mutes.value("old").toObject(), (QJsonObject{{"level", "all"}}));
        QVERIFY(!prefs->contains(UnreadStore::olderMutedKey));

        const std::optional<UnreadState> back = store.read();
        QVERIFY(back);
        QCOMPARE(back->counts(), state.counts());
        QCOMPARE(back->mutes().value("m"), state.mutes().value("m"));
        QCOMPARE(back->mutes().value("expired"), state.mutes().value("expired"));
        QCOMPARE(back->mutes().value("old"), Mute(MuteLevel::all));
        // An id of the older list that was unmuted stays unmuted.
        QVERIFY(!back->mutes().contains("unmuted"));
        // Dividers and communities live in memory only.
        QVERIFY(back->dividerCounts().isEmpty());
        QVERIFY(back->communityOf().isEmpty());
    }

    void unreadableOrUnwritableStore()
    {
        auto prefs = std::make_shared<FlakyPreferenceStore>();
        prefs->failReads = true;
        UnreadStore store(prefs, Logger());
        LogCapture log;
        QCOMPARE(store.read(), std::nullopt);
        QCOMPARE(log.lines(), QStringList{"WARNING: could not read unread state: the preference file is malformed"});
        log.clear();
        prefs->failReads = false;
        prefs->failWrites = true;
        QVERIFY(!store.write(UnreadState({{"a", 1}}, {}, {}, {})));
        QCOMPARE(log.lines(),
                 QStringList{"WARNING: could not save unread state: the preference file cannot be written"});
    }
};

VELMORA_TEST(TestUnreadStore)

#include "test_unread_store.moc"
