// The notification decision, rule by rule, and the mention test.

#include "data/notifications/notification_policy.h"
#include "test_registry.h"

using namespace velmora;

namespace {

// The session user's id; the username alice is passed separately to each decision.
const QString kMe = QStringLiteral("u-me");

// A message with a fixed id, channel "ch" and display name Ann; system marks it with kind
// "system".
Message message(const QString &author, const QString &body, bool system = false)
{
    QJsonObject json{{"id", "m1"},
                     {"channel_id", "ch"},
                     {"author_id", author},
                     {"author_display_name", "Ann"},
                     {"body", body},
                     {"created_at", "2026-03-14T15:00:00Z"}};
    if (system)
        json.insert("kind", "system");
    return Message::fromJson(json);
}

} // namespace

// Both types are registered for use as QTest columns.
Q_DECLARE_METATYPE(velmora::MuteLevel)
Q_DECLARE_METATYPE(velmora::NotificationDecision)

class TestNotificationPolicy : public QObject {
    Q_OBJECT

private slots:
    // Each row: on screen, author, body, system, direct, mute level -> decision.
    // The session user is u-me with the username alice.
    void decision_data()
    {
        QTest::addColumn<bool>("onScreen");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("system");
        QTest::addColumn<bool>("direct");
        QTest::addColumn<MuteLevel>("level");
        QTest::addColumn<NotificationDecision>("decision");

        using D = NotificationDecision;
        const auto none = MuteLevel::none;
        const auto mentionsOnly = MuteLevel::exceptMentions;
        const auto all = MuteLevel::all;
        // A system message gives ownMessage even when it is a direct mention, so it is checked
        // ahead of every other rule.
        QTest::newRow("system message, even a direct mention") << false << "ann" << "@alice" << true << true << none
                                                              << D::ownMessage;
        QTest::newRow("system message by me") << false << kMe << "x" << true << false << none << D::ownMessage;
        QTest::newRow("own message in a direct conversation") << false << kMe << "@alice" << false << true << none
                                                              << D::ownMessage;
        QTest::newRow("direct message on screen") << true << "ann" << "hi" << false << true << none
                                                  << D::channelOnScreen;
        // Being on screen wins over a mention.
        QTest::newRow("mention on screen") << true << "ann" << "@alice" << false << false << none
                                           << D::channelOnScreen;
        // A full mute wins over a mention and over a direct message.
        QTest::newRow("mention under a full mute") << false << "ann" << "@alice" << false << false << all << D::muted;
        QTest::newRow("direct message under a full mute") << false << "ann" << "hi" << false << true << all
                                                          << D::muted;
        QTest::newRow("mention passes a mute except mentions")
            << false << "ann" << "hey @alice" << false << false << mentionsOnly << D::mentioned;
        QTest::newRow("no mention under a mute except mentions")
            << false << "ann" << "hey" << false << false << mentionsOnly << D::muted;
        // Being direct is no mention, so except-mentions silences it.
        QTest::newRow("direct message under a mute except mentions")
            << false << "ann" << "hey" << false << true << mentionsOnly << D::muted;
        // Capitals and a following "!" still count as a mention.
        QTest::newRow("mention in a channel") << false << "ann" << "@ALICE!" << false << false << none << D::mentioned;
        // A mention in a direct conversation reports mentioned, not directMessage.
        QTest::newRow("mention in a direct conversation") << false << "ann" << "@alice" << false << true << none
                                                          << D::mentioned;
        QTest::newRow("direct message") << false << "ann" << "hi" << false << true << none << D::directMessage;
        // An empty body does not stop a direct message from notifying.
        QTest::newRow("direct message, empty body") << false << "ann" << "" << false << true << none
                                                    << D::directMessage;
        // The one row where a channel message falls through every rule.
        QTest::newRow("channel message without mention") << false << "ann" << "hi all" << false << false << none
                                                         << D::noMentionInAChannel;
    }
    void decision()
    {
        QFETCH(bool, onScreen);
        QFETCH(QString, author);
        QFETCH(QString, body);
        QFETCH(bool, system);
        QFETCH(bool, direct);
        QFETCH(MuteLevel, level);
        QFETCH(NotificationDecision, decision);
        // Arguments: on screen, own id, username, direct, message, mute level.
        const NotificationDecision got =
            decideNotification(onScreen, kMe, QStringLiteral("alice"), direct, message(author, body, system), level);
        QCOMPARE(got.reason, decision.reason);
        QCOMPARE(got.notify, decision.notify);
    }

    void withoutASessionUser()
    {
        // Nobody's message is one's own, and nothing can mention nobody.
        QCOMPARE(decideNotification(false, std::nullopt, std::nullopt, false, message(kMe, "@alice"), MuteLevel::none),
                 NotificationDecision::noMentionInAChannel);
        // Direct conversations notify whoever the author is when there is no session user.
        QCOMPARE(decideNotification(false, std::nullopt, std::nullopt, true, message(kMe, "hi"), MuteLevel::none),
                 NotificationDecision::directMessage);
    }

    // From the rows: letter case is ignored, the name is matched literally, and a letter, digit,
    // underscore or hyphen right after it blocks a match, while anything may come before the "@".
    void mentions_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("username");
        QTest::addColumn<bool>("mentioned");
        QTest::newRow("exact") << "@alice" << "alice" << true;
        QTest::newRow("any letter case") << "hi @AlIcE" << "alice" << true;
        QTest::newRow("username in capitals") << "hi @alice" << "Alice" << true;
        QTest::newRow("full stop after") << "thanks @alice." << "alice" << true;
        QTest::newRow("exclamation mark after") << "@alice!" << "alice" << true;
        QTest::newRow("comma after") << "@alice, look" << "alice" << true;
        QTest::newRow("space after") << "@alice look" << "alice" << true;
        QTest::newRow("line break after") << "@alice\nlook" << "alice" << true;
        QTest::newRow("letter after") << "@alicea" << "alice" << false;
        QTest::newRow("digit after") << "@alice2" << "alice" << false;
        QTest::newRow("underscore after") << "@alice_" << "alice" << false;
        QTest::newRow("hyphen after") << "@alice-b" << "alice" << false;
        // A failed first occurrence does not end the search.
        QTest::newRow("later occurrence counts") << "@alicea and @alice" << "alice" << true;
        QTest::newRow("no left boundary") << "mail@alice" << "alice" << true;
        QTest::newRow("letters right before") << "xx@alice yy" << "alice" << true;
        QTest::newRow("bare name") << "alice, look" << "alice" << false;
        // Regular-expression characters in the name, "\E" included, are matched as written.
        QTest::newRow("dotted name, literal") << "@a.b" << "a.b" << true;
        QTest::newRow("dot is no wildcard") << "@axb" << "a.b" << false;
        QTest::newRow("dotted name followed by a dot") << "@a.b." << "a.b" << true;
        QTest::newRow("other metacharacters") << "@(x)+[y]" << "(x)+[y]" << true;
        QTest::newRow("backslash-E in the name stays literal") << "@a\\Eb" << "a\\Eb" << true;
        // An empty username never matches, even a bare "@".
        QTest::newRow("empty username") << "@" << "" << false;
        QTest::newRow("empty body") << "" << "alice" << false;
    }
    void mentions()
    {
        QFETCH(QString, body);
        QFETCH(QString, username);
        QFETCH(bool, mentioned);
        // Qualified because this slot, also named mentions, hides the free function inside the
        // class.
        QCOMPARE(velmora::mentions(body, username), mentioned);
    }

    void noUsernameNeverMentions()
    {
        // Without a username even an exact "@alice" is no mention.
        QVERIFY(!velmora::mentions(QStringLiteral("@alice"), std::nullopt));
        // The cached expression follows a change of username.
        QVERIFY(velmora::mentions(QStringLiteral("@bob"), QStringLiteral("bob")));
        // The same body now fails for alice right after matching for bob.
        QVERIFY(!velmora::mentions(QStringLiteral("@bob"), QStringLiteral("alice")));
    }
};

VELMORA_TEST(TestNotificationPolicy)

#include "test_notification_policy.moc"
