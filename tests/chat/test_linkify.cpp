// Links in message text: where they start and end, and the text a view draws.

#include "test_registry.h"

#include "data/chat/linkify.h"

#include <QTextBlock>
#include <QTextDocument>

using namespace velmora;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(velmora::BodySpans)

namespace {

// "plain|<link>|plain" notation: pieces in angle brackets are links.
BodySpans spansOf(const QStringList &pieces)
{
    BodySpans spans;
    for (const QString &piece : pieces) {
        if (piece.startsWith(u'<') && piece.endsWith(u'>') && piece.size() > 2) {
            const QString link = piece.mid(1, piece.size() - 2);
            spans.append({link, link});
        } else {
            spans.append({piece, std::nullopt});
        }
    }
    return spans;
}

QString describe(const BodySpans &spans)
{
    QStringList out;
    for (const BodySpan &s : spans)
        out.append(s.isLink() ? u"<"_s + s.text + u">"_s : u"["_s + s.text + u"]"_s);
    return out.join(u' ');
}

} // namespace

class TestLinkify : public QObject {
    Q_OBJECT

private slots:
    void findsLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<BodySpans>("expected");
        QTest::newRow("empty") << QString() << BodySpans{};
        QTest::newRow("no link") << u"just words"_s << spansOf({u"just words"_s});
        QTest::newRow("full stop after")
            << u"see https://example.com."_s << spansOf({u"see "_s, u"<https://example.com>"_s, u"."_s});
        QTest::newRow("balanced brackets kept, full stop cut")
            << u"https://en.wikipedia.org/wiki/Foo_(bar)."_s
            << spansOf({u"<https://en.wikipedia.org/wiki/Foo_(bar)>"_s, u"."_s});
        QTest::newRow("inside parentheses")
            << u"(https://example.com/a)"_s << spansOf({u"("_s, u"<https://example.com/a>"_s, u")"_s});
        QTest::newRow("unbalanced bracket and full stop")
            << u"x https://a.io/p). y"_s << spansOf({u"x "_s, u"<https://a.io/p>"_s, u"). y"_s});
        QTest::newRow("question and exclamation") << u"https://a.io?!"_s << spansOf({u"<https://a.io>"_s, u"?!"_s});
        QTest::newRow("square brackets")
            << u"[https://a.io/x]"_s << spansOf({u"["_s, u"<https://a.io/x>"_s, u"]"_s});
        QTest::newRow("balanced square kept") << u"https://a.io/[1]"_s << spansOf({u"<https://a.io/[1]>"_s});
        QTest::newRow("quotes and greater-than")
            << u"\"http://a.io/'>\""_s << spansOf({u"\""_s, u"<http://a.io/>"_s, u"'>\""_s});
        QTest::newRow("upper-case scheme") << u"go HTTPS://Example.COM/X now"_s
                                           << spansOf({u"go "_s, u"<HTTPS://Example.COM/X>"_s, u" now"_s});
        QTest::newRow("no-break space ends a link")
            << u"https://a.io/x\u00a0next"_s << spansOf({u"<https://a.io/x>"_s, u"\u00a0next"_s});
        QTest::newRow("ideographic space ends a link")
            << u"https://a.io\u3000x"_s << spansOf({u"<https://a.io>"_s, u"\u3000x"_s});
        QTest::newRow("line break ends a link")
            << u"https://a.io\nhttp://b.io"_s << spansOf({u"<https://a.io>"_s, u"\n"_s, u"<http://b.io>"_s});
        QTest::newRow("scheme alone is not a link") << u"http:// nothing"_s << spansOf({u"http:// nothing"_s});
        QTest::newRow("only punctuation after scheme")
            << u"https://... ok"_s << spansOf({u"<https://>"_s, u"... ok"_s});
        QTest::newRow("other schemes stay text") << u"ftp://a.io mailto:x@y"_s << spansOf({u"ftp://a.io mailto:x@y"_s});
        QTest::newRow("link in a word") << u"xhttp://a.io"_s << spansOf({u"x"_s, u"<http://a.io>"_s});
        QTest::newRow("two links")
            << u"a http://x.io, b https://y.io!"_s
            << spansOf({u"a "_s, u"<http://x.io>"_s, u", b "_s, u"<https://y.io>"_s, u"!"_s});
    }

    void findsLinks()
    {
        QFETCH(QString, text);
        QFETCH(BodySpans, expected);
        const BodySpans spans = linkify(text);
        QVERIFY2(spans == expected, qPrintable(describe(spans) + u" != "_s + describe(expected)));
        // The pieces always add up to the text.
        QString joined;
        for (const BodySpan &s : spans)
            joined += s.text;
        QCOMPARE(joined, text);
        QCOMPARE(firstLink(text), [&]() -> std::optional<QString> {
            for (const BodySpan &s : expected)
                if (s.isLink())
                    return s.url;
            return std::nullopt;
        }());
    }

    void manyClosingBracketsStayLinear()
    {
        // A hostile body of brackets is scanned in one pass, not once per bracket
        // (once per bracket would take minutes for this many).
        const QString text = u"https://a.io/"_s + QString(200'000, u')');
        QElapsedTimer timer;
        timer.start();
        const BodySpans spans = linkify(text);
        QVERIFY2(timer.elapsed() < 250, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(spans.size(), 2);
        QCOMPARE(spans.first().text, u"https://a.io/"_s);
    }

    // The drawn text is the body, character for character, whatever it holds:
    // nothing in it is read as markup.
    void richTextShowsTheBodyLiterally_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("markup") << u"<b>bold</b> <img src=x> &amp; &lt;"_s;
        QTest::newRow("link with markup after") << u"https://a.io/<script>alert(1)</script>"_s;
        QTest::newRow("quotes in a link") << u"see https://a.io/?q=\"x\"&y=1 ok"_s;
        QTest::newRow("spaces and lines") << u"a   b\n\n  c\td"_s;
        QTest::newRow("no-break space") << u"x\u00a0y"_s;
    }

    void richTextShowsTheBodyLiterally()
    {
        QFETCH(QString, body);
        const QString rich = bodyRichText(linkify(body), QColor(u"#6750a4"_s));
        QTextDocument document;
        document.setHtml(rich);
        QString shown = document.toRawText();
        shown.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
        QCOMPARE(shown, body);
        QVERIFY(!rich.contains(u"<b>"_s) && !rich.contains(u"<img"_s) && !rich.contains(u"<script"_s));
    }

    void linksCarryTheirTargetAndColour()
    {
        const QString rich = bodyRichText(linkify(u"go https://a.io/?x=1&y=2 now"_s), QColor(u"#112233"_s));
        QTextDocument document;
        document.setHtml(rich);
        QStringList anchors;
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isAnchor()) {
                    anchors.append(it.fragment().charFormat().anchorHref());
                    QCOMPARE(it.fragment().charFormat().foreground().color(), QColor(u"#112233"_s));
                    QVERIFY(it.fragment().charFormat().fontUnderline());
                }
        QCOMPARE(anchors, QStringList{u"https://a.io/?x=1&y=2"_s});
    }

    void cacheScansEachMessageOnce()
    {
        BodySpanCache cache(4);
        const auto first = cache.spans(u"m1"_s, u"see https://a.io"_s);
        QCOMPARE(cache.spans(u"m1"_s, u"see https://a.io"_s).get(), first.get());
        // The same id with another body (a deletion) is scanned again.
        QVERIFY(cache.spans(u"m1"_s, QString())->isEmpty());
        // The rich text follows the colour it is asked for.
        QVERIFY(cache.richText(u"m2"_s, u"http://x.io"_s, Qt::red).contains(u"#ff0000"_s));
        QVERIFY(cache.richText(u"m2"_s, u"http://x.io"_s, Qt::blue).contains(u"#0000ff"_s));
        for (int i = 0; i < 10; ++i)
            cache.spans(u"n%1"_s.arg(i), u"x"_s);
        QVERIFY(cache.size() <= 4);
    }
};

VELMORA_TEST(TestLinkify)

#include "test_linkify.moc"
