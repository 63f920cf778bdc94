// Attachment bytes for the views: through the authorised client only, once per
// address, decoded small; saved atomically inside the downloads folder; videos
// copied to a private file that goes with its view.

#include "test_registry.h"

#include "await_task.h"
#include "fake_authenticator.h"
#include "fake_http_server.h"

#include "core/config.h"
#include "data/attachments/attachment_image_loader.h"
#include "data/attachments/attachment_saver.h"
#include "data/attachments/video_copy.h"
#include "data/chat/link_opening.h"

#include <QBuffer>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Fills one solid colour so even large images encode to few bytes; the 30 is the quality handed to
// the image writer.
QByteArray encoded(int w, int h, const char *format, QImage::Format pixels = QImage::Format_RGB32)
{
    QImage image(w, h, pixels);
    image.fill(Qt::darkMagenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 30);
    return bytes;
}

// Goes through fromJson with the server's key names, so tests exercise the same parsing as records
// from the server.
Attachment attachment(const QString &id, const QString &filename, const QString &type, const QString &url = u"/uploads/x"_s)
{
    return Attachment::fromJson(
        QJsonObject{{u"id"_s, id}, {u"filename"_s, filename}, {u"content_type"_s, type}, {u"url"_s, url}});
}

// Returns an empty array when the file cannot be opened, so a missing file fails the comparison
// instead of throwing.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestAttachmentLoading : public QObject {
    Q_OBJECT

private slots:
    void imagesAreFetchedOncePerAddress()
    {
        const QByteArray image = encoded(640, 480, "PNG");
        // Every request gets the same 640 x 480 PNG, so only the request count tells a cached load
        // from a fetched one.
        FakeHttpServer server([&](const RecordedRequest &) { return CannedReply{200, image, "image/png"}; });
        auto auth = std::make_shared<FakeAuthenticator>();
        auth->token = u"session-token"_s;
        auto api = std::make_shared<ApiClient>(AppConfig(server.origin(), true), auth, Logger());
        AttachmentImageLoader loader(api);
        // Three views at once and one later: one request.
        QList<QImage> images;
        // Fitting 640 x 480 into 100 x 100 scales by 100/640, giving 100 x 75.
        auto load = [&]() -> QCoro::Task<> { images.append(co_await loader.load(u"/uploads/a"_s, QSize(100, 100))); };
        auto all = [&]() -> QCoro::Task<> {
            // All three tasks exist before the first is awaited, so the loader sees three loads of
            // one address in flight together.
            auto a = load(), b = load(), c = load();
            co_await a;
            co_await b;
            co_await c;
        };
        await(all());
        // A fourth load after the others have finished must come from the cache; it passes no
        // bound, so the default applies.
        images.append(await(loader.load(u"/uploads/a"_s)));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(loader.fetchCount(u"/uploads/a"_s), 1);
        QCOMPARE(images.size(), 4);
        QCOMPARE(images.first().size(), QSize(100, 75)); // fitted, aspect kept
        QCOMPARE(images.last().size(), QSize(640, 480)); // within the inline bound: never enlarged
        QCOMPARE(server.requests().first().headers.value("authorization"), QByteArray("Bearer session-token"));
    }

    void anotherOriginNeverSeesTheSession()
    {
        const QByteArray image = encoded(10, 10, "PNG");
        FakeHttpServer home([&](const RecordedRequest &) { return CannedReply{200, image, "image/png"}; });
        // Both servers return the same image; only the recorded headers show where the session
        // token went.
        FakeHttpServer elsewhere([&](const RecordedRequest &) { return CannedReply{200, image, "image/png"}; });
        auto auth = std::make_shared<FakeAuthenticator>();
        auth->token = u"session-token"_s;
        auto api = std::make_shared<ApiClient>(AppConfig(home.origin(), true), auth, Logger());
        AttachmentImageLoader loader(api);
        // A full address on another origin must still load, but without the bearer token.
        QVERIFY(!await(loader.load(elsewhere.origin() + u"/pic.png"_s)).isNull());
        QVERIFY(!await(loader.load(home.origin() + u"/api/v1/uploads/b"_s)).isNull());
        QCOMPARE(elsewhere.requests().size(), 1);
        QVERIFY(!elsewhere.requests().first().headers.contains("authorization"));
        QCOMPARE(home.requests().first().headers.value("authorization"), QByteArray("Bearer session-token"));
        // Only web addresses: no file or data address is ever read for a view.
        for (const QString &bad : {u"file:///etc/passwd"_s, u"data:image/png;base64,AAAA"_s, u"ftp://x/y"_s}) {
            bool threw = false;
            try {
                await(loader.load(bad));
            } catch (const std::exception &) {
                threw = true;
            }
            QVERIFY2(threw, qPrintable(bad));
        }
    }

    void failuresReachTheView()
    {
        // Three ways to fail: a 200 with no body, a 200 whose bytes are not an image, and a 404
        // for anything else.
        FakeHttpServer server([](const RecordedRequest &request) {
            if (request.target.endsWith("/empty"))
                return CannedReply{200, {}};
            if (request.target.endsWith("/junk"))
                return CannedReply{200, "not an image at all", "image/png"};
            return CannedReply{404, "{}"};
        });
        auto api = std::make_shared<ApiClient>(AppConfig(server.origin(), true), nullptr, Logger());
        AttachmentImageLoader loader(api);
        for (const QString &path : {u"/empty"_s, u"/junk"_s, u"/missing"_s}) {
            bool threw = false;
            try {
                await(loader.load(path));
            } catch (const std::exception &) {
                threw = true;
            }
            QVERIFY2(threw, qPrintable(path));
        }
        // A failure is not cached: the next view asks again.
        try {
            await(loader.load(u"/missing"_s));
        } catch (const std::exception &) {
        }
        QCOMPARE(loader.fetchCount(u"/missing"_s), 2);
    }

    void theCacheIsBounded()
    {
        const QByteArray image = encoded(400, 400, "BMP"); // about 640 KB
        FakeHttpServer server([&](const RecordedRequest &) { return CannedReply{200, image, "image/bmp"}; });
        auto api = std::make_shared<ApiClient>(AppConfig(server.origin(), true), nullptr, Logger());
        // The second argument is the cache budget in bytes, here 2 MiB. At about 640 KB an image,
        // three fit (about 1.9 MB) and a fourth would pass it.
        AttachmentImageLoader loader(api, 2 * 1024 * 1024);
        for (int i = 0; i < 8; ++i)
            await(loader.bytes(u"/uploads/%1"_s.arg(i)));
        QVERIFY(loader.cachedBytes() <= 2 * 1024 * 1024);
        // The newest address must still be cached, while the oldest must have been dropped and
        // fetched again.
        await(loader.bytes(u"/uploads/7"_s));
        QCOMPARE(loader.fetchCount(u"/uploads/7"_s), 1);
        await(loader.bytes(u"/uploads/0"_s));
        QCOMPARE(loader.fetchCount(u"/uploads/0"_s), 2);
    }

    // The source is greyscale, one byte a pixel, so building it takes 48 MB rather than the 192 MB
    // of RGB32.
    void aLargePhotoIsDecodedSmall()
    {
        // 48 megapixels; decoded straight at the inline size.
        const QByteArray jpeg = encoded(8000, 6000, "JPEG", QImage::Format_Grayscale8);
        QString error;
        // Scaling 8000 x 6000 to 840 wide gives 6000 x 840/8000 = 630 high. error is filled when
        // decoding fails and printed by QVERIFY2.
        const QImage image = AttachmentImageLoader::decodeScaled(jpeg, AttachmentImageLoader::defaultDecodeBound, &error);
        QVERIFY2(!image.isNull(), qPrintable(error));
        QCOMPARE(image.size(), QSize(840, 630));
    }

    void savingWritesInsideTheFolderAndOverwrites()
    {
        QTemporaryDir dir;
        const QString downloads = dir.filePath(u"Downloads"_s);
        QByteArray served = "first";
        auto revealer = std::make_shared<FakeFileRevealer>();
        // The fetcher returns a copy of served at call time, so changing served between saves
        // changes what the next save writes.
        AttachmentSaver saver([&](QString) -> QCoro::Task<QByteArray> { co_return QByteArray(served); }, revealer, downloads);

        const SaveOutcome first = await(saver.save(attachment(u"a1"_s, u"report.final.PDF"_s, u"application/pdf"_s)));
        QVERIFY(first.saved);
        // The id prefixes the name, dots inside the stem become underscores, and the extension
        // comes from the content type in lower case.
        QCOMPARE(first.path, downloads + u"/a1-report_final.pdf"_s);
        QCOMPARE(first.message, u"Saved to "_s + QDir::toNativeSeparators(first.path));
        QCOMPARE(readAll(first.path), QByteArray("first"));
        // QTRY_COMPARE polls, since the reveal may arrive after save returns.
        QTRY_COMPARE(revealer->revealed, QStringList{first.path});

        served = "second, longer";
        const SaveOutcome second = await(saver.save(attachment(u"a1"_s, u"report.final.PDF"_s, u"application/pdf"_s)));
        // Saving the same attachment again reuses the name and replaces the contents rather than
        // picking a new name.
        QCOMPARE(second.path, first.path);
        QCOMPARE(readAll(first.path), QByteArray("second, longer"));

        // An id that climbs out of the folder still lands inside it.
        const SaveOutcome climbing =
            await(saver.save(attachment(u"../../.config/autostart/x"_s, u"run.desktop"_s, u"text/plain"_s)));
        QVERIFY(climbing.saved);
        QCOMPARE(QFileInfo(climbing.path).absolutePath(), QDir(downloads).absolutePath());
        QVERIFY(!QFile::exists(dir.filePath(u".config/autostart/x"_s)));
        // QDir::Hidden also counts dot files, so a leftover hidden temporary file would make this
        // more than the report and the climbing save.
        QCOMPARE(QDir(downloads).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void aFailedSaveLeavesNoFileAndSpoilsNoCopy()
    {
        QTemporaryDir dir;
        const QString downloads = dir.filePath(u"Downloads"_s);
        QDir().mkpath(downloads);
        const QString earlier = downloads + u"/a2-doc.pdf"_s;
        // Seeds a known earlier copy under the name this save would use, to show that a failed
        // save leaves it untouched.
        AttachmentSaver::writeAtomically(earlier, "good copy");

        auto revealer = std::make_shared<FakeFileRevealer>();
        // The bytes never arrive.
        AttachmentSaver failing([](QString) -> QCoro::Task<QByteArray> {
            // The co_return below makes the lambda a coroutine, so this exception is stored in the
            // returned task. It is raised when save awaits the task, not when the fetcher is
            // called.
            throw std::runtime_error("connection reset");
            co_return QByteArray();
        }, revealer, downloads);
        const SaveOutcome outcome = await(failing.save(attachment(u"a2"_s, u"doc.pdf"_s, u"application/pdf"_s)));
        QVERIFY(!outcome.saved);
        // The message names the attachment's own filename, not the saved name.
        QCOMPARE(outcome.message, u"Could not save doc.pdf"_s);
        QCOMPARE(readAll(earlier), QByteArray("good copy"));

        // A folder that cannot be written: here a file stands where the folder should be.
        const QString blocked = dir.filePath(u"blocked"_s);
        // A plain file now stands at the folder path, so the folder cannot be created there.
        AttachmentSaver::writeAtomically(blocked, "a file");
        AttachmentSaver nowhere([](QString) -> QCoro::Task<QByteArray> { co_return QByteArray("bytes"); }, revealer,
                                blocked);
        const SaveOutcome refused = await(nowhere.save(attachment(u"a3"_s, u"pic.png"_s, u"image/png"_s)));
        QVERIFY(!refused.saved);
        QCOMPARE(refused.message, u"Could not save pic.png"_s);
        QCOMPARE(readAll(blocked), QByteArray("a file"));
        // The target exists as a folder: the write fails and leaves nothing behind.
        QDir().mkpath(downloads + u"/a4-x.png"_s);
        const SaveOutcome clash = await(AttachmentSaver([](QString) -> QCoro::Task<QByteArray> { co_return "b"; },
                                                        revealer, downloads)
                                            .save(attachment(u"a4"_s, u"x.png"_s, u"image/png"_s)));
        QVERIFY(!clash.saved);
        const QStringList left = QDir(downloads).entryList(QDir::Files | QDir::Hidden);
        // Only the seeded copy may remain: no temporary file from the a4 attempt and nothing from
        // the others.
        QCOMPARE(left, QStringList{u"a2-doc.pdf"_s});
        // None of the three failed saves may ask for a reveal.
        QVERIFY(revealer->revealed.isEmpty());
    }

    void aRevealThatNeverAnswersDoesNotHoldTheSave()
    {
        class Hanging : public FileRevealer {
        public:
            QCoro::Task<> reveal(QString) override
            {
                // Suspends without blocking the event loop, so save can finish while this reveal
                // is still pending.
                co_await QCoro::sleepFor(std::chrono::seconds(30));
            }
        };
        QTemporaryDir dir;
        AttachmentSaver saver([](QString) -> QCoro::Task<QByteArray> { co_return "x"; }, std::make_shared<Hanging>(),
                              dir.path());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(await(saver.save(attachment(u"a5"_s, u"x.txt"_s, u"text/plain"_s))).saved);
        QVERIFY(timer.elapsed() < 5'000); // the reveal alone would take 30 s
    }

    void aVideoCopyGoesWithItsView()
    {
        QString path;
        QString folder;
        {
            // The copy lives only in this block; its destructor must remove both the file and its
            // folder, as checked after the brace.
            VideoCopy copy;
            const QUrl local = await(copy.fetch([](QString) -> QCoro::Task<QByteArray> { co_return "video bytes"; },
                                                u"/uploads/v"_s, u".mp4"_s));
            QVERIFY(local.isLocalFile());
            path = local.toLocalFile();
            folder = QFileInfo(path).absolutePath();
            QVERIFY(path.endsWith(u".mp4"_s));
            QCOMPARE(readAll(path), QByteArray("video bytes"));
            // Neither group nor other may read the file: the masked bits must be empty.
            QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                     QFileDevice::Permissions());
            // The local address must not carry any text naming a token.
            QVERIFY(!local.toString().contains(u"token"_s));
        }
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QDir(folder).exists());
    }

    void linksOpenOnlyOnTheWeb_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("asked");
        QTest::newRow("https") << u"https://example.com/a"_s << true;
        QTest::newRow("upper-case http") << u"HTTP://example.com"_s << true;
        QTest::newRow("file") << u"file:///etc/passwd"_s << false;
        QTest::newRow("javascript") << u"javascript:alert(1)"_s << false;
        // The space makes the host invalid, so this is not a link at all.
        QTest::newRow("not a link") << u"http://exa mple.com"_s << false;
    }

    void linksOpenOnlyOnTheWeb()
    {
        QFETCH(QString, link);
        QFETCH(bool, asked);
        FakeUrlOpener opener;
        QStringList complaints;
        // Complaints are collected by the callback; none are expected on the first pass.
        openLink(link, opener, [&](const QString &text) { complaints << text; });
        QCOMPARE(opener.opened.size(), asked ? 1 : 0);
        QVERIFY(complaints.isEmpty());
        opener.succeeds = false;
        openLink(link, opener, [&](const QString &text) { complaints << text; });
        // With the opener failing, a web link yields one complaint naming it, while a refused link
        // is dropped silently both times.
        QCOMPARE(complaints, asked ? QStringList{u"Could not open "_s + link} : QStringList{});
    }
};

VELMORA_TEST(TestAttachmentLoading)

#include "test_attachment_loading.moc"
