// Attachments in the signed-in window against the dev server: a photo sent
// through the session's client shows inline at its frame size, opens in the
// full-size viewer, is saved from there ("Saved to ...") and shown in the
// desktop's file manager; Escape, a click outside and "Close" each close the
// viewer. A clip sent the same way shows its poster with the duration the
// server read from it and plays inline.

#include "await_task.h"
#include "core/messages.h"
#include "data/attachments/attachment_saver.h"
#include "data/attachments/video_copy.h"
#include "dev_server_fixture.h"
#include "environment.h"
#include "fake_credential_store.h"
#include "features/chat/chat_panel.h"
#include "features/chat/composer_attachments.h"
#include "providers/chat_providers.h"
#include "providers/session_providers.h"
#include "providers/theme_providers.h"
#include "quick_items.h"
#include "test_registry.h"
#include "ui_support.h"

#include <QAccessible>
#include <QBuffer>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gst/gst.h>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Stands in for the desktop's file manager on the session bus.
class FileManagerOnTheBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;

public slots:
    void ShowItems(const QStringList &uris, const QString &) { shown += uris; }
};

// A landscape photo with something to see in it.
QString writePhoto(const QString &path)
{
    QImage image(1600, 900, QImage::Format_RGB32);
    image.fill(QColor(u"#2e6f95"_s));
    QPainter painter(&image);
    painter.setBrush(QColor(u"#f2c14e"_s));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(1150, 330), 180, 180);
    painter.setBrush(QColor(u"#3d5a3a"_s));
    painter.drawRect(0, 640, 1600, 260);
    painter.end();
    image.save(path, "PNG");
    return path;
}

// Three seconds of VP8 made by the media library itself.
bool writeClip(const QString &path, QString *error)
{
    gst_init(nullptr, nullptr);
    const QByteArray description =
        u"videotestsrc num-buffers=30 pattern=ball ! video/x-raw,width=320,height=180,framerate=10/1 ! "
        "vp8enc deadline=1 ! webmmux ! filesink location=\"%1\""_s.arg(path)
            .toUtf8();
    GError *parseError = nullptr;
    GstElement *pipeline = gst_parse_launch(description.constData(), &parseError);
    if (!pipeline) {
        *error = QString::fromUtf8(parseError ? parseError->message : "no pipeline");
        if (parseError)
            g_error_free(parseError);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *end =
        gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool finished = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
    if (!finished)
        *error = u"the encoder did not finish"_s;
    if (end)
        gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return finished && QFileInfo(path).size() > 0;
}

} // namespace

class TestAttachmentsUi : public QObject {
    Q_OBJECT

    DevServerFixture m_server;

    static void clickAt(QQuickWindow *window, QPointF scenePoint)
    {
        QTest::mouseClick(window, Qt::LeftButton, {}, scenePoint.toPoint());
    }

private slots:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }

    void aPhotoInlineInTheViewerAndSaved()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        VELMORA_REQUIRE_ENVIRONMENT(bus.isConnected(), "no session bus");
        FileManagerOnTheBus fileManager;
        QVERIFY(bus.registerObject(u"/org/freedesktop/FileManager1"_s, &fileManager,
                                   QDBusConnection::ExportAllSlots));
        VELMORA_REQUIRE_ENVIRONMENT(bus.registerService(u"org.freedesktop.FileManager1"_s),
                                    "a file manager already owns the name on this bus");

        QTemporaryDir scratch;
        const QString downloads = scratch.filePath(u"Downloads"_s);
        auto credentials = std::make_shared<FakeCredentialStore>();
        MountedApp app(AppConfig(m_server.origin().toString(), true),
                       {credentialStoreProvider.overrideWithValue(
                            std::static_pointer_cast<CredentialStore>(credentials)),
                        systemAppearanceProvider.overrideWithValue(
                            std::shared_ptr<SystemAppearance>(std::make_shared<FixedAppearance>(false))),
                        // The app's own saver and file-manager reveal; only the folder is the test's.
                        attachmentSaverProvider.overrideWith([downloads](Ref &ref) {
                            std::shared_ptr<ApiClient> api = ref.watch(apiClientProvider);
                            return std::make_shared<AttachmentSaver>(
                                [api](QString url) { return api->fetchAttachment(std::move(url)); },
                                ref.watch(fileRevealerProvider), downloads);
                        })});
        auto &session = app.container().notifier(currentUserProvider);
        QVERIFY(QTest::qWaitFor([&] { return !session.state().isLoading(); }, 15000));
        await(session.signIn(m_server.ownerUsername(), m_server.ownerPassword()));
        QQuickItem *panel = waitForItem(app, u"chatPanel"_s, 20000);
        QVERIFY(panel);
        auto *chat = qobject_cast<ChatPanelState *>(panel->property("chatState").value<QObject *>());
        QVERIFY(chat);
        const QString general = m_server.generalChannelId();
        QTRY_COMPARE_WITH_TIMEOUT(chat->channelId(), general, 10000);

        // Sent through the session's client: uploaded, then in a message.
        const std::shared_ptr<ApiClient> api = app.container().read(apiClientProvider);
        const QString photoPath = writePhoto(scratch.filePath(u"harbour.png"_s));
        const Attachment photo = await(api->uploadAttachment(photoPath, u"harbour.png"_s, {}, CancelToken()));
        QCOMPARE(photo.width(), std::optional<qint64>(1600));
        const Message sent = await(api->sendMessage(general, u"The harbour this morning"_s, {photo.id()}));

        // Inline: 420 x 236 (1600 x 900 fitted), drawn once loaded.
        QQuickItem *tile = waitForItem(app, u"messageTile_"_s + sent.id(), 10000);
        QVERIFY(tile);
        QQuickItem *inline_ = below(tile, u"inlineImage"_s);
        QVERIFY(inline_);
        QCOMPARE(QSizeF(inline_->width(), inline_->height()), QSizeF(420, 236));
        QQuickItem *picture = below(inline_, u"inlineImagePicture"_s);
        QTRY_COMPARE_WITH_TIMEOUT(picture->property("status").toInt(), 1 /* Ready */, 15000);
        QVERIFY(picture->implicitWidth() <= 420 * app.view().effectiveDevicePixelRatio() + 1);
        QCOMPARE(accessibleName(inline_), u"harbour.png"_s);
        const int fetchesBefore =
            app.container().read(attachmentImageLoaderProvider)->fetchCount(photo.url());
        QCOMPARE(fetchesBefore, 1);
        QTest::qWait(300);
        qInfo("screenshot: %s", qPrintable(app.screenshot(u"attachment-inline"_s)));

        // The viewer: over the whole window, the image at full size, its two buttons.
        click(&app.view(), inline_);
        QQuickItem *full = waitForItem(app, u"attachmentViewerImage"_s, 5000);
        QVERIFY(full);
        QTRY_COMPARE_WITH_TIMEOUT(full->property("status").toInt(), 1, 15000);
        QVERIFY(full->implicitWidth() > 420); // decoded for the window, not the inline frame
        QQuickItem *save = waitForItem(app, u"attachmentViewerSave"_s);
        QQuickItem *close = waitForItem(app, u"attachmentViewerClose"_s);
        QCOMPARE(accessibleName(save), u"Save to your computer"_s);
        QCOMPARE(accessibleName(close), u"Close"_s);
        // The same address is not fetched again.
        QCOMPARE(app.container().read(attachmentImageLoaderProvider)->fetchCount(photo.url()), 1);
        QTest::qWait(300);
        qInfo("screenshot: %s", qPrintable(app.screenshot(u"attachment-viewer"_s)));

        // Zooming with the wheel; the viewer stays.
        const QPointF middle = full->mapToScene(QPointF(full->width() / 2, full->height() / 2));
        QWheelEvent wheel(middle, app.view().mapToGlobal(middle), {}, QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&app.view(), &wheel);
        QTRY_VERIFY(full->scale() > 1.0);

        // Saving keeps the viewer open and says where the file went; the file manager shows it.
        QSignalSpy shown(Messenger::forEngine(app.view().engine()), &Messenger::messageRequested);
        click(&app.view(), save);
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 10000);
        const QString savedPath = QDir(downloads).filePath(photo.id() + u"-harbour.png"_s);
        QCOMPARE(shown.first().first().toString(), u"Saved to "_s + QDir::toNativeSeparators(savedPath));
        QVERIFY(QFile::exists(savedPath));
        QCOMPARE(QImage(savedPath).size(), QSize(1600, 900));
        QTRY_COMPARE_WITH_TIMEOUT(fileManager.shown, QStringList{QUrl::fromLocalFile(savedPath).toString()},
                                  5000);
        QVERIFY(full->isVisible());

        // Escape closes it.
        QTest::keyClick(&app.view(), Qt::Key_Escape);
        QTRY_VERIFY(app.findAll(u"attachmentViewerImage"_s).isEmpty());

        // A click outside the image closes it; a click on the image does not.
        click(&app.view(), inline_);
        full = waitForItem(app, u"attachmentViewerImage"_s, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(full->property("status").toInt(), 1, 15000);
        clickAt(&app.view(), full->mapToScene(QPointF(full->width() / 2, full->height() / 2)));
        QTest::qWait(300);
        QCOMPARE(app.findAll(u"attachmentViewerImage"_s).size(), 1);
        const qreal paintedHeight = full->property("paintedHeight").toReal();
        const qreal above = (full->height() - paintedHeight) / 4; // between the window's top and the image
        QVERIFY(above > 2);
        clickAt(&app.view(), full->mapToScene(QPointF(full->width() / 3, above)));
        QTRY_VERIFY(app.findAll(u"attachmentViewerImage"_s).isEmpty());

        // "Close" closes it.
        click(&app.view(), inline_);
        QVERIFY(waitForItem(app, u"attachmentViewerClose"_s, 5000));
        click(&app.view(), app.find(u"attachmentViewerClose"_s));
        QTRY_VERIFY(app.findAll(u"attachmentViewerImage"_s).isEmpty());

        // A clip: its poster carries the duration the server read from it, and it plays inline.
        const QString clipPath = scratch.filePath(u"waves.webm"_s);
        QString clipError;
        QVERIFY2(writeClip(clipPath, &clipError), qPrintable(clipError));
        const Attachment clip = await(api->uploadAttachment(clipPath, u"waves.webm"_s, {}, CancelToken()));
        QCOMPARE(clip.contentType(), u"video/webm"_s);
        QVERIFY(clip.durationMs().has_value());
        const Message withClip = await(api->sendMessage(general, u"Waves"_s, {clip.id()}));
        QQuickItem *clipTile = waitForItem(app, u"messageTile_"_s + withClip.id(), 10000);
        QVERIFY(clipTile);
        QQuickItem *poster = below(clipTile, u"videoPoster"_s);
        QVERIFY(poster && poster->isVisible());
        QQuickItem *badge = below(poster, u"videoDuration"_s);
        QVERIFY(badge && badge->isVisible());
        QCOMPARE(accessibleName(poster), u"Play waves.webm"_s);
        setInlineVideoAvailable(true);
        click(&app.view(), poster);
        QQuickItem *surface = below(clipTile, u"videoSurface"_s);
        QTRY_VERIFY_WITH_TIMEOUT(surface->property("framesShown").toInt() > 0, 20000);
        // It keeps playing: a second of frames later it is still on screen.
        const int framesSoFar = surface->property("framesShown").toInt();
        QTest::qWait(1000);
        QVERIFY(surface->property("framesShown").toInt() > framesSoFar);
        QVERIFY(!below(clipTile, u"videoUnavailable"_s)->isVisible());
        qInfo("screenshot: %s", qPrintable(app.screenshot(u"attachment-video"_s)));

        // Scrolled far out of view by later messages, the clip stops: its
        // row is set aside for reuse and lets go of the player.
        const QPointer<QQuickItem> playing = surface;
        for (int i = 0; i < 80; ++i)
            (void)await(api->sendMessage(general, u"later %1"_s.arg(i), {}));
        QTRY_VERIFY_WITH_TIMEOUT(playing.isNull(), 10000);

        bus.unregisterService(u"org.freedesktop.FileManager1"_s);
        bus.unregisterObject(u"/org/freedesktop/FileManager1"_s);
    }

    // Files waiting in the composer: a picture shows its thumbnail, another
    // file its glyph and name; each uploads at once, can be taken away, and
    // what is left goes with the message.
    void pendingFilesInTheComposer()
    {
        QTemporaryDir scratch;
        auto credentials = std::make_shared<FakeCredentialStore>();
        MountedApp app(AppConfig(m_server.origin().toString(), true),
                       {credentialStoreProvider.overrideWithValue(
                            std::static_pointer_cast<CredentialStore>(credentials)),
                        systemAppearanceProvider.overrideWithValue(
                            std::shared_ptr<SystemAppearance>(std::make_shared<FixedAppearance>(false)))});
        auto &session = app.container().notifier(currentUserProvider);
        QVERIFY(QTest::qWaitFor([&] { return !session.state().isLoading(); }, 15000));
        await(session.signIn(m_server.ownerUsername(), m_server.ownerPassword()));
        QVERIFY(waitForItem(app, u"composerField"_s, 20000));
        QQuickItem *strip = app.find(u"composerAttachments"_s);
        QVERIFY(strip);
        QVERIFY(!strip->isVisible());
        auto *files = qobject_cast<ComposerAttachments *>(strip->property("files").value<QObject *>());
        QVERIFY(files);

        const QString photoPath = writePhoto(scratch.filePath(u"harbour.png"_s));
        QFile notes(scratch.filePath(u"meeting notes for thursday.txt"_s));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write(QByteArray(200 * 1024, 'n'));
        notes.close();
        files->attachPaths({photoPath, notes.fileName()});
        QTRY_COMPARE(files->count(), 2);
        QTRY_VERIFY(strip->isVisible());
        const QString photoId = files->at(0)->localId();
        const QString notesId = files->at(1)->localId();
        QQuickItem *photoChip = waitForItem(app, u"pendingAttachment_"_s + photoId);
        QQuickItem *notesChip = waitForItem(app, u"pendingAttachment_"_s + notesId);
        QVERIFY(photoChip && notesChip);
        QCOMPARE(
            QSizeF(below(photoChip, u"pendingTile"_s)->width(), below(photoChip, u"pendingTile"_s)->height()),
            QSizeF(80, 80));
        QTRY_VERIFY_WITH_TIMEOUT(!files->uploading(), 20000);
        QVERIFY(!below(photoChip, u"pendingUploading"_s)->isVisible());
        QVERIFY(!below(notesChip, u"pendingFailed"_s)->isVisible());
        QTRY_VERIFY(below(photoChip, u"pendingThumbnail"_s)->isVisible());
        QVERIFY(!below(photoChip, u"pendingGlyph"_s)->isVisible());
        QVERIFY(below(notesChip, u"pendingGlyph"_s)->isVisible());
        QCOMPARE(below(notesChip, u"fileGlyphName"_s)->property("text").toString(),
                 u"meeting notes for thursday.txt"_s);
        QCOMPARE(accessibleName(below(notesChip, u"pendingRemove"_s)),
                 u"Remove meeting notes for thursday.txt"_s);
        QTest::qWait(200);
        qInfo("screenshot: %s", qPrintable(app.screenshot(u"composer-pending"_s)));

        // The notes are taken away; the picture goes with the message.
        click(&app.view(), below(notesChip, u"pendingRemove"_s));
        QTRY_COMPARE(files->count(), 1);
        QQuickItem *field = app.find(u"composerField"_s);
        click(&app.view(), field);
        typeText(&app.view(), u"From the pier"_s);
        QTest::keyClick(&app.view(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!strip->isVisible(), 10000);
        // The strip empties when sending starts; the message is stored a moment later.
        std::optional<Message> pier;
        for (int attempt = 0; attempt < 50 && !pier; ++attempt) {
            const QList<Message> sent =
                await(app.container().read(apiClientProvider)->listMessages(m_server.generalChannelId()))
                    .messages();
            for (const Message &m : sent)
                if (m.body() == u"From the pier"_s)
                    pier = m;
            if (!pier)
                QTest::qWait(200);
        }
        QVERIFY(pier);
        QCOMPARE(pier->attachments().size(), 1);
        QCOMPARE(pier->attachments().first().filename(), u"harbour.png"_s);
    }
};

VELMORA_TEST(TestAttachmentsUi)
#include "test_attachments_ui.moc"
