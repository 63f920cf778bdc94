// Bad input gets the error body with a 4xx status and changes nothing.

#include "server_checks.h"

#include <QJsonDocument>

using namespace velmora::test;

// One server and one owner token are shared by every slot, so a row that changed data would show
// up in its own snapshot comparison and could skew later rows.
class TestServerInput : public QObject {
    Q_OBJECT

    DevServerFixture m_server;
    QString m_token;

    // Everything the owner can see, to compare before and after.
    QByteArray snapshot()
    {
        // Concatenates the raw bodies of every listing the owner can read, in a fixed order. A
        // byte comparison of two snapshots therefore fails if any of these listings changes, and
        // it relies on each listing coming back in the same order on repeated calls.
        QByteArray out;
        const Reply communities = m_server.call("GET", QStringLiteral("/communities"), {}, m_token);
        out += communities.body;
        // For each community, its channels, members and invites are added, then the messages of
        // each of its channels.
        for (const auto &c : listOf(communities, QStringLiteral("communities"))) {
            const QString id = c.toObject().value(QStringLiteral("id")).toString();
            const Reply channels =
                m_server.call("GET", QStringLiteral("/communities/%1/channels").arg(id), {}, m_token);
            out += channels.body;
            out += m_server.call("GET", QStringLiteral("/communities/%1/members").arg(id), {}, m_token).body;
            out += m_server.call("GET", QStringLiteral("/communities/%1/invites").arg(id), {}, m_token).body;
            for (const auto &ch : listOf(channels, QStringLiteral("channels")))
                out += m_server
                           .call("GET",
                                 QStringLiteral("/channels/%1/messages")
                                     .arg(ch.toObject().value(QStringLiteral("id")).toString()),
                                 {}, m_token)
                           .body;
        }
        // Notifications and DMs are per user, so they are read once, outside the community loop.
        out += m_server.call("GET", QStringLiteral("/me/notifications"), {}, m_token).body;
        out += m_server.call("GET", QStringLiteral("/dms"), {}, m_token).body;
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_token = m_server.signInOwner().accessToken;
    }

    // Each row holds a method, a path template, a raw body and the expected status. Placeholders
    // are filled in by the test itself, because the ids exist only once the server is running.
    // Bodies that are not a JSON object or carry a wrong type expect 400; well-typed but
    // unacceptable values expect 422.
    void badRequestsAreRefusedWithoutEffect_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path"); // {c} community, {g} #general
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        QTest::newRow("malformed json")
            << QByteArray("POST") << "/communities" << QByteArray("{\"name\": ") << 400;
        QTest::newRow("json list") << QByteArray("POST") << "/communities" << QByteArray("[\"name\"]") << 400;
        QTest::newRow("json string") << QByteArray("POST") << "/channels/{g}/messages" << QByteArray("\"hi\"")
                                     << 400;
        QTest::newRow("empty body") << QByteArray("POST") << "/communities" << QByteArray() << 400;
        QTest::newRow("name of wrong type")
            << QByteArray("POST") << "/communities" << QByteArray("{\"name\": 5}") << 400;
        QTest::newRow("blank name") << QByteArray("POST") << "/communities"
                                    << QByteArray("{\"name\": \"   \"}") << 422;
        QTest::newRow("control characters in a name")
            << QByteArray("POST") << "/communities/{c}/channels"
            << QByteArray("{\"name\": \"a\\u0000b\", \"kind\": \"text\"}") << 422;
        QTest::newRow("unknown channel kind") << QByteArray("POST") << "/communities/{c}/channels"
                                              << QByteArray("{\"name\": \"x\", \"kind\": \"video\"}") << 422;
        QTest::newRow("kind of wrong type") << QByteArray("POST") << "/communities/{c}/channels"
                                            << QByteArray("{\"name\": \"x\", \"kind\": true}") << 400;
        QTest::newRow("unknown role") << QByteArray("PATCH") << "/communities/{c}/members/{owner}"
                                      << QByteArray("{\"role\": \"emperor\"}") << 422;
        QTest::newRow("notification level unknown")
            << QByteArray("PUT") << "/me/notifications/{c}" << QByteArray("{\"level\": \"loud\"}") << 422;
        // max_uses of 0 is expected to give 400 here, not the 422 used for other unacceptable
        // values.
        QTest::newRow("invite uses out of range")
            << QByteArray("POST") << "/communities/{c}/invites"
            << QByteArray("{\"expires_in_hours\": 168, \"max_uses\": 0}") << 400;
        QTest::newRow("invite hours fractional") << QByteArray("POST") << "/communities/{c}/invites"
                                                 << QByteArray("{\"expires_in_hours\": 1.5}") << 400;
        // Message body of 2 MiB of 'a' plus the JSON wrapper; a body this size is expected to get
        // 413.
        QTest::newRow("oversized body")
            << QByteArray("POST") << "/channels/{g}/messages"
            << QByteArray("{\"body\": \"") + QByteArray(2 * 1024 * 1024, 'a') + QByteArray("\"}") << 413;
        QTest::newRow("unknown community")
            << QByteArray("GET") << "/communities/nope/channels" << QByteArray() << 404;
        QTest::newRow("unknown channel")
            << QByteArray("PATCH") << "/channels/nope" << QByteArray("{\"name\": \"x\"}") << 404;
        QTest::newRow("unknown invitation")
            << QByteArray("POST") << "/me/invitations/nope/accept" << QByteArray() << 404;
        QTest::newRow("unknown invite")
            << QByteArray("DELETE") << "/communities/{c}/invites/nope" << QByteArray() << 404;
        QTest::newRow("unknown member")
            << QByteArray("DELETE") << "/communities/{c}/members/nope" << QByteArray() << 404;
        QTest::newRow("unknown upload") << QByteArray("GET") << "/uploads/nope" << QByteArray() << 404;
        // An id holding quotes and encoded spaces must be treated as an unknown community and
        // answered with 404.
        QTest::newRow("quote in an id")
            << QByteArray("GET") << "/communities/x'%20OR%20'1'='1/channels" << QByteArray() << 404;
        // Encoded slashes and dots in an upload id are expected to be treated as an unknown
        // upload, with 404.
        QTest::newRow("encoded dots")
            << QByteArray("GET") << "/uploads/..%2F..%2Fvelmora.sqlite3" << QByteArray() << 404;
        QTest::newRow("encoded nul") << QByteArray("GET") << "/channels/%00/messages" << QByteArray() << 404;
        QTest::newRow("unknown path") << QByteArray("GET") << "/nothing/here" << QByteArray() << 404;
        QTest::newRow("wrong method") << QByteArray("PUT") << "/communities" << QByteArray("{}") << 405;
        // {owner} here sits inside the JSON body and is replaced by the body.replace call in the
        // test.
        QTest::newRow("dm with oneself")
            << QByteArray("POST") << "/dms" << QByteArray("{\"user_id\": \"{owner}\"}") << 422;
        QTest::newRow("dm with a stranger")
            << QByteArray("POST") << "/dms" << QByteArray("{\"user_id\": \"nope\"}") << 404;
        QTest::newRow("diagnostics not objects")
            << QByteArray("POST") << "/diagnostics/ingest"
            << QByteArray("{\"samples\": [1, 2], \"events\": []}") << 400;
        QTest::newRow("refresh token of wrong type")
            << QByteArray("POST") << "/auth/refresh" << QByteArray("{\"refresh_token\": 7}") << 400;
    }

    void badRequestsAreRefusedWithoutEffect()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // The owner id is looked up for each row, since only {owner} rows need it but the cost is
        // one request.
        const QString ownerId = m_server.call("GET", QStringLiteral("/me"), {}, m_token)
                                    .json()
                                    .value(QStringLiteral("id"))
                                    .toString();
        // QString::replace returns a reference to path, so the chain substitutes all three
        // placeholders in place.
        path.replace(QStringLiteral("{c}"), m_server.communityId())
            .replace(QStringLiteral("{g}"), m_server.generalChannelId())
            .replace(QStringLiteral("{owner}"), ownerId);
        body.replace("{owner}", ownerId.toUtf8());

        // The snapshot is taken right before the request, so only this row's request can account
        // for a difference.
        const QByteArray before = snapshot();
        // callRaw sends the bytes unchanged with a JSON content type, which lets malformed and
        // empty bodies reach the server as written.
        const Reply r = m_server.callRaw(method, path, body, "application/json", m_token);
        VELMORA_EXPECT_STATUS(r, status);
        QVERIFY2(isErrorBody(r), r.body.constData());
        // Refusals are expected to carry a JSON content type too, not only a JSON-looking body.
        QVERIFY(r.header("content-type").startsWith("application/json"));
        QCOMPARE(snapshot(), before);
    }

    // Three fields have the wrong type at once: an array, a number and null. The server is
    // expected to name all three, not just the first.
    void typeProblemsNameTheirFields()
    {
        const Reply r = m_server.callRaw("POST", QStringLiteral("/auth/register"),
                                         "{\"invite_code\": [], \"username\": 12, \"password\": null}",
                                         "application/json");
        VELMORA_EXPECT_STATUS(r, 400);
        // The expected list is alphabetical, not the order in which the fields appear in the
        // request body.
        QCOMPARE(fieldsOf(r), (QStringList{QStringLiteral("invite_code"), QStringLiteral("password"),
                                           QStringLiteral("username")}));
    }

    // Slots run in declaration order, so this runs after every bad-request row, including the
    // oversized body, and checks the server still answers.
    void theServerStillServesAfterwards()
    {
        VELMORA_EXPECT_STATUS(m_server.call("GET", QStringLiteral("/me"), {}, m_token), 200);
    }
};

VELMORA_TEST(TestServerInput)

#include "test_server_input.moc"
