// The composer's attachments: limits, uploads that are removed or outlive their
// channel, pasted files that never outlive their use, and what a send takes.

#include "test_registry.h"

#include "await_task.h"
#include "dev_server_fixture.h"
#include "fake_authenticator.h"
#include "fake_http_server.h"

#include "core/config.h"
#include "features/chat/composer_attachments.h"

#include <QBuffer>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Gives an 8×8 PNG by default, which serves as the image the fake clipboard hands out.
QByteArray png(int w = 8, int h = 8)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Creates any missing parent folders and writes size copies of fill. It returns the path so calls
// can sit directly inside the lists given to attachPaths.
QString writeFile(const QString &path, qint64 size, char fill = 'x')
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(size, fill));
    return path;
}

// Uploads that run until cancelled, and limits as the test says.
struct FakeUploads;
// These are declared ahead of the struct so its lambdas can call them. Their bodies follow the
// struct because they read its fields.
QCoro::Task<UploadLimits> fakeLimits(FakeUploads *fake);
QCoro::Task<Attachment> fakeUpload(FakeUploads *fake, QString name, CancelToken cancel);

// Holds what the fake services answer and records what they were asked. The services capture this
// pointer, so the struct must outlive any composer using them; each test declares it before the
// composer for that reason.
struct FakeUploads {
    // When empty, fakeLimits throws, which stands for a failed limits request.
    std::optional<UploadLimits> limits;
    int limitCalls = 0;
    // A delay before the limits answer. It opens a window in which a second attach starts before
    // the first one's limits are known.
    int limitDelayMs = 0;
    QStringList uploadedNames;
    // When both this and refusal are unset, fakeUpload keeps running until its cancel token fires.
    std::optional<Attachment> answer;    // finish at once with this
    std::optional<ApiException> refusal; // or refuse at once

    ComposerAttachmentServices services(const QString &pastedFolder,
                                        std::shared_ptr<ClipboardImageReader> clipboard = {})
    {
        ComposerAttachmentServices s;
        // Every call goes through fakeLimits, which counts it in limitCalls.
        s.uploadLimits = [this] { return fakeLimits(this); };
        // The path and progress callback are dropped: only the display name and the cancel token
        // reach fakeUpload.
        s.upload = [this](QString, QString name, const ProgressCallback &, CancelToken cancel) {
            return fakeUpload(this, std::move(name), std::move(cancel));
        };
        s.clipboard = std::move(clipboard);
        s.pastedFolder = pastedFolder;
        return s;
    }
};

QCoro::Task<UploadLimits> fakeLimits(FakeUploads *fake)
{
    ++fake->limitCalls;
    // The limits are copied before the sleep, so a value set during the delay does not change this
    // answer.
    const std::optional<UploadLimits> limits = fake->limits;
    if (fake->limitDelayMs > 0)
        co_await QCoro::sleepFor(std::chrono::milliseconds(fake->limitDelayMs));
    if (!limits)
        throw std::runtime_error("limits unavailable");
    co_return *limits;
}

// A refusal is checked before an answer. With neither set, it polls the token every 5 ms and then
// throws a cancelled TransportFailure.
QCoro::Task<Attachment> fakeUpload(FakeUploads *fake, QString name, CancelToken cancel)
{
    // The name is recorded before any outcome, so refused uploads are listed too.
    fake->uploadedNames.append(name);
    if (fake->refusal)
        throw *fake->refusal;
    if (fake->answer)
        co_return Attachment(*fake->answer);
    while (!cancel.isCancelled())
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    throw TransportFailure(TransportFailureKind::cancelled, u"cancelled"_s);
}

// Ignores any cancellation and answers after 150 ms with an attachment whose id is "late".
QCoro::Task<Attachment> lateUpload()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(150));
    co_return Attachment::fromJson(QJsonObject{{u"id"_s, u"late"_s}});
}

// Runs the event loop for a while, so a later check proves that nothing changed after a QTRY
// condition first held.
void settle(int ms = 50)
{
    QTest::qWait(ms);
}

} // namespace

// Exercises ComposerAttachments with fake services for the limit and race cases, and against the
// dev server for real uploads and cancellations.
class TestComposerAttachments : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    DevServerFixture m_server;
    DevServerFixture::Account m_member;

    // The default is 16 bytes; sizeLimit relies on this when it checks the small file's size.
    QString file(const QString &name, qint64 size = 16) { return writeFile(m_dir.filePath(name), size); }

    // auth is an out-parameter, so the caller keeps the authenticator that the returned client was
    // built with.
    std::unique_ptr<ApiClient> serverClient(std::shared_ptr<FakeAuthenticator> &auth)
    {
        auth = std::make_shared<FakeAuthenticator>();
        auth->token = m_member.accessToken;
        return std::make_unique<ApiClient>(AppConfig(m_server.origin().toString(), true), auth, Logger());
    }

    // Forwards straight to ApiClient. The raw api pointer is captured, so the client must outlive
    // the composer given these services.
    ComposerAttachmentServices realServices(ApiClient *api, const QString &pastedFolder,
                                            std::shared_ptr<ClipboardImageReader> clipboard = {})
    {
        ComposerAttachmentServices s;
        s.uploadLimits = [api]() { return api->uploadLimits(); };
        s.upload = [api](QString path, QString name, ProgressCallback progress, CancelToken cancel) {
            return api->uploadAttachment(path, name, std::move(progress), std::move(cancel));
        };
        s.clipboard = std::move(clipboard);
        s.pastedFolder = pastedFolder;
        return s;
    }

    // A composer of #general uploading to the dev server as the member.
    struct ServerComposer {
        // auth, api and composer are declared in that order. This makes auth exist before
        // serverClient assigns it, and destroys the composer before the client its services point
        // into.
        explicit ServerComposer(TestComposerAttachments &test) : api(test.serverClient(auth))
        {
            composer.setServices(test.realServices(api.get(), test.m_dir.filePath(u"outgoing"_s)));
            composer.setChannelId(test.m_server.generalChannelId());
        }
        std::shared_ptr<FakeAuthenticator> auth;
        std::unique_ptr<ApiClient> api;
        ComposerAttachments composer;
    };

    // Counts the files in the dev server's uploads folder. Tests compare it before and after to
    // show that a cancelled upload stored nothing.
    int storedUploads() const
    {
        return int(QDir(m_server.dataDir() + u"/uploads"_s).entryList(QDir::Files).size());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_member = m_server.registerUser(u"composer"_s);
        QVERIFY(!m_member.accessToken.isEmpty());
    }

    // -1 in maxPerMessage leaves fake.limits unset, so the limits request throws.
    void countLimit_data()
    {
        QTest::addColumn<int>("maxPerMessage"); // -1: the limits request fails
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("dropped");
        QTest::addColumn<int>("after");
        QTest::addColumn<QStringList>("complaints");
        // There are 2 files, a limit of 3 and a drop of 3: one file of the drop fits and two are
        // refused. That gives 3 chips and a single complaint for the whole drop.
        QTest::newRow("3 allowed, 2 there, 3 dropped")
            << 3 << 2 << 3 << 3 << QStringList{u"You can attach 3 files to one message."_s};
        QTest::newRow("singular") << 1 << 0 << 2 << 1
                                  << QStringList{u"You can attach 1 file to one message."_s};
        QTest::newRow("exactly the limit") << 10 << 0 << 10 << 10 << QStringList{};
        // A limit of 0 is treated as no limit, so all 12 are kept.
        QTest::newRow("limit of 0 refuses nothing") << 0 << 0 << 12 << 12 << QStringList{};
        // When limits cannot be fetched, nothing is refused: 3 + 12 = 15 chips and no complaint.
        QTest::newRow("unknown limits refuse nothing") << -1 << 3 << 12 << 15 << QStringList{};
    }

    void countLimit()
    {
        QFETCH(int, maxPerMessage);
        QFETCH(int, before);
        QFETCH(int, dropped);
        QFETCH(int, after);
        QFETCH(QStringList, complaints);
        FakeUploads fake;
        // maxBytes 0 means no size limit, so only the count limit is tested here.
        if (maxPerMessage >= 0)
            fake.limits = UploadLimits{0, maxPerMessage};
        ComposerAttachments composer;
        composer.setServices(fake.services(m_dir.filePath(u"outgoing"_s)));
        QSignalSpy complained(&composer, &ComposerAttachments::complaint);
        QStringList first, second;
        for (int i = 0; i < before; ++i)
            first << file(u"before-%1.txt"_s.arg(i));
        for (int i = 0; i < dropped; ++i)
            second << file(u"drop-%1.txt"_s.arg(i));
        // attachPaths completes asynchronously, hence the QTRY before the second drop.
        if (!first.isEmpty()) {
            composer.attachPaths(first);
            QTRY_COMPARE(composer.count(), before);
        }
        composer.attachPaths(second);
        QTRY_COMPARE(composer.count(), after);
        settle();
        QCOMPARE(composer.count(), after);
        QStringList texts;
        for (const auto &args : complained)
            texts << args.first().toString();
        QCOMPARE(texts, complaints);
        // The first files of the drop are the ones kept, in order, with their own names.
        if (after > before)
            QCOMPARE(composer.at(before)->name(), u"drop-0.txt"_s);
        // Local ids count from local-0 within each composer.
        QCOMPARE(composer.at(0)->localId(), u"local-0"_s);
    }

    // With a limit of 3 and limits answered after 30 ms, both drops of 2 start before any limit is
    // known. Only 3 of the 4 may remain, with one complaint.
    void twoQuickDropsCannotPassTheLimit()
    {
        FakeUploads fake;
        fake.limits = UploadLimits{0, 3};
        fake.limitDelayMs = 30;
        ComposerAttachments composer;
        composer.setServices(fake.services(m_dir.filePath(u"outgoing"_s)));
        QSignalSpy complained(&composer, &ComposerAttachments::complaint);
        composer.attachPaths({file(u"q1.txt"_s), file(u"q2.txt"_s)});
        composer.attachPaths({file(u"q3.txt"_s), file(u"q4.txt"_s)});
        QTRY_COMPARE(complained.size(), 1);
        settle(100);
        QCOMPARE(composer.count(), 3);
    }

    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("complaint");
        // The complaint names the limit: 1000 bytes reads as 1 KB, and 1,048,576 as 1 MB.
        QTest::newRow("exactly the limit") << qint64(1000) << qint64(1000) << true << QString();
        QTest::newRow("one byte more")
            << qint64(1000) << qint64(1001) << false << u"big.bin is larger than 1 KB."_s;
        QTest::newRow("megabytes") << qint64(1'048'576) << qint64(1'048'577) << false
                                   << u"big.bin is larger than 1 MB."_s;
        QTest::newRow("a limit of 0 is no limit") << qint64(0) << qint64(5'000) << true << QString();
    }

    void sizeLimit()
    {
        QFETCH(qint64, maxBytes);
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        QFETCH(QString, complaint);
        FakeUploads fake;
        fake.limits = UploadLimits{maxBytes, 10};
        ComposerAttachments composer;
        composer.setServices(fake.services(m_dir.filePath(u"outgoing"_s)));
        QSignalSpy complained(&composer, &ComposerAttachments::complaint);
        // The refused file is skipped; the next one is still attached.
        composer.attachPaths({writeFile(m_dir.filePath(u"sized/big.bin"_s), size), file(u"small.txt"_s)});
        QTRY_VERIFY(composer.count() >= 1);
        settle();
        QCOMPARE(composer.count(), accepted ? 2 : 1);
        QCOMPARE(complained.size(), accepted ? 0 : 1);
        if (!accepted)
            QCOMPARE(complained.first().first().toString(), complaint);
        // When big.bin is refused, the first chip is small.txt with its default 16 bytes.
        QCOMPARE(composer.at(0)->size(), accepted ? size : qint64(16));
    }

    // fake.limits starts unset, so the first request fails while l1.txt is still attached. The
    // second attach asks again and succeeds. A channel change clears the chips but keeps the
    // limits, so there are two calls in all.
    void theLimitsAreFetchedOncePerComposer()
    {
        FakeUploads fake;
        ComposerAttachments composer;
        composer.setServices(fake.services(m_dir.filePath(u"outgoing"_s)));
        composer.attachPaths({file(u"l1.txt"_s)});
        QTRY_COMPARE(composer.count(), 1);
        // A failed request is tried again on the next attach; a success is kept.
        fake.limits = UploadLimits{100, 10};
        composer.attachPaths({file(u"l2.txt"_s)});
        QTRY_COMPARE(composer.count(), 2);
        composer.setChannelId(u"elsewhere"_s);
        composer.attachPaths({file(u"l3.txt"_s)});
        QTRY_COMPARE(composer.count(), 1);
        QCOMPARE(fake.limitCalls, 2);
    }

    // Runs against the dev server as the registered member, posting to #general.
    void uploadsEndInTheirChip()
    {
        ServerComposer session(*this);
        ComposerAttachments &composer = session.composer;
        QSignalSpy uploading(&composer, &ComposerAttachments::uploadingChanged);
        // The 2000-byte file sits three folders deep, yet the server's filename is just notes.txt.
        composer.attachPaths({writeFile(m_dir.filePath(u"deep/nested/folder/notes.txt"_s), 2000)});
        QTRY_COMPARE(composer.count(), 1);
        PendingAttachment *chip = composer.at(0);
        QTRY_VERIFY_WITH_TIMEOUT(chip->state() == PendingAttachment::State::Uploaded, 10'000);
        QCOMPARE(chip->progress(), 1.0);
        QCOMPARE(chip->uploaded()->filename(), u"notes.txt"_s);
        QVERIFY(!composer.uploading());
        QVERIFY(composer.hasReady());
        // The user's own file is never deleted.
        QVERIFY(QFile::exists(m_dir.filePath(u"deep/nested/folder/notes.txt"_s)));

        // beginSend hands over the server ids and empties the composer. sendSucceeded afterwards
        // leaves it empty.
        const QStringList ids = composer.beginSend();
        QCOMPARE(ids, QStringList{chip->uploaded()->id()});
        QCOMPARE(composer.count(), 0);
        composer.sendSucceeded();
        QCOMPARE(composer.count(), 0);
    }

    // The refusal's message, not its code, becomes the chip's error text.
    void aRefusedUploadShowsTheServersWords()
    {
        FakeUploads fake;
        fake.refusal =
            ApiException(413, u"file_too_large"_s, u"The file is larger than the server accepts."_s);
        ComposerAttachments composer;
        composer.setServices(fake.services(m_dir.filePath(u"outgoing"_s)));
        composer.attachPaths({file(u"refused.txt"_s)});
        QTRY_COMPARE(composer.count(), 1);
        QTRY_VERIFY(composer.at(0)->failed());
        QCOMPARE(composer.at(0)->errorText(), u"The file is larger than the server accepts."_s);
        QVERIFY(!composer.uploading());
    }

    void removingAChipMidUploadAbortsIt()
    {
        ServerComposer session(*this);
        ComposerAttachments &composer = session.composer;
        const int storedBefore = storedUploads();
        // At 20 MiB the upload lasts long enough to be interrupted while it is still in flight.
        composer.attachPaths({writeFile(m_dir.filePath(u"large.bin"_s), 20 * 1024 * 1024)});
        QTRY_COMPARE(composer.count(), 1);
        QPointer<PendingAttachment> chip = composer.at(0);
        QSignalSpy changed(chip.data(), &PendingAttachment::progressChanged);
        // Removed as soon as the first bytes left, from inside the progress report.
        connect(chip.data(), &PendingAttachment::progressChanged, &composer, [&composer, chip] {
            if (chip && chip->progress() > 0 && chip->progress() < 1)
                composer.remove(chip->localId());
        });
        QTRY_COMPARE_WITH_TIMEOUT(composer.count(), 0, 10'000);
        const qsizetype reports = changed.size();
        settle(500);
        // The removed chip stays removed; nothing arrives on the server.
        QCOMPARE(composer.count(), 0);
        // After removal the chip is either gone or sends no further progress reports.
        QVERIFY(!chip || changed.size() == reports);
        QCOMPARE(storedUploads(), storedBefore);
        QVERIFY(!composer.uploading());
    }

    // After cancel, the chip keeps its 0.2 progress and its uploading state. The later progress,
    // result and error are ignored, so only the first progress report is seen.
    void aCancelledChipNeverChangesAgain()
    {
        PendingAttachment chip(u"local-0"_s, u"/tmp/x"_s, u"x"_s, 1);
        QSignalSpy progress(&chip, &PendingAttachment::progressChanged);
        QSignalSpy state(&chip, &PendingAttachment::stateChanged);
        chip.setProgress(0.2);
        chip.cancel();
        chip.setProgress(0.9);
        chip.setUploaded(Attachment());
        chip.setError(u"late"_s);
        QTest::qWait(60);
        QCOMPARE(progress.size(), 1);
        QCOMPARE(state.size(), 0);
        QCOMPARE(chip.progress(), 0.2);
        QVERIFY(chip.uploading() && chip.errorText().isEmpty());
    }

    // Sends 2000 progress updates with 1 ms waits every 4 steps. Reports are limited to one per 33
    // ms window plus one: for example, 600 ms elapsed allows at most 600/33 + 2 = 20 reports.
    void progressRedrawsAreCoalesced()
    {
        PendingAttachment chip(u"local-0"_s, u"/tmp/x"_s, u"x"_s, 1);
        QSignalSpy progress(&chip, &PendingAttachment::progressChanged);
        QElapsedTimer timer;
        timer.start();
        for (int i = 1; i <= 2000; ++i) {
            chip.setProgress(i / 2000.0);
            if (i % 4 == 0)
                QTest::qWait(1);
        }
        QTest::qWait(80);
        // At most one redraw per 33 ms window, and the first at once.
        const qint64 windows = timer.elapsed() / 33 + 2;
        QVERIFY2(progress.size() <= windows,
                 qPrintable(u"%1 in %2 ms"_s.arg(progress.size()).arg(timer.elapsed())));
        // At least 3 reports: the immediate first, some in between, and the final 1.0.
        QVERIFY(progress.size() >= 3);
        QCOMPARE(chip.progress(), 1.0); // the last value is always drawn
    }

    // Both uploads are large enough to still be running when the channel changes.
    void aChannelChangeCancelsEveryUpload()
    {
        ServerComposer session(*this);
        ComposerAttachments &composer = session.composer;
        const int storedBefore = storedUploads();
        composer.attachPaths({writeFile(m_dir.filePath(u"big1.bin"_s), 20 * 1024 * 1024),
                              writeFile(m_dir.filePath(u"big2.bin"_s), 20 * 1024 * 1024)});
        QTRY_COMPARE(composer.count(), 2);
        QPointer<PendingAttachment> first = composer.at(0);
        // Waits until bytes are leaving; the !first guard covers a chip that is already gone.
        QTRY_VERIFY_WITH_TIMEOUT(!first || first->progress() > 0, 10'000);
        // The chips go at once, without waiting for the uploads to stop. Afterwards nothing more
        // has been stored on the server.
        composer.setChannelId(u"another-channel"_s);
        QCOMPARE(composer.count(), 0);
        settle(800);
        QCOMPARE(composer.count(), 0);
        QVERIFY(!composer.uploading());
        QCOMPARE(storedUploads(), storedBefore);
    }

    // An upload that ignores its cancel token and finishes after 150 ms, once the composer has
    // already moved from a to b.
    void aLateUploadNeverShowsUpInAnotherChannel()
    {
        FakeUploads fake;
        ComposerAttachments composer;
        auto services = fake.services(m_dir.filePath(u"outgoing"_s));
        // An upload that ignores its cancel handle and answers late.
        services.upload = [](QString, QString, const ProgressCallback &, const CancelToken &) {
            return lateUpload();
        };
        composer.setServices(services);
        composer.setChannelId(u"a"_s);
        composer.attachPaths({file(u"late.txt"_s)});
        QTRY_COMPARE(composer.count(), 1);
        composer.setChannelId(u"b"_s);
        composer.attachPaths({file(u"other.txt"_s)});
        QTRY_COMPARE(composer.count(), 1);
        settle(300);
        QCOMPARE(composer.count(), 1);
        QCOMPARE(composer.at(0)->name(), u"other.txt"_s);
        // Local ids keep counting across channel changes: the chip in b is local-1, not local-0.
        QCOMPARE(composer.at(0)->localId(), u"local-1"_s);
    }

    // "refused" is a paste made when one file already fills a limit of 1.
    void thePastedImageFileIsGoneAfterItsUpload_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("success") << u"success"_s;
        QTest::newRow("failure") << u"failure"_s;
        QTest::newRow("removed") << u"removed"_s;
        QTest::newRow("disposal") << u"disposal"_s;
        QTest::newRow("count limit") << u"refused"_s;
    }

    void thePastedImageFileIsGoneAfterItsUpload()
    {
        QFETCH(QString, ending);
        QTemporaryDir outgoing;
        auto clipboard = std::make_shared<FakeClipboardImageReader>();
        clipboard->png = png();
        std::shared_ptr<FakeAuthenticator> auth;
        auto api = serverClient(auth);
        FakeUploads fake;
        fake.limits = UploadLimits{0, ending == u"refused"_s ? 1 : 10};
        if (ending == u"failure"_s)
            fake.refusal = ApiException(422, u"bad"_s, u"Refused."_s);
        auto composer = std::make_unique<ComposerAttachments>();
        // Only the success row uploads to the dev server. The other rows use the fake, which
        // refuses or runs until cancelled.
        composer->setServices(ending == u"success"_s ? realServices(api.get(), outgoing.path(), clipboard)
                                                     : fake.services(outgoing.path(), clipboard));
        composer->setChannelId(m_server.generalChannelId());
        if (ending == u"refused"_s) {
            composer->attachPaths({file(u"first.txt"_s)});
            QTRY_COMPARE(composer->count(), 1);
        }
        // The paste reports true even when the count limit then refuses it.
        QVERIFY(await(composer->pasteImage()));
        if (ending == u"refused"_s) {
            // A refused paste leaves no pasted-* file behind in the outgoing folder.
            QVERIFY(QDir(outgoing.path()).entryList({u"pasted-*.png"_s}, QDir::Files).isEmpty());
            return;
        }
        // The pasted chip is the last one. Its file lives in the outgoing folder under a pasted-*
        // name, while its display name is pasted-image.png.
        PendingAttachment *chip = composer->at(composer->count() - 1);
        QCOMPARE(QFileInfo(chip->path()).absolutePath(), QDir(outgoing.path()).absolutePath());
        QCOMPARE(chip->name(), u"pasted-image.png"_s);
        QVERIFY(QFileInfo(chip->path()).fileName().startsWith(u"pasted-"_s));
        if (ending == u"success"_s)
            QTRY_VERIFY_WITH_TIMEOUT(chip->state() == PendingAttachment::State::Uploaded, 10'000);
        else if (ending == u"failure"_s)
            QTRY_VERIFY(chip->failed());
        else if (ending == u"removed"_s)
            composer->remove(chip->localId());
        else
            composer.reset();
        // In every ending the written file is deleted; QTRY allows for a deletion that happens
        // after the event.
        QTRY_VERIFY(QDir(outgoing.path()).entryList({u"pasted-*.png"_s}, QDir::Files).isEmpty());
    }

    void pastingWithoutAnImageAttachesNothing()
    {
        auto clipboard = std::make_shared<FakeClipboardImageReader>();
        FakeUploads fake;
        ComposerAttachments composer;
        composer.setServices(fake.services(m_dir.filePath(u"outgoing"_s), clipboard));
        QVERIFY(!await(composer.pasteImage()));
        // Both calls return false: the first with the clipboard as constructed, the second with an
        // explicitly empty image.
        clipboard->png = QByteArray();
        QVERIFY(!await(composer.pasteImage()));
        QCOMPARE(composer.count(), 0);
    }

    // Each write gets its own file. discard deletes only files this instance wrote.
    void twoPastesGetTheirOwnFiles()
    {
        QTemporaryDir outgoing;
        PastedImageFiles files(outgoing.path());
        const auto a = files.write("one");
        const auto b = files.write("two");
        QVERIFY(a && b && *a != *b);
        QCOMPARE(QFile(*a).size(), 3);
        files.discard(*a);
        QVERIFY(!QFile::exists(*a));
        // A file it did not write is never touched.
        const QString own = writeFile(outgoing.filePath(u"pasted-1.png"_s), 4);
        files.discard(own);
        QVERIFY(QFile::exists(own));
    }

    void leftoversOlderThanADayAreSwept()
    {
        QTemporaryDir outgoing;
        const QString old = writeFile(outgoing.filePath(u"pasted-1.png"_s), 4);
        const QString fresh = writeFile(outgoing.filePath(u"pasted-2.png"_s), 4);
        const QString other = writeFile(outgoing.filePath(u"notes.txt"_s), 4);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QFile oldFile(old);
        oldFile.open(QIODevice::ReadWrite);
        // The modification time is set 25 hours back, past the one-day cutoff; the other two files
        // stay fresh.
        QVERIFY(oldFile.setFileTime(now.addSecs(-25 * 3600), QFileDevice::FileModificationTime));
        oldFile.close();
        // sweep returns how many files it deleted. Only the old pasted file goes, while the fresh
        // one and notes.txt stay.
        QCOMPARE(PastedImageFiles::sweep(outgoing.path()), 1);
        QVERIFY(!QFile::exists(old));
        QVERIFY(QFile::exists(fresh) && QFile::exists(other));
    }

    void aFailedSendGivesTheAttachmentsBack()
    {
        FakeUploads fake;
        fake.answer = Attachment::fromJson(QJsonObject{{u"id"_s, u"srv-1"_s}});
        ComposerAttachments composer;
        composer.setServices(fake.services(m_dir.filePath(u"outgoing"_s)));
        composer.setChannelId(u"a"_s);
        composer.attachPaths({file(u"s1.txt"_s)});
        QTRY_VERIFY(composer.hasReady());
        // s1 leaves the composer with the send, and s2 is attached while that send is pending.
        QCOMPARE(composer.beginSend(), QStringList{u"srv-1"_s});
        composer.attachPaths({file(u"s2.txt"_s)});
        QTRY_COMPARE(composer.count(), 1);
        // The failed send puts s1 back in front of s2.
        composer.sendFailed();
        QCOMPARE(composer.count(), 2);
        QCOMPARE(composer.at(0)->name(), u"s1.txt"_s); // restored ones go in front

        // Restored only into the channel they were meant for.
        composer.beginSend();
        // Moving to b clears s2, and the later failure does not bring back what was meant for a.
        composer.setChannelId(u"b"_s);
        composer.sendFailed();
        QCOMPARE(composer.count(), 0);
    }
};

// Registers the class with the project's test runner.
VELMORA_TEST(TestComposerAttachments)

// The multipart form names the file by its own name only.
class TestUploadName : public QObject {
    Q_OBJECT
private slots:
    void theUploadIsNamedByTheFileAlone()
    {
        QTemporaryDir dir;
        // The path has several folders, but the multipart body must mention only cat.png.
        const QString path = writeFile(dir.filePath(u"Pictures/holiday/2024/cat.png"_s), 32);
        FakeHttpServer server([](const RecordedRequest &request) {
            if (request.target.endsWith("/uploads/limits"))
                return CannedReply{200, "{\"max_bytes\": 1000, \"max_per_message\": 10}"};
            return CannedReply{201,
                               "{\"id\": \"u1\", \"url\": \"/uploads/u1\", \"content_type\": \"image/png\", "
                               "\"filename\": \"cat.png\"}"};
        });
        auto auth = std::make_shared<FakeAuthenticator>();
        auth->token = u"t"_s;
        ApiClient api(AppConfig(server.origin(), true), auth, Logger());
        ComposerAttachments composer;
        ComposerAttachmentServices s;
        s.uploadLimits = [&api]() { return api.uploadLimits(); };
        s.upload = [&api](QString p, QString n, ProgressCallback progress, CancelToken cancel) {
            return api.uploadAttachment(p, n, std::move(progress), std::move(cancel));
        };
        s.pastedFolder = dir.filePath(u"outgoing"_s);
        composer.setServices(s);
        composer.attachPaths({path});
        QTRY_COMPARE(composer.count(), 1);
        QTRY_VERIFY(composer.at(0)->uploaded().has_value());
        const RecordedRequest &upload = server.requests().last();
        // The last request is the upload: the form names cat.png and contains neither a folder
        // name nor the temporary path.
        QVERIFY(upload.body.contains("filename=\"cat.png\""));
        QVERIFY(!upload.body.contains("holiday"));
        QVERIFY(!upload.body.contains(dir.path().toUtf8()));
    }
};

// Registers the class with the project's test runner.
VELMORA_TEST(TestUploadName)

#include "test_composer_attachments.moc"
