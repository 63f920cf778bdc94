/*
 * Covers message-domain decoding and helpers: initialsOf, Message with its Attachment and
 * LinkPreview parts, MessagePage cursors and toWireTimestamp. Message timestamps are converted to
 * local time on decode. Page cursors stay in UTC as sent, and toWireTimestamp renders UTC with
 * milliseconds and a Z suffix. Missing or unparseable values fall back to defaults, such as a
 * placeholder author or the current time, instead of throwing; wrong JSON types are covered by the
 * decode-error tests. Message equality and hashing use the id alone.
 */
#include "decode_helpers.h"
#include "domain/initials.h"
#include "domain/json_reader.h"
#include "domain/message.h"
#include "test_registry.h"

#include <QSet>

using namespace velmora;

class TestMessages : public QObject {
    Q_OBJECT
private slots:
    // Words are split on any run of whitespace. With three or more words only the first and last
    // count. Each initial is upper-cased and taken as a whole user-perceived character, so the
    // combining-mark, emoji-modifier and flag rows are not cut apart. A name with no words gives a
    // question mark.
    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two words, blanks around and between") << "  ada   lovelace " << "AL";
        QTest::newRow("three words take first and last") << "Grace Brewster Hopper" << "GH";
        QTest::newRow("one word") << "linus" << "L";
        QTest::newRow("empty") << "" << "?";
        QTest::newRow("all blank") << " \t\n " << "?";
        QTest::newRow("tabs and newlines split") << "ada\t\nlovelace" << "AL";
        QTest::newRow("combining mark stays whole") << QString::fromUtf8("e\xCC\x81mile zola") << QString::fromUtf8("E\xCC\x81Z");
        QTest::newRow("emoji with skin tone stays whole")
            << QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD fan") << QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "F");
        QTest::newRow("flag is one character") << QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7") << QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
        QTest::newRow("non-latin") << QString::fromUtf8("\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD \xD0\xBF\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2") << QString::fromUtf8("\xD0\x98\xD0\x9F");
    }

    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(initialsOf(name), initials);
    }

    // With no author fields, the display name and username fall back to fixed placeholders, and
    // the initials come from the placeholder display name: Deleted User gives DU.
    void messageDefaultsForAMissingAuthor()
    {
        const Message m = Message::fromJson(obj("{'id':'m1'}"));
        QCOMPARE(m.authorDisplayName(), QStringLiteral("Deleted User"));
        QCOMPARE(m.authorUsername(), QStringLiteral("deleted-user"));
        QCOMPARE(m.authorInitials(), QStringLiteral("DU"));
        QCOMPARE(m.body(), QString());
        QVERIFY(!m.linkPreview());
        QVERIFY(!m.isDeleted());
        QVERIFY(!m.isSystem());
        QVERIFY(m.attachments().isEmpty());
        // Absent timestamp: the time of decoding, in local time.
        QVERIFY(qAbs(m.createdAt().secsTo(QDateTime::currentDateTime())) <= 2);
        QCOMPARE(m.createdAt().timeSpec(), Qt::LocalTime);
    }

    void messageFullDecode()
    {
        const Message m = Message::fromJson(obj("{ 'id':'m1','channel_id':'c1','author_id':'u1','author_username':'ada', 'author_display_name':'Ada Lovelace','body':'hello', 'link_preview':{'url':'https://example.com/a','title':'T','image_id':'i1'}, 'created_at':'2024-05-01T10:00:00.250Z','edited_at':'2024-05-01T11:00:00Z','deleted_at':null, 'attachments':[{'id':'a1','url':'/files/a1','content_type':'image/png','size':12.7,'width':10,'height':20}] }"));
        QCOMPARE(m.channelId(), QStringLiteral("c1"));
        QCOMPARE(m.authorId(), QStringLiteral("u1"));
        QCOMPARE(m.authorInitials(), QStringLiteral("AL"));
        QVERIFY(m.linkPreview());
        QCOMPARE(m.linkPreview()->title(), QStringLiteral("T"));
        // An image_id that is present and an image_url that is absent decode to an engaged
        // optional and an empty one, so callers can tell which image source the preview offers.
        QCOMPARE(m.linkPreview()->imageId(), std::optional<QString>(QStringLiteral("i1")));
        QCOMPARE(m.linkPreview()->imageUrl(), std::nullopt);
        QCOMPARE(m.createdAt().timeSpec(), Qt::LocalTime);
        // The .250 fraction in created_at keeps millisecond precision. createdAt is in local time
        // but holds the same instant as the UTC value.
        QCOMPARE(m.createdAt().toUTC(), QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 250), Qt::UTC));
        QCOMPARE(m.createdAtUtc().timeSpec(), Qt::UTC);
        // QDateTime equality compares instants, so the UTC and local values are equal even though
        // their time specs differ.
        QCOMPARE(m.createdAtUtc(), m.createdAt());
        QCOMPARE(m.attachments().size(), 1);
        const Attachment &a = m.attachments().first();
        // The attachment JSON has no filename key, so the name falls back to file.
        QCOMPARE(a.filename(), QStringLiteral("file"));
        QCOMPARE(a.size(), std::optional<qint64>(12)); // truncated towards zero
        QCOMPARE(a.width(), std::optional<qint64>(10));
        QCOMPARE(a.durationMs(), std::nullopt);
        QCOMPARE(a.thumbnailUrl(), std::nullopt);
    }

    // kind is matched exactly and case-sensitively: only deleted and system set their flags, while
    // absent, null, user and upper-case values leave both false.
    void messageKind_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("system");
        QTest::newRow("absent") << QByteArray("{}") << false << false;
        QTest::newRow("null") << QByteArray("{'kind':null}") << false << false;
        QTest::newRow("deleted") << QByteArray("{'kind':'deleted'}") << true << false;
        QTest::newRow("system") << QByteArray("{'kind':'system'}") << false << true;
        QTest::newRow("user") << QByteArray("{'kind':'user'}") << false << false;
        QTest::newRow("upper-case is not deleted") << QByteArray("{'kind':'DELETED'}") << false << false;
    }

    void messageKind()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, deleted);
        QFETCH(bool, system);
        const Message m = Message::fromJson(obj(json));
        QCOMPARE(m.isDeleted(), deleted);
        QCOMPARE(m.isSystem(), system);
    }

    // A link_preview that is not an object is dropped silently rather than throwing. By contrast,
    // a wrong-typed field inside a preview object fails the whole Message in the decode-error
    // tests.
    void previewOfWrongTypeIsDropped()
    {
        for (const char *preview : {"\"text\"", "5", "[]", "true", "null"}) {
            const Message m = Message::fromJson(obj(QByteArray("{'link_preview':") + preview + "}"));
            QVERIFY2(!m.linkPreview(), preview);
        }
    }

    // Non-object attachment entries are skipped and the remaining objects keep their order. A
    // non-object entry in a MessagePage messages list throws instead.
    void attachmentsSkipNonObjects()
    {
        const Message m = Message::fromJson(obj("{'attachments':[{'id':'a'},3,'x',null,{'id':'b'}]}"));
        QCOMPARE(m.attachments().size(), 2);
        QCOMPARE(m.attachments().at(0).id(), QStringLiteral("a"));
        QCOMPARE(m.attachments().at(1).id(), QStringLiteral("b"));
    }

    void timestamps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("utc"); // invalid: falls back to now
        const QDateTime base(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
        QTest::newRow("utc") << "2024-05-01T10:00:00Z" << base;
        QTest::newRow("offset") << "2024-05-01T12:00:00+02:00" << base;
        // Digits past milliseconds are truncated, not rounded: both .123456 and .123456789 give
        // 123 ms.
        QTest::newRow("microseconds") << "2024-05-01T10:00:00.123456Z" << base.addMSecs(123);
        QTest::newRow("nanoseconds") << "2024-05-01T10:00:00.123456789Z" << base.addMSecs(123);
        // Text that cannot be parsed yields an invalid expected value, which tells the test body
        // to check for the current-time fallback instead.
        QTest::newRow("garbage") << "yesterday" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
    }

    // The object is built with insert so the text reaches created_at verbatim. The two-second
    // window absorbs the delay between decoding and the check.
    void timestamps()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, utc);
        QJsonObject json;
        json.insert(QStringLiteral("created_at"), text);
        const Message m = Message::fromJson(json);
        QCOMPARE(m.createdAt().timeSpec(), Qt::LocalTime);
        if (utc.isValid())
            QCOMPARE(m.createdAt().toUTC(), utc);
        else
            QVERIFY(qAbs(m.createdAt().secsTo(QDateTime::currentDateTime())) <= 2);
    }

    // asDeleted returns a copy that keeps the id, channel, author and creation time, clears the
    // body, preview and attachments, and marks the copy deleted. A system message therefore stops
    // being a system message.
    void asDeletedKeepsAuthorAndTimeOnly()
    {
        const Message m = Message::fromJson(obj("{'id':'m1','channel_id':'c','author_id':'u','author_username':'ada', 'author_display_name':'Ada','body':'secret','kind':'system','created_at':'2024-05-01T10:00:00Z', 'link_preview':{'url':'https://x.org'},'attachments':[{'id':'a'}]}"));
        const Message d = m.asDeleted();
        QCOMPARE(d, m); // same id
        QCOMPARE(d.channelId(), m.channelId());
        QCOMPARE(d.authorId(), m.authorId());
        QCOMPARE(d.authorUsername(), m.authorUsername());
        QCOMPARE(d.authorDisplayName(), m.authorDisplayName());
        QCOMPARE(d.createdAt(), m.createdAt());
        QVERIFY(d.body().isEmpty());
        QVERIFY(!d.linkPreview());
        QVERIFY(d.attachments().isEmpty());
        QVERIFY(d.isDeleted());
        QVERIFY(!d.isSystem());
        QCOMPARE(m.body(), QStringLiteral("secret")); // the original is untouched
    }

    // Message equality and hashing use only the id. Two messages with id x but different bodies
    // collapse into one QSet entry, so three inserts give a size of 2.
    void equalityAndHashFollowTheId()
    {
        const Message a = Message::fromJson(obj("{'id':'x','body':'one'}"));
        const Message b = Message::fromJson(obj("{'id':'x','body':'two'}"));
        const Message c = Message::fromJson(obj("{'id':'y','body':'one'}"));
        QVERIFY(a == b);
        QVERIFY(!(a == c));
        QSet<Message> set{a, b, c};
        QCOMPARE(set.size(), 2);
        // Records without an identifier are equal only to themselves (and copies).
        const LinkPreview p1 = LinkPreview::fromJson(obj("{'url':'https://a'}"));
        const LinkPreview p2 = LinkPreview::fromJson(obj("{'url':'https://a'}"));
        const LinkPreview copy = p1;
        QVERIFY(p1 == copy);
        QVERIFY(!(p1 == p2));
    }

    // isImage and isVideo accept a parameterised type but reject upper case. isDisplayable is
    // stricter: of these rows only png, heic and mp4 pass, while svg, quicktime and the
    // parameterised png do not.
    void attachmentTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("displayable");
        QTest::newRow("png") << "image/png" << true << false << true;
        QTest::newRow("heic") << "image/heic" << true << false << true;
        QTest::newRow("svg") << "image/svg+xml" << true << false << false;
        QTest::newRow("upper-case png") << "IMAGE/PNG" << false << false << false;
        QTest::newRow("with parameter") << "image/png; charset=binary" << true << false << false;
        QTest::newRow("mp4") << "video/mp4" << false << true << true;
        QTest::newRow("quicktime") << "video/quicktime" << false << true << false;
        QTest::newRow("pdf") << "application/pdf" << false << false << false;
        QTest::newRow("empty") << "" << false << false << false;
    }

    void attachmentTypes()
    {
        QFETCH(QString, type);
        QFETCH(bool, image);
        QFETCH(bool, video);
        QFETCH(bool, displayable);
        QJsonObject json;
        json.insert(QStringLiteral("content_type"), type);
        const Attachment a = Attachment::fromJson(json);
        QCOMPARE(a.isImage(), image);
        QCOMPARE(a.isVideo(), video);
        QCOMPARE(a.isDisplayable(), displayable);
    }

    // host is lower-cased and drops any port. isRenderable needs an http or https scheme in any
    // letter case plus a non-empty host, so mailto, ftp, a hostless https URL, a relative path and
    // unparseable text all fail.
    void linkPreviewHost_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("renderable");
        QTest::newRow("https") << "https://Example.com/a?b" << "example.com" << true;
        QTest::newRow("http with port") << "http://example.com:8080/" << "example.com" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://example.com" << "example.com" << true;
        QTest::newRow("mail address") << "mailto:ada@example.com" << "" << false;
        QTest::newRow("ftp has a host but another scheme") << "ftp://example.com/f" << "example.com" << false;
        QTest::newRow("no host") << "https:///path" << "" << false;
        QTest::newRow("relative") << "/just/a/path" << "" << false;
        QTest::newRow("empty") << "" << "" << false;
        QTest::newRow("unparseable") << "http://[::1" << "" << false;
    }

    void linkPreviewHost()
    {
        QFETCH(QString, url);
        QFETCH(QString, host);
        QFETCH(bool, renderable);
        QJsonObject json;
        json.insert(QStringLiteral("url"), url);
        const LinkPreview p = LinkPreview::fromJson(json);
        QCOMPARE(p.host(), host);
        QCOMPARE(p.isRenderable(), renderable);
    }

    // A cursor that is empty, null or an unparseable time yields no value. isLast holds only when
    // both cursors are missing, so one surviving cursor still means there is an older page to
    // fetch.
    void pageCursors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("hasBefore");
        QTest::addColumn<bool>("hasBeforeId");
        QTest::newRow("none") << QByteArray("{'messages':[]}") << false << false;
        QTest::newRow("both") << QByteArray("{'next_before':'2024-05-01T10:00:00Z','next_before_id':'m9'}") << true << true;
        QTest::newRow("empty strings") << QByteArray("{'next_before':'','next_before_id':''}") << false << false;
        QTest::newRow("unparseable time") << QByteArray("{'next_before':'soon','next_before_id':'m9'}") << false << true;
        QTest::newRow("nulls") << QByteArray("{'next_before':null,'next_before_id':null}") << false << false;
    }

    void pageCursors()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, hasBefore);
        QFETCH(bool, hasBeforeId);
        const MessagePage page = MessagePage::fromJson(obj(json));
        QCOMPARE(page.nextBefore().has_value(), hasBefore);
        QCOMPARE(page.nextBeforeId().has_value(), hasBeforeId);
        QCOMPARE(page.isLast(), !hasBefore && !hasBeforeId);
        if (hasBefore) // as sent: not converted to local time
            QCOMPARE(page.nextBefore()->timeSpec(), Qt::UTC);
    }

    // Messages keep the order the server sent them in; ids are not sorted.
    void pageKeepsOrderAndFailsOnANonObject()
    {
        const MessagePage page = MessagePage::fromJson(obj("{'messages':[{'id':'3'},{'id':'1'},{'id':'2'}]}"));
        QStringList ids;
        for (const Message &m : page.messages())
            ids << m.id();
        QCOMPARE(ids, QStringList({"3", "1", "2"}));
        // Unlike attachments inside a Message, a non-object entry in messages throws TypeError
        // rather than being skipped.
        QVERIFY_THROWS_EXCEPTION(TypeError, MessagePage::fromJson(obj("{'messages':[{'id':'1'},7]}")));
        // A bad message fails the whole page.
        QVERIFY_THROWS_EXCEPTION(TypeError, MessagePage::fromJson(obj("{'messages':[{'id':'1'},{'body':5}]}")));
    }

    // toWireTimestamp converts to UTC first, so the +02:00 view of the same instant prints
    // identical text. It also writes three millisecond digits even when they are zero.
    void wireTimestamps()
    {
        const QDateTime utc(QDate(2024, 5, 1), QTime(10, 0, 0, 5), Qt::UTC);
        QCOMPARE(toWireTimestamp(utc), QStringLiteral("2024-05-01T10:00:00.005Z"));
        QCOMPARE(toWireTimestamp(utc.toOffsetFromUtc(7200)), QStringLiteral("2024-05-01T10:00:00.005Z"));
        QCOMPARE(toWireTimestamp(QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC)),
                 QStringLiteral("2024-05-01T10:00:00.000Z"));
    }
};

// Registers the class with the shared test registry; the generated moc file is included after it.
VELMORA_TEST(TestMessages)

#include "test_messages.moc"
