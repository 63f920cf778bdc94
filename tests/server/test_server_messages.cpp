// Message pages, their cursors and orders, and what a sent message looks like.

#include "server_checks.h"

#include <QDateTime>
#include <QSet>

using namespace velmora::test;

// initTestCase creates a fresh "history" channel holding kCount messages with bodies m0 to m119.
// The paging slots read from that channel, so they rely on nothing else being stored in it. The
// other slots either post elsewhere or post only messages that must be refused.
class TestServerMessages : public QObject {
    Q_OBJECT

    static constexpr int kCount = 120;

    DevServerFixture m_server;
    QString m_token;
    QString m_channel;
    // Server replies in posting order: entry i has body "m<i>", which lets slots pick cursor
    // anchors by index.
    QList<QJsonObject> m_sent; // oldest first

    // Builds the query from key/value pairs in the given order; values are percent-encoded because
    // timestamps contain ':'.
    Reply page(const QList<QPair<QString, QString>> &query)
    {
        QStringList items;
        for (const auto &[k, v] : query)
            items.append(k + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(v)));
        return m_server.call(
            "GET", QStringLiteral("/channels/%1/messages?%2").arg(m_channel, items.join(QLatin1Char('&'))),
            {}, m_token);
    }

    static QStringList bodies(const Reply &r)
    {
        QStringList out;
        for (const auto &m : listOf(r, QStringLiteral("messages")))
            out.append(m.toObject().value(QStringLiteral("body")).toString());
        return out;
    }

    // The direction follows the arguments: (4, 0) gives m4, m3, m2, m1, m0 and (10, 12) gives m10,
    // m11, m12.
    static QStringList expectedBodies(int from, int to) // inclusive, either direction
    {
        QStringList out;
        for (int i = from; from <= to ? i <= to : i >= to; from <= to ? ++i : --i)
            out.append(QStringLiteral("m%1").arg(i));
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_token = m_server.signInOwner().accessToken;
        const Reply created =
            m_server.call("POST", QStringLiteral("/communities/%1/channels").arg(m_server.communityId()),
                          QJsonObject{{QStringLiteral("name"), QStringLiteral("history")},
                                      {QStringLiteral("kind"), QStringLiteral("text")},
                                      {QStringLiteral("topic"), QString()}},
                          m_token);
        VELMORA_EXPECT_STATUS(created, 201);
        m_channel = created.json().value(QStringLiteral("id")).toString();
        // Messages are posted one after another, so index order matches creation order, which the
        // expected page orders assume.
        for (int i = 0; i < kCount; ++i) {
            const Reply r =
                m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(m_channel),
                              QJsonObject{{QStringLiteral("body"), QStringLiteral("m%1").arg(i)}}, m_token);
            VELMORA_EXPECT_STATUS(r, 201);
            m_sent.append(r.json());
        }
    }

    void aSentMessageCarriesItsFields()
    {
        const QJsonObject m = m_sent.first();
        QVERIFY(!m.value(QStringLiteral("id")).toString().isEmpty());
        QCOMPARE(m.value(QStringLiteral("channel_id")).toString(), m_channel);
        QVERIFY(!m.value(QStringLiteral("author_id")).toString().isEmpty());
        QCOMPARE(m.value(QStringLiteral("author_username")).toString(), m_server.ownerUsername());
        QVERIFY(m.value(QStringLiteral("author_display_name")).isString());
        QCOMPARE(m.value(QStringLiteral("body")).toString(), QStringLiteral("m0"));
        QVERIFY(m.value(QStringLiteral("attachments")).isArray());
        QVERIFY(m.value(QStringLiteral("link_preview")).isNull());
        const QString kind = m.value(QStringLiteral("kind")).toString();
        // A freshly sent message must be neither a deleted nor a system message.
        QVERIFY(kind != QLatin1String("deleted") && kind != QLatin1String("system"));
        const QString created = m.value(QStringLiteral("created_at")).toString();
        // created_at must be UTC with a trailing Z and parse with milliseconds.
        QVERIFY(created.endsWith(QLatin1Char('Z')));
        QVERIFY(QDateTime::fromString(created, Qt::ISODateWithMs).isValid());
    }

    // limit=50 on 120 messages gives m119 down to m70; the returned cursor pair must equal the
    // created_at and id of m70, the oldest on the page.
    void theFirstPageIsTheNewestFiftyNewestFirst()
    {
        const Reply r = page({{QStringLiteral("limit"), QStringLiteral("50")}});
        VELMORA_EXPECT_STATUS(r, 200);
        QCOMPARE(bodies(r), expectedBodies(kCount - 1, kCount - 50));
        const QJsonObject last = listOf(r, QStringLiteral("messages")).last().toObject();
        QCOMPARE(r.json().value(QStringLiteral("next_before")), last.value(QStringLiteral("created_at")));
        QCOMPARE(r.json().value(QStringLiteral("next_before_id")), last.value(QStringLiteral("id")));
    }

    // Follows next_before and next_before_id until the time cursor comes back null or missing. At
    // most 10 pages are fetched, so a cursor that never ends stops the loop and then fails the
    // final comparison.
    void followingTheCursorWalksTheWholeHistoryOnce()
    {
        QSet<QString> seen;
        QStringList walked;
        QList<QPair<QString, QString>> query{{QStringLiteral("limit"), QStringLiteral("50")}};
        for (int pageNo = 0; pageNo < 10; ++pageNo) {
            const Reply r = page(query);
            VELMORA_EXPECT_STATUS(r, 200);
            for (const auto &m : listOf(r, QStringLiteral("messages"))) {
                const QString id = m.toObject().value(QStringLiteral("id")).toString();
                QVERIFY2(!seen.contains(id), "a message came twice");
                seen.insert(id);
            }
            walked += bodies(r);
            const QJsonValue before = r.json().value(QStringLiteral("next_before"));
            if (before.isNull() || before.isUndefined()) {
                // When the time cursor ends, the id half of the cursor must end with it.
                QVERIFY(r.json().value(QStringLiteral("next_before_id")).isNull());
                break;
            }
            // Both halves of the cursor are passed on, not just the time.
            query = {
                {QStringLiteral("limit"), QStringLiteral("50")},
                {QStringLiteral("before"), before.toString()},
                {QStringLiteral("before_id"), r.json().value(QStringLiteral("next_before_id")).toString()}};
        }
        // The pages joined together must be exactly m119 down to m0, with nothing skipped or
        // repeated.
        QCOMPARE(walked, expectedBodies(kCount - 1, 0));
    }

    void anAfterPageIsOldestFirst()
    {
        // Anchor is m9; an after page leaves out the anchor and runs oldest first, so 50 messages
        // give m10 to m59.
        const QJsonObject anchor = m_sent.at(9);
        const Reply r =
            page({{QStringLiteral("limit"), QStringLiteral("50")},
                  {QStringLiteral("after"), anchor.value(QStringLiteral("created_at")).toString()},
                  {QStringLiteral("after_id"), anchor.value(QStringLiteral("id")).toString()}});
        VELMORA_EXPECT_STATUS(r, 200);
        QCOMPARE(bodies(r), expectedBodies(10, 59));

        const QJsonObject newest = m_sent.last();
        // Asking for messages after the newest one must give an empty page with 200, not an error.
        const Reply none =
            page({{QStringLiteral("limit"), QStringLiteral("50")},
                  {QStringLiteral("after"), newest.value(QStringLiteral("created_at")).toString()},
                  {QStringLiteral("after_id"), newest.value(QStringLiteral("id")).toString()}});
        VELMORA_EXPECT_STATUS(none, 200);
        QVERIFY(bodies(none).isEmpty());
    }

    // Each row passes only one cursor key. Before m5 leaves only m4 to m0, newest first. After
    // m114 leaves m115 to m119, oldest first.
    void eachCursorHalfWorksAlone_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("before only") << "before" << 5 << expectedBodies(4, 0);
        QTest::newRow("before_id only") << "before_id" << 5 << expectedBodies(4, 0);
        QTest::newRow("after only") << "after" << 114 << expectedBodies(115, 119);
        QTest::newRow("after_id only") << "after_id" << 114 << expectedBodies(115, 119);
    }

    void eachCursorHalfWorksAlone()
    {
        QFETCH(QString, key);
        QFETCH(int, anchor);
        QFETCH(QStringList, expected);
        const QJsonObject m = m_sent.at(anchor);
        // Keys ending in _id take the anchor's id; the others take its created_at.
        const QString value = key.endsWith(QLatin1String("_id"))
                                  ? m.value(QStringLiteral("id")).toString()
                                  : m.value(QStringLiteral("created_at")).toString();
        const Reply r = page({{QStringLiteral("limit"), QStringLiteral("50")}, {key, value}});
        VELMORA_EXPECT_STATUS(r, 200);
        QCOMPARE(bodies(r), expected);
    }

    // Each row is a single query key with a value that must be refused with 400 and with that key
    // named as the problem field.
    void badCursorsAreRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("before not a time") << "before"
                                           << "yesterday";
        QTest::newRow("after not a time") << "after"
                                          << "2024-13-45T99:00:00Z";
        // A well-formed id that matches no message is expected to be refused, not treated as an
        // empty page.
        QTest::newRow("unknown before_id") << "before_id"
                                           << "00000000-0000-0000-0000-000000000000";
        QTest::newRow("limit zero") << "limit"
                                    << "0";
        QTest::newRow("limit huge") << "limit"
                                    << "100000";
        QTest::newRow("limit text") << "limit"
                                    << "fifty";
    }

    void badCursorsAreRefused()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        const Reply r = page({{key, value}});
        VELMORA_EXPECT_STATUS(r, 400);
        QVERIFY(isErrorBody(r));
        QCOMPARE(fieldsOf(r), QStringList{key});
    }

    void beforeAndAfterTogetherAreRefused()
    {
        // The same time passed as both before and after must be refused, even though each half
        // alone is accepted.
        const QJsonObject m = m_sent.at(50);
        const Reply r = page({{QStringLiteral("before"), m.value(QStringLiteral("created_at")).toString()},
                              {QStringLiteral("after"), m.value(QStringLiteral("created_at")).toString()}});
        VELMORA_EXPECT_STATUS(r, 400);
    }

    // Posts to the general channel so the history channel keeps exactly m0 to m119 for the paging
    // checks.
    void aLinkPreviewIsKeptAndChecked()
    {
        const Reply ok = m_server.call(
            "POST", QStringLiteral("/channels/%1/messages").arg(m_server.generalChannelId()),
            QJsonObject{{QStringLiteral("body"), QStringLiteral("look https://example.org")},
                        {QStringLiteral("link_preview"),
                         QJsonObject{{QStringLiteral("url"), QStringLiteral("https://example.org/")},
                                     {QStringLiteral("title"), QStringLiteral("Example")}}}},
            m_token);
        VELMORA_EXPECT_STATUS(ok, 201);
        const QJsonObject preview = ok.json().value(QStringLiteral("link_preview")).toObject();
        QCOMPARE(preview.value(QStringLiteral("url")).toString(), QStringLiteral("https://example.org/"));
        QCOMPARE(preview.value(QStringLiteral("title")).toString(), QStringLiteral("Example"));
    }

    // 422 rows send the right JSON types with unacceptable values; 400 rows send a wrong type.
    // 4001 characters is expected to be too long.
    void invalidMessagesAreRefusedAndNotStored_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("empty") << QJsonObject{{QStringLiteral("body"), QStringLiteral("   ")}} << 422;
        QTest::newRow("too long") << QJsonObject{{QStringLiteral("body"), QString(4001, QLatin1Char('x'))}}
                                  << 422;
        // Differs from the accepted preview in the URL scheme only, plus a missing title.
        QTest::newRow("preview of another scheme")
            << QJsonObject{{QStringLiteral("body"), QStringLiteral("x")},
                           {QStringLiteral("link_preview"),
                            QJsonObject{{QStringLiteral("url"), QStringLiteral("javascript:alert(1)")}}}}
            << 422;
        QTest::newRow("unknown attachment")
            << QJsonObject{{QStringLiteral("body"), QStringLiteral("x")},
                           {QStringLiteral("attachment_ids"), QJsonArray{QStringLiteral("no-such-upload")}}}
            << 422;
        QTest::newRow("body of wrong type") << QJsonObject{{QStringLiteral("body"), 42}} << 400;
        QTest::newRow("attachment ids not a list")
            << QJsonObject{{QStringLiteral("body"), QStringLiteral("x")},
                           {QStringLiteral("attachment_ids"), QStringLiteral("abc")}}
            << 400;
    }

    void invalidMessagesAreRefusedAndNotStored()
    {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        const Reply r =
            m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(m_channel), body, m_token);
        VELMORA_EXPECT_STATUS(r, status);
        QVERIFY(isErrorBody(r));
        // The newest message in the history channel must still be m119, which shows the refused
        // message was not stored.
        QCOMPARE(bodies(page({{QStringLiteral("limit"), QStringLiteral("1")}})),
                 QStringList{QStringLiteral("m%1").arg(kCount - 1)});
    }
};

VELMORA_TEST(TestServerMessages)

#include "test_server_messages.moc"
