// What a preview takes from a page, and which addresses a preview may reach.

#include "test_registry.h"

#include "data/chat/address_policy.h"
#include "data/chat/page_meta.h"

#include <QElapsedTimer>

using namespace velmora;
using namespace Qt::StringLiterals;

class TestPageMeta : public QObject {
    Q_OBJECT

private slots:
    void extraction_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("title"); // "-" for no preview at all
        QTest::addColumn<QString>("description");
        QTest::newRow("og title and description")
            << u"<head><meta property=\"og:title\" content=\"Hello\"><meta name='og:description' content='World'>"_s
            << u"Hello"_s << u"World"_s;
        QTest::newRow("content before property")
            << u"<meta content=\"First\" property=\"og:title\"/>"_s << u"First"_s << QString();
        QTest::newRow("title element when no og:title")
            << u"<html><TITLE lang=en>\n  A &amp; B \n</title>"_s << u"A & B"_s << QString();
        QTest::newRow("og:title wins over the title element")
            << u"<title>Plain</title><meta property=\"og:title\" content=\"Rich\">"_s << u"Rich"_s << QString();
        QTest::newRow("apostrophe inside double quotes")
            << u"<meta property=\"og:title\" content=\"Don't panic\">"_s << u"Don't panic"_s << QString();
        QTest::newRow("double quote inside single quotes")
            << u"<meta property='og:description' content='say \"hi\"'><title>T</title>"_s << u"T"_s
            << u"say \"hi\""_s;
        QTest::newRow("greater-than inside a value")
            << u"<meta property=\"og:title\" content=\"a > b\">"_s << u"a > b"_s << QString();
        QTest::newRow("key in any case") << u"<META PROPERTY=\"OG:TITLE\" CONTENT=\"Up\">"_s << u"Up"_s << QString();
        QTest::newRow("blank og:title falls to a later one")
            << u"<meta property=\"og:title\" content=\"  \"><meta content=\"Later\" name=\"og:title\">"_s
            << u"Later"_s << QString();
        QTest::newRow("other meta is ignored")
            << u"<meta property=\"og:site_name\" content=\"Site\"><meta property=\"og:titles\" content=\"No\">"_s
            << u"-"_s << QString();
        QTest::newRow("entities in order")
            << u"<title>&amp;lt;b&amp;gt; &quot;q&quot; &#39;s&#39; a&nbsp;b &copy;</title>"_s
            << u"<b> \"q\" 's' a b &copy;"_s << QString();
        QTest::newRow("no meta and no title") << u"<html><body>text</body></html>"_s << u"-"_s << QString();
        QTest::newRow("empty title and description") << u"<title> </title>"_s << u"-"_s << QString();
        QTest::newRow("unclosed title") << u"<title>never closed"_s << u"-"_s << QString();
        QTest::newRow("markup in the title stays text")
            << u"<title>&lt;script&gt;x&lt;/script&gt;</title>"_s << u"<script>x</script>"_s << QString();
        QTest::newRow("description only")
            << u"<meta name=\"og:description\" content=\"Only this\">"_s << QString() << u"Only this"_s;
    }

    void extraction()
    {
        QFETCH(QString, page);
        QFETCH(QString, title);
        QFETCH(QString, description);
        const std::optional<PageMeta> meta = pageMetaFrom(page);
        if (title == u"-"_s) {
            QVERIFY(!meta);
            return;
        }
        QVERIFY(meta);
        QCOMPARE(meta->title, title);
        QCOMPARE(meta->description, description);
    }

    void longTextsAreClampedAtACharacterBoundary()
    {
        const QString longTitle = QString(299, u'a') + u"\U0001F600"_s + QString(100, u'b');
        const QString page = u"<title>"_s + longTitle + u"</title><meta property=\"og:description\" content=\""_s
            + QString(1500, u'd') + u"\">"_s;
        const std::optional<PageMeta> meta = pageMetaFrom(page);
        QVERIFY(meta);
        QCOMPARE(meta->title, QString(299, u'a')); // the emoji would not fit whole
        QCOMPARE(meta->description.size(), 1000);
        QCOMPARE(clampText(u"\U0001F600x"_s, 2), u"\U0001F600"_s);
    }

    void hostilePagesStayFast_data()
    {
        QTest::addColumn<QString>("page");
        const qsizetype size = 256 * 1024;
        QTest::newRow("unclosed metas") << QString(u"<meta property=\"og:title"_s).repeated(size / 23);
        QTest::newRow("attribute soup") << (u"<meta "_s + QString(u"a=\"b\" "_s).repeated(size / 6));
        QTest::newRow("titles without end") << QString(u"<title>"_s).repeated(size / 7);
        QTest::newRow("unclosed quotes") << QString(u"<meta content='"_s).repeated(size / 15);
    }

    void hostilePagesStayFast()
    {
        QFETCH(QString, page);
        QElapsedTimer timer;
        timer.start();
        const std::optional<PageMeta> meta = pageMetaFrom(page);
        Q_UNUSED(meta);
        // One pass takes a few milliseconds (bench/chat has the figure); work that grew
        // with the square of 256 KiB would take minutes. The bound leaves room for a busy machine.
        QVERIFY2(timer.elapsed() < 250, qPrintable(QString::number(timer.elapsed())));
    }

    void nonPublicAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("nonPublic");
        for (const char *a : {"127.0.0.1", "127.9.9.9", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1",
                              "169.254.169.254", "100.64.0.1", "100.127.255.254", "0.0.0.0", "224.0.0.1",
                              "255.255.255.255", "::1", "::", "fe80::1", "fc00::1", "fd12:3456::1", "ff02::1",
                              "::ffff:127.0.0.1", "::ffff:10.0.0.1", "::ffff:169.254.169.254"})
            QTest::newRow(a) << QString::fromLatin1(a) << true;
        for (const char *a : {"8.8.8.8", "1.1.1.1", "172.32.0.1", "100.128.0.1", "93.184.216.34",
                              "2606:4700:4700::1111", "::ffff:8.8.8.8"})
            QTest::newRow(a) << QString::fromLatin1(a) << false;
    }

    void nonPublicAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, nonPublic);
        QCOMPARE(isNonPublicAddress(QHostAddress(address)), nonPublic);
    }

    void linksThatNameNonPublicHosts_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("names");
        QTest::newRow("loopback literal") << u"http://127.0.0.1:8080/x"_s << true;
        QTest::newRow("localhost") << u"http://LocalHost/"_s << true;
        QTest::newRow("below localhost") << u"http://app.localhost/"_s << true;
        QTest::newRow("bracketed ipv6") << u"http://[::1]:99/"_s << true;
        QTest::newRow("private literal") << u"https://192.168.0.10/"_s << true;
        QTest::newRow("public name") << u"https://example.com/"_s << false;
        QTest::newRow("public literal") << u"https://8.8.8.8/"_s << false;
    }

    void linksThatNameNonPublicHosts()
    {
        QFETCH(QString, link);
        QFETCH(bool, names);
        QCOMPARE(namesNonPublicHost(QUrl(link)), names);
    }
};

VELMORA_TEST(TestPageMeta)

#include "test_page_meta.moc"
