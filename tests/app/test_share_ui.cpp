// Screen sharing in a real window against the dev server and Janus: another
// person shares a window and the user sees its picture (the window's colour,
// not black) under "{name} is sharing their screen", mutes and unmutes the
// share, goes fullscreen and back (the button, Escape, a double click); the
// user then shares from the share button through the dialog, sees "You are
// sharing your screen" while the other person receives it, and stops; a
// shared window that closes ends its share.

#include "await_task.h"
#include "data/platform/memory_preference_store.h"
#include "data/platform/window_focus.h"
#include "environment.h"
#include "fake_credential_store.h"
#include "filled_window.h"
#include "log_capture.h"
#include "providers/notification_providers.h"
#include "providers/session_providers.h"
#include "providers/theme_providers.h"
#include "providers/voice_providers.h"
#include "test_registry.h"
#include "ui_support.h"
#include "voice_fixture.h"
#include "voice_window.h"

#include <QQuickItem>
#include <QTest>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

bool shown(const MountedApp &app, const QString &name)
{
    QQuickItem *item = app.find(name);
    return item && item->isVisible();
}

// The share of pixels of `area` in the window that are near `colour`.
double shareOfColour(const QImage &shot, QRectF area, QColor colour)
{
    const QRect box = area.toAlignedRect().intersected(shot.rect());
    int near = 0, all = 0;
    for (int y = box.top(); y <= box.bottom(); y += 4)
        for (int x = box.left(); x <= box.right(); x += 4) {
            const QColor c = shot.pixelColor(x, y);
            ++all;
            if (qAbs(c.red() - colour.red()) < 24 && qAbs(c.green() - colour.green()) < 24
                && qAbs(c.blue() - colour.blue()) < 24)
                ++near;
        }
    return all ? double(near) / all : 0.0;
}

QRectF windowRectOf(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

} // namespace

class TestShareUi : public QObject {
    Q_OBJECT

    VoiceFixture m_fixture;

private slots:
    void initTestCase()
    {
        if (const QString why = VoiceFixture::unavailableReason(); !why.isEmpty())
            QFAIL(qPrintable(why + u" (run inside scripts/with-test-env)"_s));
        QVERIFY2(m_fixture.start(), qPrintable(m_fixture.errorString()));
    }

    void watchAShareAndShareFromTheWindow()
    {
        const DevServerFixture::Account owner = m_fixture.account(u"owner"_s);
        const DevServerFixture::Account bob = m_fixture.account(u"bob"_s);
        const QString ownerMic = m_fixture.janus().toneMicrophone(440);
        const QString bobMic = m_fixture.janus().toneMicrophone(660, true);

        const std::unique_ptr<MountedApp> mounted = mountVoiceWindow(m_fixture);
        MountedApp &app = *mounted;
        QVERIFY(signInWithMicrophone(app, m_fixture, ownerMic));

        const QString channel = m_fixture.channel();
        const QString joined = joinVoiceFromWindow(app, m_fixture);
        QVERIFY2(joined.isEmpty(), qPrintable(joined));
        QQuickItem *shareButton = waitForItem(app, u"shareButton"_s);
        QVERIFY(shareButton);
        QTRY_COMPARE(shareButton->property("tooltip").toString(), u"Share your screen"_s);
        QVERIFY(shareButton->isEnabled());

        // Bob joins and shares a window of one colour.
        std::unique_ptr<VoiceClient> bobClient = m_fixture.client(bob, bobMic);
        await(bobClient->service->join(channel, u"Lounge"_s, u"1.0.0"_s), 30000);
        QVERIFY(bobClient->connected());
        QQuickItem *bobCard = waitForItem(app, u"participantCard_"_s + bob.userId, 15000);
        QVERIFY(bobCard);
        const QString bobName = bobCard->property("displayName").toString();
        const QColor orange(240, 140, 20);
        auto window = std::make_unique<FilledWindow>(orange);
        window->resize(480, 270);
        window->setTitle(u"Shared board"_s); // the source list names windows by their titles
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const ScreenShareResult started = await(
            bobClient->service->startScreenShare(std::nullopt, u"window:%1"_s.arg(window->winId()), false),
            20000);
        QCOMPARE(started.kind, ScreenShareResult::Kind::started);

        // The user sees it: the badge, and the window's colour where the video is.
        QQuickItem *video = waitForItem(app, u"shareVideo"_s, 20000);
        const std::shared_ptr<VoiceService> service = app.container().read(voiceServiceProvider);
        const std::optional<ScreenShare> seen = service->activeScreenShare();
        QVERIFY2(video,
                 qPrintable(u"bob shares: %1; the user's service shows: %2 (track %3); connecting shown: %4"_s
                                .arg(bobClient->service->isSharingScreen())
                                .arg(seen ? seen->userId : u"nothing"_s)
                                .arg(seen && seen->track)
                                .arg(shown(app, u"shareConnecting"_s))));
        QCOMPARE(app.find(u"shareBadgeText"_s)->property("text").toString(),
                 bobName + u" is sharing their screen"_s);
        QTRY_VERIFY_WITH_TIMEOUT(video->property("hasFrame").toBool(), 20000);
        QVERIFY(!shown(app, u"participantGrid"_s));
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = app.view().grabWindow(), shareOfColour(shot, windowRectOf(video), orange) > 0.2), 10000);
        QVERIFY2(shareOfColour(shot, windowRectOf(video), Qt::black) < 0.8, "the picture is not black");
        qInfo("screenshot: %s", qPrintable(app.screenshot(u"share-viewer"_s)));

        // The share's mute goes to 0% and back to 100%; the volume opens its slider.
        QQuickItem *mute = app.find(u"shareMuteButton"_s);
        QCOMPARE(mute->property("tooltip").toString(), u"Mute the share"_s);
        click(&app.view(), mute);
        QTRY_COMPARE(mute->property("tooltip").toString(), u"Unmute the share"_s);
        QCOMPARE(service->screenShareVolume(), 0.0);
        click(&app.view(), mute);
        QTRY_COMPARE(mute->property("tooltip").toString(), u"Mute the share"_s);
        QCOMPARE(service->screenShareVolume(), 1.0);
        click(&app.view(), app.find(u"shareVolumeButton"_s));
        QVERIFY(waitForItem(app, u"shareVolumeSlider"_s));
        QCOMPARE(app.find(u"shareVolumeText"_s)->property("text").toString(), u"100%"_s);
        click(&app.view(), app.find(u"shareVolumeButton"_s));

        // Fullscreen by its button, left with Escape.
        QQuickItem *full = app.find(u"fullscreenButton"_s);
        QCOMPARE(full->property("tooltip").toString(), u"Fullscreen"_s);
        click(&app.view(), full);
        QQuickItem *fullVideo = waitForItem(app, u"fullscreenVideo"_s);
        QVERIFY(fullVideo);
        QTRY_COMPARE(windowRectOf(fullVideo).size(), QSizeF(app.view().size()));
        QTRY_VERIFY_WITH_TIMEOUT(fullVideo->property("hasFrame").toBool(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = app.view().grabWindow(), shareOfColour(shot, windowRectOf(fullVideo), orange) > 0.2),
            10000);
        QCOMPARE(app.find(u"exitFullscreenButton"_s)->property("tooltip").toString(), u"Exit fullscreen"_s);
        qInfo("screenshot: %s", qPrintable(app.screenshot(u"share-fullscreen"_s)));
        QTest::keyClick(&app.view(), Qt::Key_Escape);
        QTRY_VERIFY(!shown(app, u"fullscreenVideo"_s));
        // A double click opens it; its own button closes it.
        const QPoint middle = windowRectOf(video).center().toPoint();
        QTest::mouseDClick(&app.view(), Qt::LeftButton, {}, middle);
        QVERIFY(waitForItem(app, u"fullscreenVideo"_s));
        QTest::qWait(300);
        click(&app.view(), waitForItem(app, u"exitFullscreenButton"_s));
        QTRY_VERIFY(!shown(app, u"fullscreenVideo"_s));
        QVERIFY(shown(app, u"shareVideo"_s));

        // Bob stops: the people are back.
        await(bobClient->service->stopScreenShare(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!shown(app, u"shareVideo"_s), 10000);
        QVERIFY(shown(app, u"participantGrid"_s));

        // The user shares from the button, through the dialog, with the first screen chosen.
        const LogCapture logs(LogLevel::Info);
        click(&app.view(), shareButton);
        QQuickItem *dialog = waitForItem(app, u"shareDialogTitle"_s, 10000);
        QVERIFY2(dialog, qPrintable(shown(app, u"messageText"_s)
                                        ? app.find(u"messageText"_s)->property("text").toString()
                                        : u"no message"_s));
        QCOMPARE(app.find(u"shareDialogTitle"_s)->property("text").toString(), u"Share your screen"_s);
        const QString screensTab = app.find(u"shareScreensTab"_s)->property("text").toString();
        const QString windowsTab = app.find(u"shareWindowsTab"_s)->property("text").toString();
        QVERIFY2(screensTab.startsWith(u"Screens ("_s) && screensTab != u"Screens (0)"_s,
                 qPrintable(screensTab));
        QVERIFY2(windowsTab.startsWith(u"Windows ("_s), qPrintable(windowsTab));
        QTest::qWait(400); // the dialog's fade-in, and the thumbnails
        qInfo("screenshot: %s", qPrintable(app.screenshot(u"share-dialog"_s)));
        QQuickItem *confirm = app.find(u"shareConfirm"_s);
        QVERIFY(confirm->isEnabled());
        click(&app.view(), confirm);
        const bool sharing = QTest::qWaitFor(
            [&] { return shareButton->property("tooltip").toString() == u"Stop sharing"_s; }, 20000);
        QVERIFY2(sharing, qPrintable(logs.lines().join(u'\n')));
        QVERIFY2(service->isSharingScreen(), qPrintable(logs.lines().join(u'\n')));
        QTRY_COMPARE(app.find(u"shareBadgeText"_s)->property("text").toString(),
                     u"You are sharing your screen"_s);
        QVERIFY(!shown(app, u"fullscreenButton"_s));
        QVERIFY(!shown(app, u"shareMuteButton"_s));
        // Bob receives it.
        QTRY_VERIFY_WITH_TIMEOUT(bobClient->service->activeScreenShare()
                                     && bobClient->service->activeScreenShare()->track
                                     && !bobClient->service->activeScreenShare()->track->lastFrame().isNull(),
                                 20000);
        QCOMPARE(bobClient->service->activeScreenShare()->userId, owner.userId);
        // The sharer sees their own picture.
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"shareVideo"_s)->property("hasFrame").toBool(), 10000);
        QVERIFY(!shown(app, u"sharePreviewPaused"_s));
        qInfo("screenshot: %s", qPrintable(app.screenshot(u"share-own-screen"_s)));
        click(&app.view(), shareButton);
        QTRY_COMPARE_WITH_TIMEOUT(shareButton->property("tooltip").toString(), u"Share your screen"_s, 15000);
        QVERIFY(!service->isSharingScreen());

        QTRY_VERIFY_WITH_TIMEOUT(!bobClient->service->activeScreenShare(), 10000);

        // A second share in the same call reaches Bob too; when the shared
        // window goes away the share ends, and the button follows.
        click(&app.view(), shareButton);
        QVERIFY(waitForItem(app, u"shareDialogTitle"_s, 10000));
        QTest::qWait(400);
        click(&app.view(), app.find(u"shareWindowsTab"_s));
        QQuickItem *tile = waitForItem(app, u"sourceTile_window:%1"_s.arg(window->winId()), 5000);
        VELMORA_REQUIRE_ENVIRONMENT(
            tile, "this desktop lists no windows (no window manager's list, no titled windows)");
        click(&app.view(), tile);
        click(&app.view(), app.find(u"shareConfirm"_s));
        QTRY_VERIFY_WITH_TIMEOUT(shareButton->property("tooltip").toString() == u"Stop sharing"_s
                                     || shown(app, u"messageText"_s),
                                 20000);
        QVERIFY2(shareButton->property("tooltip").toString() == u"Stop sharing"_s,
                 qPrintable(app.find(u"messageText"_s)->property("text").toString()));
        QTRY_VERIFY_WITH_TIMEOUT(bobClient->service->activeScreenShare()
                                     && bobClient->service->activeScreenShare()->track
                                     && !bobClient->service->activeScreenShare()->track->lastFrame().isNull(),
                                 20000);
        // The own preview shows the shared window; it pauses while the app is
        // in the background, and the share goes on.
        QQuickItem *own = app.find(u"shareVideo"_s);
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = app.view().grabWindow(), shareOfColour(shot, windowRectOf(own), orange) > 0.2), 10000);
        WindowFocus &focus = app.container().notifier(windowFocusProvider);
        focus.focusWindowChanged(nullptr);
        QTRY_VERIFY(shown(app, u"sharePreviewPaused"_s));
        QVERIFY(!shown(app, u"shareVideo"_s));
        QCOMPARE(app.find(u"sharePreviewPausedTitle"_s)->property("text").toString(),
                 u"Still sharing your screen"_s);
        QCOMPARE(app.find(u"sharePreviewPausedText"_s)->property("text").toString(),
                 u"The preview pauses while Velmora is in the background."_s);
        qInfo("screenshot: %s", qPrintable(app.screenshot(u"share-own-paused"_s)));
        QVERIFY(service->isSharingScreen());
        focus.focusWindowChanged(&app.view());
        QTRY_VERIFY(shown(app, u"shareVideo"_s));
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = app.view().grabWindow(), shareOfColour(shot, windowRectOf(own), orange) > 0.2), 10000);
        qInfo("screenshot: %s", qPrintable(app.screenshot(u"share-own"_s)));
        window.reset();
        QTRY_COMPARE_WITH_TIMEOUT(shareButton->property("tooltip").toString(), u"Share your screen"_s, 15000);
        QVERIFY(!service->isSharingScreen());
    }
};

VELMORA_TEST(TestShareUi)
#include "test_share_ui.moc"
