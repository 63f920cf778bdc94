// The composer's link preview: debounced, cancelled when the composer moves
// on, and sent only while its link is still in the text; pasted text that fits.

#include "test_registry.h"

#include "features/chat/composer_preview.h"
#include "features/chat/composer_text.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSignalSpy>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Tests the composer's link preview against a fake fetch that logs each request and its cancel
// token, then sleeps before answering, so tests can watch fetches while they are still in flight.
// Each test builds a ComposerPreview through make, drives it with setText or abandon, and then
// waits on hasPreview or on the log. The data-driven pair at the end checks fitPastedText against
// the composer's character limit.
struct FetchLog {
    QList<QUrl> asked;
    QList<CancelToken> tokens;
    int delayMs = 50;
};

// Logs the address and token before the first await, so a test sees the request as soon as the
// fetch starts; after delayMs it yields nothing if cancelled, otherwise a preview titled from the
// host, e.g. "Title of a.example".
QCoro::Task<std::optional<LinkPreview>> fakeFetch(FetchLog *log, QUrl uri, CancelToken cancel)
{
    log->asked.append(uri);
    log->tokens.append(cancel);
    co_await QCoro::sleepFor(std::chrono::milliseconds(log->delayMs));
    if (cancel.isCancelled())
        co_return std::nullopt;
    co_return LinkPreview::fromJson(
        QJsonObject{{u"url"_s, uri.toString()}, {u"title"_s, u"Title of "_s + uri.host()}, {u"description"_s, QString()}});
}

} // namespace

class TestComposerPreview : public QObject {
    Q_OBJECT

    std::unique_ptr<ComposerPreview> make(FetchLog &log)
    {
        // The lambda holds log by reference, so the FetchLog must outlive the returned preview;
        // each test declares it first, so it is destroyed last.
        auto preview = std::make_unique<ComposerPreview>();
        preview->setFetch([&log](QUrl uri, CancelToken cancel) { return fakeFetch(&log, std::move(uri), std::move(cancel)); });
        return preview;
    }

private slots:
    void fetchesAfterTypingStops()
    {
        FetchLog log;
        auto preview = make(log);
        QElapsedTimer timer;
        timer.start();
        preview->setText(u"look at https://a.example/x"_s);
        // The second edit, 400 ms in, keeps the same link; the check below needs at least 700 ms
        // from the first edit before the preview is ready, and only one fetch may be asked.
        QTest::qWait(400);
        preview->setText(u"look at https://a.example/x and this"_s); // same link: the wait goes on
        QTRY_VERIFY_WITH_TIMEOUT(preview->hasPreview(), 3'000);
        QCOMPARE(log.asked, QList<QUrl>{QUrl(u"https://a.example/x"_s)});
        QVERIFY2(timer.elapsed() >= 700, qPrintable(QString::number(timer.elapsed())));
        const auto draft = preview->previewFor(u"look at https://a.example/x and this"_s);
        QVERIFY(draft);
        QCOMPARE(draft->url, u"https://a.example/x"_s);
        QCOMPARE(draft->title, u"Title of a.example"_s);
    }

    void aNewerLinkCancelsTheOlderFetch()
    {
        FetchLog log;
        log.delayMs = 400;
        auto preview = make(log);
        preview->setText(u"https://one.example"_s);
        QTRY_COMPARE_WITH_TIMEOUT(log.asked.size(), 1, 3'000);
        preview->setText(u"https://two.example"_s);
        // Checked right after setText with no wait, so the older token must already be cancelled,
        // not cancelled on a later event.
        QVERIFY(log.tokens.first().isCancelled());
        QTRY_VERIFY_WITH_TIMEOUT(preview->hasPreview(), 3'000);
        QCOMPARE(preview->previewUrl(), u"https://two.example"_s);
        // A preview is handed out only for text that still holds its link; here the link is found
        // amid other words and a trailing "!".
        QVERIFY(!preview->previewFor(u"https://one.example"_s));
        QVERIFY(preview->previewFor(u"see https://two.example!"_s));
    }

    void noPreviewOnceTheLinkIsGone()
    {
        FetchLog log;
        auto preview = make(log);
        preview->setText(u"https://a.example"_s);
        QTRY_VERIFY_WITH_TIMEOUT(preview->hasPreview(), 3'000);
        // Sent text without the link: the preview stays home.
        QVERIFY(!preview->previewFor(u"never mind"_s));
        // Emptied composer: forgotten.
        preview->setText(QString());
        QVERIFY(!preview->hasPreview());
        QVERIFY(preview->previewUrl().isEmpty());
    }

    void aChannelChangeAbandonsIt()
    {
        FetchLog log;
        log.delayMs = 300;
        auto preview = make(log);
        preview->setText(u"https://a.example"_s);
        QTRY_COMPARE_WITH_TIMEOUT(log.asked.size(), 1, 3'000);
        preview->abandon();
        // abandon cancels the in-flight token immediately; the 400 ms wait outlasts the 300 ms
        // fetch, so a late result would have shown up in hasPreview.
        QVERIFY(log.tokens.first().isCancelled());
        QTest::qWait(400);
        QVERIFY(!preview->hasPreview());
    }

    void tooLongAnAddressIsNeverFetched()
    {
        FetchLog log;
        auto preview = make(log);
        // The address runs to 2118 characters; 900 ms of event loop gives the debounce time to
        // fire, yet nothing is asked.
        preview->setText(u"https://a.example/"_s + QString(2100, u'x'));
        QTest::qWait(900);
        QVERIFY(log.asked.isEmpty());
    }

    void pastedTextFits_data()
    {
        QTest::addColumn<int>("currentLength");
        QTest::addColumn<int>("selectionStart");
        QTest::addColumn<int>("selectionEnd");
        QTest::addColumn<int>("pastedLength");
        QTest::addColumn<int>("kept");
        // The rows imply a 4000-character limit: 3990 plus 50 pasted keeps 10, and replacing the
        // selection from 100 to 200 frees 100, so 150 pasted keeps 100 whichever end comes first.
        QTest::newRow("room for all") << 10 << 10 << 10 << 100 << 100;
        QTest::newRow("full") << 4000 << 4000 << 4000 << 5 << 0;
        QTest::newRow("some room") << 3990 << 0 << 0 << 50 << 10;
        QTest::newRow("a selection frees room") << 4000 << 100 << 200 << 150 << 100;
        QTest::newRow("selection backwards") << 4000 << 200 << 100 << 150 << 100;
    }

    void pastedTextFits()
    {
        QFETCH(int, currentLength);
        QFETCH(int, selectionStart);
        QFETCH(int, selectionEnd);
        QFETCH(int, pastedLength);
        QFETCH(int, kept);
        QCOMPARE(fitPastedText(QString(currentLength, u'c'), selectionStart, selectionEnd, QString(pastedLength, u'p'))
                     .size(),
                 kept);
    }
};

VELMORA_TEST(TestComposerPreview)

#include "test_composer_preview.moc"
