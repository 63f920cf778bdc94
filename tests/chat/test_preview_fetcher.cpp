// The link-preview fetcher against a small local site: redirects, limits,
// time-outs, refused addresses, and nothing of the session on the wire.

#include "test_registry.h"

#include "await_task.h"
#include "local_site.h"
#include "log_capture.h"

#include "data/chat/link_preview_fetcher.h"

#include <QNetworkAccessManager>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

SitePage html(const QByteArray &body)
{
    return SitePage{200, {{"Content-Type", "text/html"}}, body};
}

SitePage redirect(const QByteArray &location, int status = 302)
{
    return SitePage{status, {{"Location", location}}, {}};
}

const QByteArray titled = "<html><head><meta property=\"og:title\" content=\"Landed\">"
                          "<meta property=\"og:description\" content=\"At last\"></head></html>";

} // namespace

Q_DECLARE_METATYPE(SitePage)

class TestPreviewFetcher : public QObject {
    Q_OBJECT

    std::optional<LinkPreview> fetch(LinkPreviewFetcher &fetcher, const QString &url, CancelToken cancel = {})
    {
        return await(fetcher.fetch(QUrl(url), std::move(cancel)));
    }

private slots:
    void aPageGivesItsPreviewWithTheFetchersOwnHeaders()
    {
        LocalSite site;
        site.page("/a", SitePage{200,
                                 {{"Content-Type", "text/html"}, {"Set-Cookie", "tracker=1; Path=/"}},
                                 titled});
        LinkPreviewFetcher fetcher(Logger(u"velmora"_s));
        const auto preview = fetch(fetcher, site.origin() + u"/a"_s);
        QVERIFY(preview);
        QCOMPARE(preview->url(), site.origin() + u"/a"_s);
        QCOMPARE(preview->title(), u"Landed"_s);
        QCOMPARE(preview->description(), u"At last"_s);
        QVERIFY(!preview->imageUrl() && !preview->imageId());
        // Twice: the cookie of the first answer never comes back.
        QVERIFY(fetch(fetcher, site.origin() + u"/a"_s));
        QCOMPARE(site.requests().size(), 2);
        for (const SiteRequest &r : site.requests()) {
            QCOMPARE(r.headers.value("user-agent"), QByteArray("Velmora/1.0 (+link preview)"));
            QCOMPARE(r.headers.value("accept"), QByteArray("text/html;q=0.9,*/*;q=0.1"));
            QVERIFY(!r.headers.contains("cookie"));
            QVERIFY(!r.headers.contains("authorization"));
        }
    }

    void userInformationIsNeverSent()
    {
        LocalSite site;
        site.page("/secret", html(titled));
        LinkPreviewFetcher fetcher(Logger(u"velmora"_s));
        const QString link = u"http://alice:hunter2@127.0.0.1:%1/secret"_s.arg(site.port());
        const auto preview = fetch(fetcher, link);
        QVERIFY(preview);
        QVERIFY(!preview->url().contains(u"hunter2"_s));
        QCOMPARE(site.requests().size(), 1);
        QVERIFY(!site.requests().first().headers.contains("authorization"));
    }

    void redirects_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("previewed");
        QTest::newRow("three redirects then a page") << 3 << true;
        QTest::newRow("four redirects") << 4 << false;
    }

    void redirects()
    {
        QFETCH(int, hops);
        QFETCH(bool, previewed);
        LocalSite site;
        for (int i = 0; i < hops; ++i) {
            // Relative, absolute-path and absolute addresses all resolve against the current one.
            const QByteArray next = "/r" + QByteArray::number(i + 1);
            const QByteArray location =
                i == 0 ? "r1" : (i == 1 ? next : site.origin().toUtf8() + next);
            site.page("/r" + QByteArray::number(i), redirect(location, i % 2 ? 301 : 307));
        }
        site.page("/r" + QByteArray::number(hops), html(titled));
        LinkPreviewFetcher fetcher(Logger(u"velmora"_s));
        const auto preview = fetch(fetcher, site.origin() + u"/r0"_s);
        QCOMPARE(preview.has_value(), previewed);
        if (previewed)
            QCOMPARE(preview->url(), site.origin() + u"/r%1"_s.arg(hops));
        QCOMPARE(site.requests().size(), 4); // never more than four requests
    }

    void refusedRedirects_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QString>("logged");
        QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/file") << u"preview: refusing a redirect to ftp"_s;
        QTest::newRow("file") << QByteArray("file:///etc/passwd") << u"preview: refusing a redirect to file"_s;
        QTest::newRow("another loopback address")
            << QByteArray("http://127.0.0.2/") << u"preview: refusing an address inside the network: 127.0.0.2"_s;
        QTest::newRow("loopback by name")
            << QByteArray("http://localhost/") << u"preview: refusing an address inside the network: localhost"_s;
        QTest::newRow("cloud metadata")
            << QByteArray("http://169.254.169.254/latest/meta-data/")
            << u"preview: refusing an address inside the network: 169.254.169.254"_s;
        QTest::newRow("ipv4-mapped private")
            << QByteArray("http://[::ffff:10.0.0.1]/") << u"preview: refusing an address inside the network: "_s;
    }

    void refusedRedirects()
    {
        QFETCH(QByteArray, location);
        QFETCH(QString, logged);
        LocalSite site;
        site.page("/go", redirect(location));
        LogCapture log(LogLevel::Fine);
        LinkPreviewFetcher fetcher(Logger(u"velmora"_s));
        QVERIFY(!fetch(fetcher, site.origin() + u"/go"_s));
        QCOMPARE(site.requests().size(), 1);
        QVERIFY2(log.mentions(logged), qPrintable(log.lines().join(u'\n')));
    }

    void aPublicNameThatResolvesInsideIsRefused()
    {
        LocalSite site;
        site.page("/a", html(titled));
        LinkPreviewFetcher::Options options;
        options.resolver = [](QString) -> QCoro::Task<QList<QHostAddress>> {
            co_return QList<QHostAddress>{QHostAddress(u"8.8.8.8"_s), QHostAddress::LocalHost};
        };
        LinkPreviewFetcher fetcher(Logger(u"velmora"_s), options);
        QVERIFY(!fetch(fetcher, u"http://public.example:%1/a"_s.arg(site.port())));
        QVERIFY(site.requests().isEmpty());
        // A redirect to such a name is refused as well.
        site.page("/hop", redirect("http://public.example/"));
        QVERIFY(!fetch(fetcher, site.origin() + u"/hop"_s));
        QCOMPARE(site.requests().size(), 1);
    }

    void statusesWithoutAPreview_data()
    {
        QTest::addColumn<SitePage>("page");
        QTest::newRow("404") << SitePage{404, {}, titled};
        QTest::newRow("500") << SitePage{500, {}, titled};
        QTest::newRow("redirect without location") << SitePage{302, {}, {}};
        QTest::newRow("page without title or description") << html("<html><body>plain</body></html>");
    }

    void statusesWithoutAPreview()
    {
        QFETCH(SitePage, page);
        LocalSite site;
        site.page("/p", page);
        site.page("/a", html(titled));
        site.page("/b", html(titled));
        LinkPreviewFetcher fetcher(Logger(u"velmora"_s));
        QVERIFY(!fetch(fetcher, site.origin() + u"/p"_s));
    }

    void aLargePageIsReadOnlyTo256KiB()
    {
        LocalSite site;
        QByteArray body = "<html><head>" + QByteArray(300 * 1024, ' ') + "<title>Too far</title>";
        body += QByteArray(1024 * 1024 - body.size(), 'x');
        // Sent as a browser would receive it from a slow site, so an early close shows.
        site.page("/big", SitePage{200, {{"Content-Type", "text/html"}}, body, 32 * 1024, 10});
        LinkPreviewFetcher fetcher(Logger(u"velmora"_s));
        QVERIFY(!fetch(fetcher, site.origin() + u"/big"_s));
        QTRY_VERIFY(site.closedEarly("/big"));
        QVERIFY2(site.bodyBytesSent("/big") < 512 * 1024, qPrintable(QString::number(site.bodyBytesSent("/big"))));

        // The same page with its title inside the first 256 KiB is previewed.
        QByteArray early = "<title>Near</title>" + QByteArray(1024 * 1024, 'y');
        site.page("/early", SitePage{200, {{"Content-Type", "text/html"}}, early, 64 * 1024, 5});
        const auto preview = fetch(fetcher, site.origin() + u"/early"_s);
        QVERIFY(preview);
        QCOMPARE(preview->title(), u"Near"_s);
    }

    void aTricklingPageHitsTheDeadline()
    {
        LocalSite site;
        // A byte every 200 ms never trips the receive time-out, only the deadline.
        site.page("/slow", SitePage{200, {{"Content-Type", "text/html"}}, QByteArray(200, ' ') + titled, 1, 200});
        LinkPreviewFetcher::Options options;
        options.deadline = std::chrono::milliseconds(1'500);
        LinkPreviewFetcher fetcher(Logger(u"velmora"_s), options);
        LogCapture log(LogLevel::Fine);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!fetch(fetcher, site.origin() + u"/slow"_s));
        QVERIFY2(timer.elapsed() < 6'000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(log.mentions(u"preview: could not fetch %1/slow: the preview took too long"_s.arg(site.origin())));
    }

    void aSilentSiteTimesOutWhileReceiving()
    {
        LocalSite site;
        site.page("/stall", SitePage{200, {{"Content-Type", "text/html"}}, titled.left(10) + QByteArray(10, ' '), 10, 60'000});
        LinkPreviewFetcher::Options options;
        options.receiveTimeout = std::chrono::milliseconds(500);
        LinkPreviewFetcher fetcher(Logger(u"velmora"_s), options);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!fetch(fetcher, site.origin() + u"/stall"_s));
        QVERIFY(timer.elapsed() < 6'000);
    }

    void longTextsAreClampedAndLongAddressesSkipped()
    {
        LocalSite site;
        site.page("/long", html("<title>" + QByteArray(400, 'T') + "</title>"));
        LinkPreviewFetcher fetcher(Logger(u"velmora"_s));
        const auto preview = fetch(fetcher, site.origin() + u"/long"_s);
        QVERIFY(preview);
        QCOMPARE(preview->title(), QString(300, u'T'));

        const QByteArray longPath = "/" + QByteArray(2100, 'p');
        site.page(longPath, html(titled));
        QVERIFY(!fetch(fetcher, site.origin() + QString::fromLatin1(longPath)));
        QVERIFY(site.requests().size() == 1);
    }

    void cancellingStopsTheFetch()
    {
        LocalSite site;
        site.page("/slow", SitePage{200, {{"Content-Type", "text/html"}}, QByteArray(100, ' ') + titled, 1, 100});
        LinkPreviewFetcher fetcher(Logger(u"velmora"_s));
        CancelToken cancel;
        QTimer::singleShot(200, [cancel]() mutable { cancel.cancel(); });
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!fetch(fetcher, site.origin() + u"/slow"_s, cancel));
        QVERIFY(timer.elapsed() < 6'000);
    }

    void onlyWebAddressesAreFetched_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("ftp") << u"ftp://127.0.0.1/"_s;
        QTest::newRow("no host") << u"http:///path"_s;
        QTest::newRow("file") << u"file:///etc/hosts"_s;
        QTest::newRow("javascript") << u"javascript:alert(1)"_s;
    }

    void onlyWebAddressesAreFetched()
    {
        QFETCH(QString, link);
        LinkPreviewFetcher fetcher(Logger(u"velmora"_s));
        QVERIFY(!fetch(fetcher, link));
    }
};

VELMORA_TEST(TestPreviewFetcher)

#include "test_preview_fetcher.moc"
