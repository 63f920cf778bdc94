/*
 * Table-driven Qt tests check that each domain record's fromJson throws TypeError when a key holds
 * the wrong JSON type, and that null or loosely checked keys decode without throwing. The decoder
 * helper maps the record name in each data row to a lambda that calls that record's fromJson and
 * discards the result, so one test body can run every row. The obj helper from the shared decode
 * helpers turns each row's JSON text into the object handed to the decoder. Two further tests pin
 * the exact TypeError message text and the FormatError raised by _requireNonEmpty for a missing or
 * empty key.
 */
#include "decode_helpers.h"
#include "domain/models.h"
#include "test_registry.h"

#include <functional>

using namespace velmora;

// Every record fails as a whole with a TypeError when a key holds the wrong
// JSON type, including keys that are only validated and never kept.
class TestDecodeErrors : public QObject {
    Q_OBJECT
private:
    // Looks up a record name and returns its decoder. A name not in the table gives an empty
    // std::function, which wrongTypes rejects with QVERIFY(decode), so a misspelled record column
    // fails that row instead of calling an empty function, which would throw
    // std::bad_function_call.
    static std::function<void(const QJsonObject &)> decoder(const QString &record)
    {
        // A function-local static table, built once on the first call and shared by every later
        // row. Each lambda casts the decoded record to void because only whether fromJson throws
        // matters here, not what it returns.
        static const QHash<QString, std::function<void(const QJsonObject &)>> decoders{
            {"Message", [](const QJsonObject &o) { (void)Message::fromJson(o); }},
            {"Attachment", [](const QJsonObject &o) { (void)Attachment::fromJson(o); }},
            {"LinkPreview", [](const QJsonObject &o) { (void)LinkPreview::fromJson(o); }},
            {"MessagePage", [](const QJsonObject &o) { (void)MessagePage::fromJson(o); }},
            {"User", [](const QJsonObject &o) { (void)User::fromJson(o); }},
            {"Member", [](const QJsonObject &o) { (void)Member::fromJson(o); }},
            {"Community", [](const QJsonObject &o) { (void)Community::fromJson(o); }},
            {"Channel", [](const QJsonObject &o) { (void)Channel::fromJson(o); }},
            {"Invite", [](const QJsonObject &o) { (void)Invite::fromJson(o); }},
            {"CommunityInvitation", [](const QJsonObject &o) { (void)CommunityInvitation::fromJson(o); }},
            {"VoiceParticipant", [](const QJsonObject &o) { (void)VoiceParticipant::fromJson(o); }},
            {"MediaPolicy", [](const QJsonObject &o) { (void)MediaPolicy::fromJson(o); }},
            {"ScreenShareAllowance", [](const QJsonObject &o) { (void)ScreenShareAllowance::fromJson(o); }},
            {"CallVerdict", [](const QJsonObject &o) { (void)CallVerdict::fromJson(o); }},
        };
        // QHash::value returns a default-constructed value for a missing key, which here is the
        // empty function described above.
        return decoders.value(record);
    }

private slots:
    // Each row gives a record name, the JSON text to decode, and whether decoding must throw
    // TypeError (true) or must not throw at all (false).
    void wrongTypes_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("fails");
        // Keeps each row to one line; the record name is converted from Latin-1 because the
        // literals are plain ASCII.
        auto row = [](const char *name, const char *record, const char *json, bool fails) {
            QTest::newRow(name) << QString::fromLatin1(record) << QByteArray(json) << fails;
        };
        row("message id number", "Message", "{'id':5}", true);
        row("message body object", "Message", "{'body':{}}", true);
        row("message kind number", "Message", "{'kind':1}", true);
        row("message created_at number", "Message", "{'created_at':1714557600}", true);
        row("message edited_at validated", "Message", "{'edited_at':true}", true);
        row("message deleted_at validated", "Message", "{'deleted_at':[]}", true);
        row("message attachments object", "Message", "{'attachments':{'id':'a'}}", true);
        // A wrong type inside a nested attachment object fails the enclosing Message, not just the
        // inner Attachment; the next row shows the same for a link preview.
        row("message bad attachment field", "Message", "{'attachments':[{'size':'12'}]}", true);
        row("message bad preview field", "Message", "{'link_preview':{'url':3}}", true);
        // null is treated like an absent key: every listed key falls back to its default instead
        // of throwing, which is why this row must not fail while the wrong-type rows above must.
        row("message nulls are defaults", "Message", "{'id':null,'body':null,'kind':null,'attachments':null,'edited_at':null}", false);
        row("attachment size string", "Attachment", "{'size':'12'}", true);
        row("attachment thumbnail number", "Attachment", "{'thumbnail_url':1}", true);
        row("preview image_url bool", "LinkPreview", "{'image_url':false}", true);
        row("page messages object", "MessagePage", "{'messages':{}}", true);
        row("page cursor number", "MessagePage", "{'next_before_id':12}", true);
        row("user is_admin string", "User", "{'is_admin':'yes'}", true);
        row("user created_at number", "User", "{'created_at':0}", true);
        row("member role number", "Member", "{'role':3}", true);
        row("member online string", "Member", "{'online':'true'}", true);
        // Member accepts any JSON type for disabled_at, so even an object decodes without error.
        row("member disabled_at any type", "Member", "{'disabled_at':{'x':1}}", false);
        row("community description validated", "Community", "{'description':7}", true);
        row("community owner_id validated", "Community", "{'owner_id':[]}", true);
        row("channel kind bool", "Channel", "{'kind':true}", true);
        // A single non-object element in participants fails the whole Channel, even though the
        // first element is a valid object.
        row("channel participants with a number", "Channel", "{'participants':[{'user_id':'u'},1]}", true);
        row("channel position validated", "Channel", "{'position':'1'}", true);
        row("channel participant username validated", "Channel", "{'participants':[{'username':1}]}", true);
        row("invite consumed_at number", "Invite", "{'consumed_at':5}", true);
        row("invite max_uses string", "Invite", "{'max_uses':'5'}", true);
        row("invite community_id validated", "Invite", "{'community_id':1}", true);
        row("invitation id number", "CommunityInvitation", "{'invitation_id':4}", true);
        row("invitation community_id validated", "CommunityInvitation", "{'community_id':false}", true);
        row("voice muted string", "VoiceParticipant", "{'muted':'no'}", true);
        row("policy max_fps string", "MediaPolicy", "{'screen_share':{'max_fps':'30'}}", true);
        row("policy adaptive_fps validated", "MediaPolicy", "{'screen_share':{'adaptive_fps':'yes'}}", true);
        row("policy rnnoise validated", "MediaPolicy", "{'audio':{'rnnoise':1}}", true);
        row("policy max_voice_participants validated", "MediaPolicy", "{'max_voice_participants':'8'}", true);
        // audio must be an object and screen_share.modes must be an object keyed by mode name; a
        // list in either place throws rather than being ignored.
        row("policy audio list", "MediaPolicy", "{'audio':[]}", true);
        row("policy modes list", "MediaPolicy", "{'screen_share':{'modes':[]}}", true);
        row("policy mode content_hint validated", "MediaPolicy", "{'screen_share':{'modes':{'a':{'content_hint':1}}}}", true);
        // Null sections take their defaults, matching how null keys behave in the Message row
        // above.
        row("policy null sections", "MediaPolicy", "{'audio':null,'screen_share':null,'profile':null}", false);
        row("allowance viewers validated", "ScreenShareAllowance", "{'viewers':'2'}", true);
        row("verdict causes object", "CallVerdict", "{'causes':{}}", true);
        row("verdict rating number", "CallVerdict", "{'rating':1}", true);
    }

    // Runs once per data row: it resolves the record's decoder, then requires either a TypeError
    // or no exception at all. A different exception type thrown on a failing row does not satisfy
    // QVERIFY_THROWS_EXCEPTION, so the row fails.
    void wrongTypes()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, json);
        QFETCH(bool, fails);
        const auto decode = decoder(record);
        QVERIFY(decode);
        if (fails)
            QVERIFY_THROWS_EXCEPTION(TypeError, decode(obj(json)));
        else
            QVERIFY_THROWS_NO_EXCEPTION(decode(obj(json)));
    }

    // Pins the message format as record name, a dot, the key, then the expected and the actual
    // JSON type, using the same Member online case as the table. The QFAIL catches fromJson
    // returning normally.
    void typeErrorNamesRecordAndKey()
    {
        try {
            (void)Member::fromJson(obj("{'online':'true'}"));
            QFAIL("no error");
        } catch (const TypeError &error) {
            QCOMPARE(error.message(), QStringLiteral("Member.online: expected a boolean, got a string"));
        }
    }

    // Only a present, non-empty string passes; an absent key, an empty string, null and a number
    // all raise FormatError.
    void requireNonEmpty_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("fails");
        QTest::newRow("present") << QByteArray("{'e2ee_key':'k'}") << false;
        QTest::newRow("absent") << QByteArray("{}") << true;
        QTest::newRow("empty") << QByteArray("{'e2ee_key':''}") << true;
        QTest::newRow("null") << QByteArray("{'e2ee_key':null}") << true;
        QTest::newRow("number") << QByteArray("{'e2ee_key':5}") << true;
    }

    void requireNonEmpty()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, fails);
        try {
            // On success the value of e2ee_key is returned. QVERIFY(!fails) after it flags rows
            // that were expected to throw but did not.
            QCOMPARE(_requireNonEmpty(obj(json), QStringLiteral("e2ee_key"), QStringLiteral("encrypt the call")),
                     QStringLiteral("k"));
            QVERIFY(!fails);
        } catch (const FormatError &error) {
            QVERIFY(fails);
            // Every failing row yields the same text whatever the reason: the key in double quotes
            // and the purpose given as the third argument, embedded in a fixed sentence.
            QCOMPARE(error.message(),
                     QStringLiteral("the server response is missing \"e2ee_key\", so there is nothing to encrypt "
                                    "the call. The deployment is misconfigured, or the API changed and this client "
                                    "has not."));
        }
    }
};

// Registers the class with the shared test registry. The moc include below is needed because
// Q_OBJECT is declared in this .cpp file.
VELMORA_TEST(TestDecodeErrors)

#include "test_decode_errors.moc"
