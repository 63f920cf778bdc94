// The attachment views in a window drawn by the software renderer: which view
// each attachment gets, images inline at the size shown (fetched once per
// address), the placeholder and the failure text, animated GIFs (inline and
// full size, opened from the keyboard), the video
// poster with its duration, playback from a private copy, the note when a
// video cannot be played and saving from it.

#include "quick_items.h"
#include "test_registry.h"

#include "fake_authenticator.h"
#include "fake_http_server.h"

#include "core/messages.h"
#include "core/provider_scope.h"
#include "data/attachments/attachment_saver.h"
#include "data/attachments/video_copy.h"
#include "providers/chat_providers.h"
#include "providers/config_providers.h"
#include "providers/session_providers.h"
#include "startup/main.h"

#include <QAccessible>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gst/gst.h>

using namespace velmora;
using velmora::test::accessibleName;
using velmora::test::below;
using namespace Qt::StringLiterals;

namespace {

// Builds a solid-colour PNG of the given size; the views test serves it for the picture and the
// thumbnail.
QByteArray png(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Two 1 x 1 frames, white then black.
QByteArray twoFrameGif()
{
    // Served for /uploads/anim; the test expects a frameCount of 2 from it, both inline and in the
    // full-size viewer.
    return QByteArray::fromHex("474946383961010001008000"
                               "00ffffff000000"
                               "21f904000a000000"
                               "2c0000000001000100"
                               "00"
                               "0202440100"
                               "21f904000a000000"
                               "2c0000000001000100"
                               "00"
                               "02024c0100"
                               "3b");
}

// A short VP8 clip made by the media library itself.
QByteArray webmClip(QString *error)
{
    // The temporary folder is removed when this function returns, so the file is read back before
    // that.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"clip.webm"_s);
    // GStreamer must be initialised before a pipeline can be parsed.
    gst_init(nullptr, nullptr);
    // Twenty frames at 10 per second make a two-second clip, 320 x 240 like the size declared for
    // v2.
    const QByteArray description =
        u"videotestsrc num-buffers=20 pattern=smpte ! video/x-raw,width=320,height=240,framerate=10/1 ! "
        "vp8enc deadline=1 ! webmmux ! filesink location=\"%1\""_s.arg(path)
            .toUtf8();
    GError *parseError = nullptr;
    GstElement *pipeline = gst_parse_launch(description.constData(), &parseError);
    // On a parse failure the error text is kept for the test and no bytes are returned.
    if (!pipeline) {
        *error = QString::fromUtf8(parseError ? parseError->message : "no pipeline");
        if (parseError)
            g_error_free(parseError);
        return {};
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    // Waits up to 30 s for end-of-stream or an error, whichever comes first.
    GstMessage *end =
        gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    // A timeout or an error only records the reason; whatever the file holds is still returned,
    // and the test checks for emptiness later.
    if (!end || GST_MESSAGE_TYPE(end) != GST_MESSAGE_EOS)
        *error = u"the encoder did not finish"_s;
    if (end)
        gst_message_unref(end);
    gst_object_unref(bus);
    // The pipeline is brought to the NULL state before its last reference goes, which GStreamer
    // requires.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// (moc misreads raw strings: the view is written line by line)
const char *const kViews =
    "import QtQuick\n"
    "import Velmora.Chat\n"
    "Column {\n"
    "    width: 1000\n"
    "    spacing: 8\n"
    "    AttachmentView { attachment: ({id: 'i1', url: '/uploads/pic', content_type: 'image/png',\n"
    "                                   filename: 'pic.png', size: 1234, width: 800, height: 400}) }\n"
    "    AttachmentView { attachment: ({id: 'i2', url: '/uploads/pic', content_type: 'image/png',\n"
    "                                   filename: 'same.png', width: 0, height: 400}) }\n"
    "    AttachmentView { attachment: ({id: 'i3', url: '/uploads/junk', content_type: 'image/jpeg',\n"
    "                                   filename: 'junk.jpg', width: 100, height: 100}) }\n"
    "    AttachmentView { attachment: ({id: 'g1', url: '/uploads/anim', content_type: 'image/gif',\n"
    "                                   filename: 'anim.gif', width: 1, height: 1}) }\n"
    "    AttachmentView { attachment: ({id: 'f1', url: '/uploads/logo', content_type: 'image/svg+xml',\n"
    "                                   filename: 'logo.svg', size: 2048}) }\n"
    "    AttachmentView { attachment: ({id: 'f2', url: '/uploads/pic', content_type: 'IMAGE/PNG',\n"
    "                                   filename: 'upper.png'}) }\n"
    "    AttachmentView { attachment: ({id: 'f3', url: '/uploads/mov', content_type: 'video/quicktime',\n"
    "                                   filename: 'clip.mov'}) }\n"
    "    AttachmentView { attachment: ({id: 'v1', url: '/uploads/h264', content_type: 'video/mp4',\n"
    "                                   filename: 'trip.mp4', width: 640, height: 360,\n"
    "                                   duration_ms: 125000, thumbnail_url: '/uploads/thumb'}) }\n"
    "    AttachmentView { attachment: ({id: 'v2', url: '/uploads/clip', content_type: 'video/webm',\n"
    "                                   filename: 'clip.webm', width: 320, height: 240}) }\n"
    "    AttachmentView { attachment: ({id: 'v3', url: '/uploads/broken', content_type: 'video/webm',\n"
    "                                   filename: 'broken.webm'}) }\n"
    "}\n";

template <typename T = QQuickItem>
T *named(QObject *root, const QString &name)
{
    // Searches all descendants and returns the first match, or nullptr.
    return root->findChild<T *>(name);
}

QQuickItem *inside(QQuickItem *view, const QString &name)
{
    // A null view gives nullptr, so nested lookups can be chained and checked once at the end.
    return view ? view->findChild<QQuickItem *>(name) : nullptr;
}

} // namespace

class TestAttachmentViews : public QObject {
    Q_OBJECT

    QByteArray m_clip;
    // Filled by initTestCase when the clip could not be made, and reported only when the playback
    // part is reached, so the other checks still run.
    QString m_clipError;

    void clickOn(QQuickView &window, QQuickItem *item)
    {
        QVERIFY(item);
        // The root item sits in the window's content item, so scene coordinates are the window
        // coordinates mouseClick expects.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    }

private slots:
    void initTestCase()
    {
        importQmlModules();
        // The clip is encoded once, before any test function runs.
        m_clip = webmClip(&m_clipError);
    }

    // One window shows all ten views against one server, so later checks also rely on requests
    // made in earlier steps.
    void everyKindHasItsView()
    {
        const QByteArray picture = png(800, 400);
        const QByteArray thumb = png(64, 36);
        // Routes by the end of the requested target.
        FakeHttpServer server([&](const RecordedRequest &request) {
            const QByteArray path = request.target;
            if (path.endsWith("/uploads/pic"))
                return CannedReply{200, picture, "image/png"};
            if (path.endsWith("/uploads/thumb"))
                return CannedReply{200, thumb, "image/png"};
            if (path.endsWith("/uploads/anim"))
                return CannedReply{200, twoFrameGif(), "image/gif"};
            if (path.endsWith("/uploads/clip"))
                return CannedReply{200, m_clip, "video/webm"};
            // The MP4 and the broken video both get bytes no player can open.
            if (path.endsWith("/uploads/h264") || path.endsWith("/uploads/broken"))
                return CannedReply{200, "this is no video at all", "video/webm"};
            // Everything else, such as junk, logo and mov, gets bytes that are not an image.
            return CannedReply{200, "not an image", "image/jpeg"};
        });
        auto auth = std::make_shared<FakeAuthenticator>();
        auth->token = u"tok"_s;
        auto api = std::make_shared<ApiClient>(AppConfig(server.origin(), true), auth, Logger());
        auto revealer = std::make_shared<FakeFileRevealer>();
        QTemporaryDir downloads;
        auto saver = std::make_shared<AttachmentSaver>(
            [api](QString url) { return api->fetchAttachment(std::move(url)); }, revealer, downloads.path());
        // Provider overrides make the QML side use this test's config, client, revealer and saver.
        Container container(
            {configProvider.overrideWithValue(AppConfig(server.origin(), true)),
             apiClientProvider.overrideWithValue(api),
             fileRevealerProvider.overrideWithValue(std::static_pointer_cast<FileRevealer>(revealer)),
             attachmentSaverProvider.overrideWithValue(saver)});
        QQuickView window;
        QQmlEngine &engine = *window.engine();
        ProviderScope::attach(engine, container);
        installChatImageProviders(engine, container);
        QQmlComponent component(&engine);
        component.setData(kViews, QUrl(u"qrc:/test/AttachmentViews.qml"_s));
        // Owned here so that root.reset() at the end destroys the views, letting the test watch
        // their private copies disappear.
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(root, qPrintable(component.errorString()));
        root->setParentItem(window.contentItem());
        window.resize(1000, 1400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Counts recorded requests whose target ends with the suffix; used to prove one fetch per
        // address.
        auto countOf = [&](const QByteArray &suffix) {
            int n = 0;
            for (const RecordedRequest &r : server.requests())
                n += r.target.endsWith(suffix) ? 1 : 0;
            return n;
        };

        // The view choice: displayable images inline, the others as chips.
        for (const QString &id : {u"i1"_s, u"i2"_s, u"i3"_s, u"g1"_s})
            QVERIFY2(inside(named(root.get(), u"attachment_"_s + id), u"inlineImage"_s), qPrintable(id));
        for (const QString &id : {u"f1"_s, u"f2"_s, u"f3"_s})
            QVERIFY2(inside(named(root.get(), u"attachment_"_s + id), u"fileChip"_s), qPrintable(id));
        for (const QString &id : {u"v1"_s, u"v2"_s, u"v3"_s})
            QVERIFY2(inside(named(root.get(), u"attachment_"_s + id), u"inlineVideo"_s), qPrintable(id));

        // An image of known size: framed at 420 x 210 and decoded at that size.
        QQuickItem *first = inside(named(root.get(), u"attachment_i1"_s), u"inlineImage"_s);
        QCOMPARE(QSizeF(first->width(), first->height()), QSizeF(420, 210));
        QQuickItem *firstPicture = inside(first, u"inlineImagePicture"_s);
        // Status 1 is Ready; each wait allows 10 s for the fetch and decode.
        QTRY_COMPARE_WITH_TIMEOUT(firstPicture->property("status").toInt(), 1 /* Ready */, 10000);
        // An implicit width of 420 rather than 800 shows the picture was decoded at the frame
        // size.
        QCOMPARE(firstPicture->implicitWidth(), 420.0);
        QCOMPARE(accessibleName(first), u"pic.png"_s);
        // Width 0: no aspect; the placeholder's size until the image tells its own.
        QQuickItem *second = inside(named(root.get(), u"attachment_i2"_s), u"inlineImage"_s);
        QQuickItem *secondPicture = inside(second, u"inlineImagePicture"_s);
        QTRY_COMPARE_WITH_TIMEOUT(secondPicture->property("status").toInt(), 1, 10000);
        // Once loaded, the same 800 x 400 bytes give i2 the same 420 x 210 frame as i1.
        QCOMPARE(QSizeF(second->width(), second->height()), QSizeF(420, 210));
        // Two views, one address: one fetch.
        QCOMPARE(countOf("/uploads/pic"), 1);
        // Bytes that are no image: the placeholder says so.
        QQuickItem *failed =
            inside(inside(named(root.get(), u"attachment_i3"_s), u"inlineImage"_s), u"inlineImageFailed"_s);
        QTRY_VERIFY_WITH_TIMEOUT(failed->isVisible(), 10000);
        // The failure placeholder must have children before their texts are searched.
        QVERIFY(failed->findChildren<QQuickItem *>().size() > 0);
        bool saysSo = false;
        for (QQuickItem *child : failed->findChildren<QQuickItem *>())
            saysSo = saysSo || child->property("text").toString() == u"Could not load this image"_s;
        QVERIFY(saysSo);

        // An animated GIF animates, from the cached bytes (one fetch).
        QQuickItem *gif = inside(named(root.get(), u"attachment_g1"_s), u"inlineImage"_s);
        QQuickItem *moving = nullptr;
        // The animated child is found by class name; the last match found is used.
        for (QQuickItem *child : gif->findChildren<QQuickItem *>())
            if (child->inherits("QQuickAnimatedImage"))
                moving = child;
        QVERIFY(moving);
        QTRY_COMPARE_WITH_TIMEOUT(moving->property("status").toInt(), 1, 10000);
        QCOMPARE(moving->property("frameCount").toInt(), 2);
        QVERIFY(moving->isVisible());
        QCOMPARE(countOf("/uploads/anim"), 1);
        // From the keyboard: Enter opens it full size, where it animates too; Escape closes it.
        gif->forceActiveFocus();
        // Return is sent to the window, so the GIF must hold active focus first.
        QVERIFY(gif->hasActiveFocus());
        QTest::keyClick(&window, Qt::Key_Return);
        QQuickItem *viewerImage = nullptr;
        // The viewer is looked up from the window's content item; QTRY_VERIFY re-runs the
        // assignment until it is found.
        QTRY_VERIFY((viewerImage = below(window.contentItem(), u"attachmentViewerImage"_s)) != nullptr);
        QQuickItem *viewerMoving = nullptr;
        for (QQuickItem *child : viewerImage->childItems())
            if (child->inherits("QQuickAnimatedImage"))
                viewerMoving = child;
        QVERIFY(viewerMoving);
        QTRY_COMPARE_WITH_TIMEOUT(viewerMoving->property("status").toInt(), 1, 10000);
        QCOMPARE(viewerMoving->property("frameCount").toInt(), 2);
        // Opening full size does not fetch the GIF again.
        QCOMPARE(countOf("/uploads/anim"), 1);
        QTest::keyClick(&window, Qt::Key_Escape);
        QTRY_VERIFY(below(window.contentItem(), u"attachmentViewerImage"_s) == nullptr);

        // The chip: name and size.
        QQuickItem *chip = inside(named(root.get(), u"attachment_f1"_s), u"fileChip"_s);
        QStringList chipTexts;
        for (QQuickItem *child : chip->findChildren<QQuickItem *>())
            if (child->property("text").isValid())
                chipTexts << child->property("text").toString();
        // The 2048-byte size reads as 2 KB; every text property in the chip is joined into the
        // failure message.
        QVERIFY2(chipTexts.contains(u"logo.svg"_s) && chipTexts.contains(u"2 KB"_s),
                 qPrintable(chipTexts.join(u'|')));
        QCOMPARE(accessibleName(chip), u"logo.svg"_s);

        // The video poster: the thumbnail, the duration badge, nothing of the video fetched.
        QQuickItem *poster = inside(named(root.get(), u"attachment_v1"_s), u"videoPoster"_s);
        QVERIFY(poster && poster->isVisible());
        QQuickItem *badge = inside(poster, u"videoDuration"_s);
        QVERIFY(badge && badge->isVisible());
        bool showsDuration = false;
        for (QQuickItem *child : badge->findChildren<QQuickItem *>())
            showsDuration = showsDuration || child->property("text").toString() == u"2:05"_s;
        QVERIFY(showsDuration);
        // The thumbnail is fetched once, and the MP4 at /uploads/h264 not at all, while only the
        // poster shows.
        QTRY_COMPARE_WITH_TIMEOUT(countOf("/uploads/thumb"), 1, 10000);
        QCOMPARE(countOf("/uploads/h264"), 0);
        // v2 declares no duration, so its badge stays hidden.
        QVERIFY(!inside(named(root.get(), u"attachment_v2"_s), u"videoDuration"_s)->isVisible());

        // Without the media player: the note and the offer to save it.
        setInlineVideoAvailable(false);
        // With inline video off, clicking the poster swaps it for the note and still fetches
        // nothing.
        clickOn(window, poster);
        QQuickItem *note = inside(named(root.get(), u"attachment_v1"_s), u"videoUnavailable"_s);
        QTRY_VERIFY(note->isVisible());
        QVERIFY(!poster->isVisible());
        QCOMPARE(countOf("/uploads/h264"), 0);
        QQuickItem *saveInstead = inside(note, u"videoSaveInstead"_s);
        QCOMPARE(saveInstead->property("text").toString(), u"Save it instead"_s);
        QCOMPARE(accessibleName(saveInstead), u"Save it instead"_s);
        // The save result is expected as one messageRequested signal from the engine's Messenger.
        QSignalSpy shown(Messenger::forEngine(&engine), &Messenger::messageRequested);
        clickOn(window, saveInstead);
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 10000);
        // The saved name follows the id-filename rule: v1 and trip.mp4 give v1-trip.mp4 inside the
        // downloads folder.
        const QString saved = QDir(downloads.path()).filePath(u"v1-trip.mp4"_s);
        QCOMPARE(shown.first().first().toString(), u"Saved to "_s + QDir::toNativeSeparators(saved));
        // The save also asks the revealer to show exactly that file.
        QCOMPARE(revealer->revealed, QStringList{saved});

        // With it: a real clip plays inline, drawn by the software renderer.
        setInlineVideoAvailable(true);
        // An empty clip fails here with the encoder's reason.
        QVERIFY2(!m_clip.isEmpty(), qPrintable(m_clipError));
        QQuickItem *clipView = named(root.get(), u"attachment_v2"_s);
        clickOn(window, inside(clipView, u"videoPoster"_s));
        QQuickItem *surface = inside(clipView, u"videoSurface"_s);
        // Playback starts from the click; the wait allows 20 s for fetching the clip and drawing a
        // first frame.
        QTRY_VERIFY_WITH_TIMEOUT(surface->property("framesShown").toInt() > 0, 20000);
        QVERIFY(surface->isVisible());
        QVERIFY(!inside(clipView, u"videoUnavailable"_s)->isVisible());
        QCOMPARE(countOf("/uploads/clip"), 1);
        // The last recorded request is the clip fetch, and it must carry the session token.
        QCOMPARE(server.requests().last().headers.value("authorization"), QByteArray("Bearer tok"));
        // The frame is on screen: the centre of the surface is not black.
        QTest::qWait(200);
        // After a short wait the window is grabbed and a point a third of the way down the surface
        // is sampled; an HSV value above 40 of 255 means it is not black.
        const QImage grabbed = window.grabWindow();
        const QPointF centre = surface->mapToScene(QPointF(surface->width() / 2, surface->height() / 3));
        QVERIFY2(QColor(grabbed.pixel(centre.toPoint())).value() > 40,
                 qPrintable(QColor(grabbed.pixel(centre.toPoint())).name()));

        // Bytes the player cannot open: the note, not a black box.
        QQuickItem *brokenView = named(root.get(), u"attachment_v3"_s);
        // The broken bytes must end in the unavailable note, again with up to 20 s allowed.
        clickOn(window, inside(brokenView, u"videoPoster"_s));
        QTRY_VERIFY_WITH_TIMEOUT(inside(brokenView, u"videoUnavailable"_s)->isVisible(), 20000);

        // The private copies go with their views.
        QStringList copies;
        // Private copies are found by class name; only those with a non-empty source were made.
        for (QObject *copy : root->findChildren<QObject *>())
            if (copy->inherits("velmora::AttachmentLocalCopy") && !copy->property("source").toUrl().isEmpty())
                copies << copy->property("source").toUrl().toLocalFile();
        QVERIFY(!copies.isEmpty());
        for (const QString &path : copies)
            QVERIFY(QFile::exists(path));
        // Destroying the root destroys every view, and each copy's file must go with it.
        root.reset();
        for (const QString &path : copies)
            QVERIFY2(!QFile::exists(path), qPrintable(path));
    }
};

VELMORA_TEST(TestAttachmentViews)

#include "test_attachment_views.moc"
