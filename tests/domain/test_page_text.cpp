/*
 * Checks that MessagePage::fromJsonText, which reads text through the fast parser, decodes every
 * text to what parseJsonObject followed by MessagePage::fromJson makes of it. Each row of
 * sameAsQtDocument_data holds a text and the verdict SimdJsonDocument must reach on its own.
 * sameAsQtDocument checks that verdict, then runs both decoders through decodeWith so that a
 * thrown TypeError or FormatError becomes comparable text, and then matches the two pages field by
 * field with compareFields. The other slots pin the exact error words, hold parseTimestamp to
 * QDateTime::fromString over thousands of generated timestamps, and check a few decoded values
 * directly.
 */
#include "domain/json_reader.h"
#include "domain/message.h"
#include "domain/simd_json_reader.h"
#include "test_registry.h"

#include <QtTest>

#include <cmath>
#include <functional>

using namespace velmora;

// Registers Outcome with Qt's meta-type system, which QTest::addColumn<Outcome> and
// QFETCH(Outcome, ...) below need before they can store it in a data row.
Q_DECLARE_METATYPE(SimdJsonDocument::Outcome)

namespace {

using Outcome = SimdJsonDocument::Outcome;

// What decoding a text gave: the page, or the error's type and words.
struct Decoded {
    // Set only when the decoder returned normally; error is then left empty.
    std::optional<MessagePage> page;
    // The exception's type name, a colon and its message, so a TypeError and a FormatError with
    // the same words still compare unequal.
    QString error;
};

// Runs one decoder and turns its two expected exception types into text; any other exception is
// not caught here.
Decoded decodeWith(const std::function<MessagePage()> &decode)
{
    try {
        return {decode(), {}};
    } catch (const TypeError &e) {
        return {std::nullopt, QStringLiteral("TypeError: ") + e.message()};
    } catch (const FormatError &e) {
        return {std::nullopt, QStringLiteral("FormatError: ") + e.message()};
    }
}

// Every field of both pages. Timestamps that were absent are "now" at each
// decoding, so two decodings may differ by the time between them.
void compareFields(const MessagePage &fast, const MessagePage &reference)
{
    QCOMPARE(fast.nextBefore(), reference.nextBefore());
    // Equal QDateTimes need only share an instant, so the offset is compared on its own; the line
    // above has already matched whether a cursor is present, so both sides hold one here.
    if (fast.nextBefore())
        QCOMPARE(fast.nextBefore()->offsetFromUtc(), reference.nextBefore()->offsetFromUtc());
    QCOMPARE(fast.nextBeforeId(), reference.nextBeforeId());
    QCOMPARE(fast.messages().size(), reference.messages().size());
    // Messages are paired by position, so both decoders must keep the order of the text.
    for (qsizetype i = 0; i < fast.messages().size(); ++i) {
        const Message &f = fast.messages().at(i);
        const Message &r = reference.messages().at(i);
        QCOMPARE(f.id(), r.id());
        QCOMPARE(f.channelId(), r.channelId());
        QCOMPARE(f.authorId(), r.authorId());
        QCOMPARE(f.authorUsername(), r.authorUsername());
        QCOMPARE(f.authorDisplayName(), r.authorDisplayName());
        QCOMPARE(f.body(), r.body());
        QCOMPARE(f.isDeleted(), r.isDeleted());
        QCOMPARE(f.isSystem(), r.isSystem());
        // Only the fast page's creation time is held to UTC; the reference's time is checked
        // through the instant alone.
        QCOMPARE(f.createdAtUtc().timeSpec(), Qt::UTC);
        QVERIFY(qAbs(f.createdAtUtc().msecsTo(r.createdAtUtc())) < 2000);
        QCOMPARE(f.linkPreview().has_value(), r.linkPreview().has_value());
        // Preview fields are read only after both sides agreed on having a preview.
        if (f.linkPreview()) {
            QCOMPARE(f.linkPreview()->url(), r.linkPreview()->url());
            QCOMPARE(f.linkPreview()->title(), r.linkPreview()->title());
            QCOMPARE(f.linkPreview()->description(), r.linkPreview()->description());
            QCOMPARE(f.linkPreview()->imageId(), r.linkPreview()->imageId());
            QCOMPARE(f.linkPreview()->imageUrl(), r.linkPreview()->imageUrl());
        }
        QCOMPARE(f.attachments().size(), r.attachments().size());
        // Attachments are paired by index too, after their counts matched above.
        for (qsizetype j = 0; j < f.attachments().size(); ++j) {
            const Attachment &fa = f.attachments().at(j);
            const Attachment &ra = r.attachments().at(j);
            QCOMPARE(fa.id(), ra.id());
            QCOMPARE(fa.url(), ra.url());
            QCOMPARE(fa.contentType(), ra.contentType());
            QCOMPARE(fa.filename(), ra.filename());
            QCOMPARE(fa.size(), ra.size());
            QCOMPARE(fa.width(), ra.width());
            QCOMPARE(fa.height(), ra.height());
            QCOMPARE(fa.durationMs(), ra.durationMs());
            QCOMPARE(fa.thumbnailUrl(), ra.thumbnailUrl());
        }
    }
}

// Text written with single quotes for double ones (moc misreads raw string
// literals that hold "//").
QByteArray J(QByteArray text)
{
    // Every single quote becomes a double one, so a text that needs a real single quote (the
    // "single quotes" row) must skip J, and bytes appended after a J call stay as written.
    return text.replace('\'', '"');
}

// One message whose body is depth empty lists nested in one another, e.g. depth 2 gives
// "body":[[]]; the rows expect depth 900 to be decided by the fast parser and 1100 to be left
// undecided.
QByteArray nested(int depth)
{
    return J("{'messages':[{'id':'m','body':") + QByteArray(depth, '[') + QByteArray(depth, ']') + "}]}";
}

} // namespace

// The page decoded from its text by the fast parser must be, for every text,
// what QJsonDocument and MessagePage::fromJson make of it: the same records,
// or the same error in the same words.
class TestPageText : public QObject {
    Q_OBJECT
private slots:
    // Each row is a text and the verdict the fast parser reaches without the reference; Undecided
    // marks texts it does not settle as an object, list or scalar, yet fromJsonText must still
    // agree with the reference on them.
    void sameAsQtDocument_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Outcome>("outcome"); // what the fast parser decides alone
        auto row = [](const char *name, const QByteArray &text, Outcome outcome) {
            QTest::newRow(name) << text << outcome;
        };
        // A complete set of a message's own fields, with no body or kind; page() places extra text
        // right after them, so the extra must begin with a comma, and a key that repeats one of
        // these, as ",'id':5" does, comes after the first value. page({}) gives a valid page with
        // nothing added.
        const QByteArray message = J("'id':'m1','channel_id':'c1','author_id':'u1','author_username':'ada',"
                                     "'author_display_name':'Ada','created_at':'2024-05-01T10:00:00.123456Z'");
        auto page = [&](const QByteArray &extra) {
            return J("{'messages':[{") + message + extra + J("}],'next_before':'2024-05-01T12:00:00+02:00',"
                                                          "'next_before_id':'m0'}");
        };

        // Two messages: one that uses every field, with a fractional duration_ms and a null
        // edited_at, and one with only an id, a kind and a time.
        row("full page", J("{'messages':[{") + message + J(",'body':'hi','kind':'system','edited_at':null,"
            "'attachments':[{'id':'a1','url':'/u/a1','content_type':'image/png','filename':'s.png','size':123456,"
            "'width':800,'height':600,'duration_ms':1500.9,'thumbnail_url':'/t'}],"
            "'link_preview':{'url':'https://e.org','title':'T','description':'D','image_id':'i','image_url':'/i'}},"
            "{'id':'m2','kind':'deleted','created_at':'2024-05-01T09:59:00Z'}],"
            "'next_before':'2024-05-01T09:00:00Z','next_before_id':'m0'}"), Outcome::Object);
        row("empty object", "{}", Outcome::Object);
        row("nulls and absent keys take defaults",
            J("{'messages':[{'id':null,'body':null,'kind':null,'attachments':null,'link_preview':null,"
              "'edited_at':null,'created_at':null}],'next_before':null,'next_before_id':null}"), Outcome::Object);
        row("messages null", J("{'messages':null}"), Outcome::Object);
        row("unparseable cursor and time", J("{'messages':[{'created_at':'soon'}],'next_before':'later'}"),
            Outcome::Object);

        // Fields of the wrong type inside an otherwise valid object: the fast parser still calls
        // the text an object, and whatever the reference makes of each one, an error or a default,
        // the fast path must give the same.
        row("message id number", page(J(",'id':5")), Outcome::Object);
        row("message body object", page(J(",'body':{}")), Outcome::Object);
        row("message body list", page(J(",'body':['x']")), Outcome::Object);
        row("message kind boolean", page(J(",'kind':true")), Outcome::Object);
        row("message created_at number", page(J(",'created_at':1714557600")), Outcome::Object);
        row("message edited_at validated", page(J(",'edited_at':false")), Outcome::Object);
        row("message deleted_at validated", page(J(",'deleted_at':{}")), Outcome::Object);
        row("message attachments object", page(J(",'attachments':{'id':'a'}")), Outcome::Object);
        row("attachment size string", page(J(",'attachments':[{'size':'12'}]")), Outcome::Object);
        row("attachment thumbnail number", page(J(",'attachments':[{'thumbnail_url':1}]")), Outcome::Object);
        row("attachment id null", page(J(",'attachments':[{'id':null}]")), Outcome::Object);
        // Numbers, strings, null, lists and booleans sit among the attachment objects;
        // valuesThroughTheFastParser shows a number skipped while the objects around it are kept.
        row("attachments skip non-objects", page(J(",'attachments':[{'id':'a'},3,'x',null,[],true,{'id':'b'}]")),
            Outcome::Object);
        row("preview field number", page(J(",'link_preview':{'url':3}")), Outcome::Object);
        row("preview string dropped", page(J(",'link_preview':'https://e.org'")), Outcome::Object);
        row("preview list dropped", page(J(",'link_preview':[{'url':'x'}]")), Outcome::Object);
        row("preview number dropped", page(J(",'link_preview':5")), Outcome::Object);
        row("page messages object", J("{'messages':{'id':'m'}}"), Outcome::Object);
        row("page messages string", J("{'messages':'m'}"), Outcome::Object);
        row("page element number", J("{'messages':[{'id':'1'},7]}"), Outcome::Object);
        row("page element null", J("{'messages':[null]}"), Outcome::Object);
        row("page element list", J("{'messages':[[]]}"), Outcome::Object);
        row("page cursor number", J("{'next_before_id':12}"), Outcome::Object);
        row("page time boolean", J("{'next_before':true}"), Outcome::Object);
        // Duplicate keys within one object; the row names say the last one counts, and the
        // reference decides what is expected.
        row("repeated keys: the last wins", page(J(",'body':'first','body':'second','body':'third'")),
            Outcome::Object);
        row("repeated keys: a bad first one is overridden", page(J(",'body':5,'body':'ok'")), Outcome::Object);
        row("escaped key", page(J(",'\\u0062ody':'escaped key'")), Outcome::Object);

        // Number conversions the fast parser settles itself: fractions, both 64-bit limits and
        // huge magnitudes; valuesThroughTheFastParser shows -12.9 read as -12 and 1e300 as 9e18.
        row("size fraction truncated", page(J(",'attachments':[{'size':-12.9}]")), Outcome::Object);
        row("largest signed 64-bit", page(J(",'attachments':[{'size':9223372036854775807}]")), Outcome::Object);
        row("smallest signed 64-bit", page(J(",'attachments':[{'size':-9223372036854775808}]")), Outcome::Object);
        row("largest unsigned 64-bit", page(J(",'attachments':[{'size':18446744073709551615}]")), Outcome::Object);
        row("1e300 clamped", page(J(",'attachments':[{'size':1e300,'width':-1E300}]")), Outcome::Object);
        row("subnormal", page(J(",'attachments':[{'size':1e-310}]")), Outcome::Object);
        // From here on the fast parser leaves numbers undecided: integers beyond 64 bits, values
        // too large or too small for a double, and zero written with a fraction, while -0 stays
        // decided.
        row("integer past 64 bits", page(J(",'attachments':[{'size':123456789012345678901234567890}]")),
            Outcome::Undecided);
        row("negative integer past 64 bits", page(J(",'attachments':[{'size':-9223372036854775809}]")),
            Outcome::Undecided);
        row("overflow", page(J(",'attachments':[{'size':1e400}]")), Outcome::Undecided);
        row("underflow", page(J(",'attachments':[{'size':2e-324}]")), Outcome::Undecided);
        // Four hundred zeros after the point put this value below the smallest double, and it sits
        // in a key the page never reads; the verdict still becomes Undecided.
        row("underflow in a key never read", J("{'extra':[0.") + QByteArray(400, '0') + "1]}", Outcome::Undecided);
        row("zero written as a fraction", page(J(",'attachments':[{'size':0.0}]")), Outcome::Undecided);
        row("negative zero", page(J(",'attachments':[{'size':-0}]")), Outcome::Object);

        // Raw bytes are appended outside J, so the closing quote is written as an escaped double
        // quote.
        row("UTF-8 body", page(J(",'body':'") + QByteArray("\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 "
                                                           "\xe4\xb8\xad\xe6\x96\x87") + "\""),
            Outcome::Object);
        row("escaped BMP characters", page(J(",'body':'\\u00e9\\u20ac\\u4e2d \\\" \\\\ \\/ \\b\\f\\n\\r\\t'")),
            Outcome::Object);
        row("escaped surrogate pair", page(J(",'body':'\\ud83d\\ude00 \\uD83D\\uDE00'")), Outcome::Object);
        row("escaped NUL", page(J(",'body':'a\\u0000b'")), Outcome::Object);
        row("noncharacters", page(J(",'body':'") + QByteArray("\xef\xbf\xbf\xf4\x8f\xbf\xbf") + "\""),
            Outcome::Object);
        // Escapes that do not form valid UTF-16, bytes that are not valid UTF-8, and control
        // characters left raw inside strings are all left undecided.
        row("lone high surrogate", page(J(",'body':'\\ud800x'")), Outcome::Undecided);
        row("lone low surrogate", page(J(",'body':'\\udc00'")), Outcome::Undecided);
        row("reversed surrogates", page(J(",'body':'\\ude00\\ud83d'")), Outcome::Undecided);
        row("invalid UTF-8", page(J(",'body':'") + QByteArray("\xff\xfe") + "\""), Outcome::Undecided);
        row("overlong UTF-8", page(J(",'body':'") + QByteArray("\xc0\xaf") + "\""), Outcome::Undecided);
        row("UTF-8 surrogate", page(J(",'body':'") + QByteArray("\xed\xa0\x80") + "\""), Outcome::Undecided);
        row("truncated UTF-8", page(J(",'body':'") + QByteArray("\xe2\x82") + "\""), Outcome::Undecided);
        row("raw tab in a string", page(J(",'body':'a\tb'")), Outcome::Undecided);
        row("raw newline in a string", page(J(",'body':'a\nb'")), Outcome::Undecided);
        // The prefix bytes come before the opening brace.
        row("byte order mark", QByteArray("\xef\xbb\xbf") + page({}), Outcome::Undecided);

        // Dropping the last three characters removes 0"} from the closing ..."m0"}, which leaves a
        // string and the object unclosed.
        row("truncated", page({}).chopped(3), Outcome::Undecided);
        row("trailing garbage", page({}) + " x", Outcome::Undecided);
        row("two documents", page({}) + page({}), Outcome::Undecided);
        row("NUL after the document", page({}) + QByteArray(1, '\0'), Outcome::Undecided);
        row("trailing comma", J("{'messages':[],}"), Outcome::Undecided);
        // Written without J, so the quotes stay single.
        row("single quotes", "{'messages':[]}", Outcome::Undecided);
        row("empty text", "", Outcome::Undecided);
        row("blank text", " \n\t ", Outcome::Undecided);
        row("HTML", "<html>Bad gateway</html>", Outcome::Undecided);
        row("deep nesting", nested(900), Outcome::Object);
        row("too deep nesting", nested(1100), Outcome::Undecided);

        // Valid texts whose top level is not an object get their own verdicts; errorsInTheirWords
        // shows fromJsonText turning a list into a TypeError but a number into a FormatError.
        row("list", J("[{'id':'m'}]"), Outcome::List);
        row("empty list", "[]", Outcome::List);
        row("string", J("'messages'"), Outcome::Scalar);
        row("number", "42", Outcome::Scalar);
        row("true", "true", Outcome::Scalar);
        row("null", "null", Outcome::Scalar);
    }

    void sameAsQtDocument()
    {
        QFETCH(QByteArray, text);
        QFETCH(Outcome, outcome);
        // The verdict is checked on its own, apart from what either decoder returns.
        QCOMPARE(SimdJsonDocument(text).outcome(), outcome);

        // Both decoders run through decodeWith, so a throw on one side alone shows up as differing
        // error text or a differing page presence.
        const Decoded fast = decodeWith([&] { return MessagePage::fromJsonText(text); });
        const Decoded reference = decodeWith([&] { return MessagePage::fromJson(parseJsonObject(text)); });
        // Errors must match word for word; when both sides threw, neither has a page and no fields
        // are compared.
        QCOMPARE(fast.error, reference.error);
        QCOMPARE(fast.page.has_value(), reference.page.has_value());
        if (fast.page)
            compareFields(*fast.page, *reference.page);
    }

    // The table above compares the two ways; these pin what both must give.
    void errorsInTheirWords()
    {
        // Only the fast path is called here; sameAsQtDocument already ties the reference to the
        // same words.
        const auto error = [](const QByteArray &text) {
            return decodeWith([&] { return MessagePage::fromJsonText(text); }).error;
        };
        QCOMPARE(error(J("{'messages':[{'attachments':[{'size':'12'}]}]}")),
                 QStringLiteral("TypeError: Attachment.size: expected a number, got a string"));
        QCOMPARE(error(J("{'messages':[{'id':'1'},7]}")),
                 QStringLiteral("TypeError: MessagePage.messages: expected a list of objects, got an element that "
                                "is a number"));
        QCOMPARE(error(J("{'messages':[{'edited_at':{}}]}")),
                 QStringLiteral("TypeError: Message.edited_at: expected a string, got an object"));
        // A valid non-object is a TypeError that names what it got, while a bare number and a
        // cut-off text both give the same FormatError.
        QCOMPARE(error("[]"), QStringLiteral("TypeError: the server's answer: expected an object, got a list"));
        QCOMPARE(error("42"), QStringLiteral("FormatError: the server's answer is not JSON"));
        QCOMPARE(error("{"), QStringLiteral("FormatError: the server's answer is not JSON"));
    }

    // The server's own timestamp form is read by hand; every text must still
    // give what QDateTime::fromString gives.
    void timestampsAsQtReadsThem()
    {
        // Hand-picked cases: fraction lengths and rounding edges, impossible dates and times, year
        // bounds, missing seconds, an offset, a missing zone, lowercase letters and other
        // separators.
        QStringList texts{
            "2024-05-01T10:00:00Z", "2024-05-01T10:00:00.5Z", "2024-05-01T10:00:00.25Z",
            "2024-05-01T10:00:00.1235Z", "2024-05-01T10:00:00.1234Z", "2024-05-01T10:00:00.0005Z",
            "2024-05-01T10:00:00.999999999Z", "2024-12-31T23:59:59.9996Z", "2024-05-01T10:00:00.1234567891Z",
            "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00,5Z", "2024-02-29T10:00:00Z", "2023-02-29T10:00:00Z",
            "2024-04-31T10:00:00Z", "2024-13-01T10:00:00Z", "2024-00-01T10:00:00Z", "2024-05-01T24:00:00Z",
            "2024-05-01T23:60:00Z", "2024-05-01T10:00:60Z", "0000-01-01T00:00:00Z", "0001-01-01T00:00:00Z",
            "9999-12-31T23:59:59.999Z", "2024-05-01T10:00Z", "2024-05-01T10:00:00+02:00", "2024-05-01T10:00:00",
            "2024-05-01 10:00:00Z", "2024-05-01t10:00:00z", "2024-05-01T10:00:00.12a4Z", "2024-0a-01T10:00:00Z",
            QString::fromUtf8("2024-05-01T10:00:00.Ù¡Z"), "+2024-05-01T10:00:00Z", "2024-5-1T10:00:00Z",
        };
        // Every fraction of up to four digits, halves included, on the last instant of a year.
        for (int digits = 1; digits <= 4; ++digits) {
            // Ten to the power of digits values, each zero-padded to that width: digits 2 gives
            // .00 to .99, and the four passes add 11110 texts in all.
            const int count = int(std::pow(10, digits));
            for (int fraction = 0; fraction < count; ++fraction)
                texts << QStringLiteral("2024-12-31T23:59:59.%1Z").arg(fraction, digits, 10, QLatin1Char('0'));
        }
        // Three scrambled digits (i times 7919 modulo 1000, zero-padded), then either 5 or 4999
        // followed by i: i = 1 gives .9195Z and i = 2 gives .83849992Z.
        for (int i = 0; i < 2000; ++i) // longer fractions, odd and half
            texts << QStringLiteral("2024-05-01T10:00:00.%1%2Z").arg(i * 7919 % 1000, 3, 10, QLatin1Char('0'))
                         .arg(i % 2 ? QStringLiteral("5") : QStringLiteral("4999%1").arg(i));
        for (const QString &text : std::as_const(texts)) {
            const QDateTime mine = parseTimestamp(text);
            const QDateTime qt = QDateTime::fromString(text, Qt::ISODateWithMs);
            // Both must agree on validity; for a text Qt rejects, nothing else is compared.
            QVERIFY2(mine.isValid() == qt.isValid(), qPrintable(text));
            if (!qt.isValid())
                continue;
            QVERIFY2(mine == qt, qPrintable(text));
            // QDateTime equality compares instants only, so the spec and offset are checked as
            // well.
            QVERIFY2(mine.timeSpec() == qt.timeSpec() && mine.offsetFromUtc() == qt.offsetFromUtc(), qPrintable(text));
        }
    }

    void valuesThroughTheFastParser()
    {
        // A single text that exercises the decoder's conversions, read through the fast parser
        // alone and checked against fixed values.
        const MessagePage page = MessagePage::fromJsonText(
            J("{'messages':[{'id':'m1','body':'\\ud83d\\ude00 caf\\u00e9','created_at':'2024-05-01T12:00:00.123456+02:00',"
              "'link_preview':'dropped','attachments':[{'id':'a','size':-12.9,'width':1e300},7,{'id':'b'}]}],"
              "'next_before':'2024-05-01T12:00:00+02:00','next_before_id':'m0'}"));
        QCOMPARE(page.messages().size(), 1);
        const Message &m = page.messages().first();
        QCOMPARE(m.body(), QString::fromUtf8("\xf0\x9f\x98\x80 caf\xc3\xa9"));
        // 12:00:00.123456 at +02:00 is 10:00:00.123 UTC, compared at millisecond precision.
        QCOMPARE(m.createdAtUtc(), QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 123), Qt::UTC));
        // A string where a preview object is expected is dropped, not reported as an error.
        QVERIFY(!m.linkPreview());
        // The number 7 between the two attachment objects is skipped.
        QCOMPARE(m.attachments().size(), 2);
        // -12.9 becomes -12: the fraction is dropped toward zero.
        QCOMPARE(m.attachments().at(0).size(), std::optional<qint64>(-12));
        // 1e300 comes out as 9e18 rather than failing.
        QCOMPARE(m.attachments().at(0).width(), std::optional<qint64>(9'000'000'000'000'000'000));
        QCOMPARE(m.attachments().at(1).id(), QStringLiteral("b"));
        // +02:00 is kept as an offset of 7200 seconds.
        QCOMPARE(page.nextBefore()->offsetFromUtc(), 7200);
        QCOMPARE(page.nextBeforeId(), std::optional<QString>(QStringLiteral("m0")));
    }
};

VELMORA_TEST(TestPageText)

#include "test_page_text.moc"
