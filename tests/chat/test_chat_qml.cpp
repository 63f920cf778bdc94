// The chat area as the views reach it: the QML types and singletons of
// Velmora.Chat, and the attachment images drawn through the engine's provider.

#include "test_registry.h"

#include "fake_authenticator.h"
#include "fake_http_server.h"

#include "providers/chat_providers.h"
#include "providers/config_providers.h"
#include "providers/session_providers.h"
#include "core/messages.h"
#include "core/provider_scope.h"
#include "features/chat/composer_attachments.h"
#include "startup/main.h"
#include "providers/chat_providers.h"

#include <QBuffer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Draws a solid w×h image and returns it as PNG bytes held in memory. The fake server serves these
// bytes for every request except the limits one, and the local copy is later compared with them
// byte for byte.
QByteArray png(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// (moc misreads raw strings: the view is written line by line)
const char *const kView =
    "import QtQuick\n"
    "import Velmora.Chat\n"
    "Item {\n"
    "    property string kind: Attachments.viewKind(\"video/mp4\")\n"
    "    property string chipKind: Attachments.viewKind(\"image/svg+xml\")\n"
    "    property size frame: Attachments.frameSize(8000, 6000)\n"
    "    property size unknownFrame: Attachments.frameSize(0, 300)\n"
    "    property string duration: Attachments.formatDuration(125000)\n"
    "    property string rich: ChatText.bodyRichText(\"m1\", \"<b>x</b> https://a.io\", \"#ff0000\")\n"
    "    property string host: ChatText.previewHost(\"https://news.example/a\")\n"
    "    property alias imageStatus: picture.status\n"
    "    property alias imageWidth: picture.implicitWidth\n"
    "    property alias composer: composer\n"
    "    Image {\n"
    "        id: picture\n"
    "        source: Attachments.imageSource(\"/uploads/a\")\n"
    "        sourceSize: Qt.size(50, 50)\n"
    "        asynchronous: true\n"
    "    }\n"
    "    ComposerAttachments { id: composer; channelId: \"c1\" }\n"
    "    ComposerPreview { id: preview; text: \"see http://127.0.0.1:9/x\" }\n"
    "    AttachmentLocalCopy { id: copy; url: \"/uploads/anim\"; contentType: \"image/gif\" }\n"
    "    property alias copy: copy\n"
    "    function open(link) { ChatText.openLink(link) }\n"
    "}\n";

} // namespace

// Builds a real QML engine over a provider container filled with fakes. It then checks that a
// small view can reach the Velmora.Chat singletons and types, and the attachment image provider,
// with no platform code involved.
class TestChatQml : public QObject {
    Q_OBJECT

private slots:
    // The Velmora.Chat imports must be registered before any component that imports them is
    // compiled.
    void initTestCase() { importQmlModules(); }

    void theViewsReachEverythingThroughQml()
    {
        const QByteArray image = png(400, 200);
        // The limits endpoint allows 1000 bytes and 2 files per message. Every other path gets the
        // PNG, so the Image and the local copy both receive the same bytes.
        FakeHttpServer server([&](const RecordedRequest &request) {
            if (request.target.endsWith("/uploads/limits"))
                return CannedReply{200, "{\"max_bytes\": 1000, \"max_per_message\": 2}"};
            return CannedReply{200, image, "image/png"};
        });
        auto auth = std::make_shared<FakeAuthenticator>();
        auth->token = u"tok"_s;
        // The fake authenticator's token "tok" is what the later checks expect to see as "Bearer
        // tok" in the authorization header.
        auto api = std::make_shared<ApiClient>(AppConfig(server.origin(), true), auth, Logger());
        auto opener = std::make_shared<FakeUrlOpener>();
        // The overrides make the container hand out this config, this client, and the fake opener,
        // revealer and clipboard reader. This keeps links, files and the clipboard away from the
        // real platform.
        Container container({configProvider.overrideWithValue(AppConfig(server.origin(), true)),
                             apiClientProvider.overrideWithValue(api),
                             urlOpenerProvider.overrideWithValue(std::static_pointer_cast<UrlOpener>(opener)),
                             fileRevealerProvider.overrideWithValue(
                                 std::static_pointer_cast<FileRevealer>(std::make_shared<FakeFileRevealer>())),
                             clipboardImageReaderProvider.overrideWithValue(
                                 std::static_pointer_cast<ClipboardImageReader>(
                                     std::make_shared<FakeClipboardImageReader>()))});
        QQmlEngine engine;
        // Both calls must come before create(). attach binds the container to the engine so
        // objects such as ComposerAttachments find the session themselves. The image providers
        // must exist before the Image's source is resolved.
        ProviderScope::attach(engine, container);
        installChatImageProviders(engine, container);
        QQmlComponent component(&engine);
        component.setData(kView, QUrl(u"qrc:/test/ChatView.qml"_s));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));

        // viewKind gives "video" for video/mp4 and "file" for an SVG. frameSize turns 8000×6000
        // into 420×315, keeping 4:3, and gives 240×160 when the width is 0. 125000 ms formats as
        // 2:05.
        QCOMPARE(root->property("kind").toString(), u"video"_s);
        QCOMPARE(root->property("chipKind").toString(), u"file"_s);
        QCOMPARE(root->property("frame").toSize(), QSize(420, 315));
        QCOMPARE(root->property("unknownFrame").toSize(), QSize(240, 160));
        QCOMPARE(root->property("duration").toString(), u"2:05"_s);
        QCOMPARE(root->property("host").toString(), u"news.example"_s);
        const QString rich = root->property("rich").toString();
        // The tags in the body come back escaped, while the bare URL becomes a link.
        QVERIFY(rich.contains(u"&lt;b&gt;x&lt;/b&gt;"_s) && rich.contains(u"href=\"https://a.io\""_s));

        // The image comes through the session's client, decoded at the asked size.
        QTRY_COMPARE(root->property("imageStatus").toInt(), 1 /* Image.Ready */);
        // The width is 50, not 400: the picture was decoded at the sourceSize the view asked for.
        QCOMPARE(root->property("imageWidth").toInt(), 50);
        // Only the image request has been made so far, and it carried the client's bearer token.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().headers.value("authorization"), QByteArray("Bearer tok"));

        // Links open through the platform opener; a refusal reaches the window's messages.
        QMetaObject::invokeMethod(root.get(), "open", Q_ARG(QVariant, u"https://a.io"_s));
        QCOMPARE(opener->opened, QList<QUrl>{QUrl(u"https://a.io"_s)});
        // From here on the opener reports failure, so the next link should turn into a message
        // through the engine's Messenger.
        opener->succeeds = false;
        QSignalSpy shown(Messenger::forEngine(&engine), &Messenger::messageRequested);
        QMetaObject::invokeMethod(root.get(), "open", Q_ARG(QVariant, u"https://b.io"_s));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().first().toString(), u"Could not open https://b.io"_s);
        // opened already holds a.io and the refused b.io, so its size must stay 2: the file: link
        // does not reach the opener.
        QMetaObject::invokeMethod(root.get(), "open", Q_ARG(QVariant, u"file:///etc/passwd"_s));
        QCOMPARE(opener->opened.size(), 2);

        // A local copy for the player or an animated image, gone with its view.
        auto *copy = root->property("copy").value<QObject *>();
        QVERIFY(copy);
        // play starts fetching /uploads/anim, and source stays empty until a local file has been
        // written.
        QMetaObject::invokeMethod(copy, "play");
        QTRY_VERIFY(!copy->property("source").toUrl().isEmpty());
        const QString local = copy->property("source").toUrl().toLocalFile();
        // The file's extension comes from the image/gif content type.
        QVERIFY(local.endsWith(u".gif"_s));
        QFile file(local);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), image);
        // The copy's download is also authenticated with the session's token.
        QCOMPARE(server.requests().last().headers.value("authorization"), QByteArray("Bearer tok"));

        // The composer found the session by itself: the server's limits apply.
        auto *composer = root->property("composer").value<ComposerAttachments *>();
        QVERIFY(composer);
        QSignalSpy complained(composer, &ComposerAttachments::complaint);
        // Three paths against a limit of 2 give one complaint and two chips, which shows the
        // composer used the server's limits without being given services.
        QMetaObject::invokeMethod(composer, "attachPaths",
                                  Q_ARG(QStringList, (QStringList{u"/nonexistent/a.txt"_s, u"/nonexistent/b.txt"_s,
                                                                  u"/nonexistent/c.txt"_s})));
        QTRY_COMPARE(complained.size(), 1);
        QCOMPARE(complained.first().first().toString(), u"You can attach 2 files to one message."_s);
        QCOMPARE(composer->count(), 2);

        // Destroying the view must delete the local copy it wrote.
        root.reset();
        QVERIFY(!QFile::exists(local));
    }
};

// Registers the class with the project's test runner.
VELMORA_TEST(TestChatQml)

#include "test_chat_qml.moc"
