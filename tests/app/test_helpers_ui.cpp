/*
 * Mounts the app with a local development config and drives the message banner and the confirm
 * dialog through the real window, each test waiting for the sign-in screen and using it as the
 * context item. PendingConfirm starts a confirm() coroutine and records its answer, so a test can
 * keep clicking and polling with QTRY_VERIFY until `done` turns true. The tests check the banner's
 * text and placement, its timed closing, and confirm's answers for each way of closing the dialog,
 * along with its optional icon and cancel label.
 */
#include "core/confirm.h"
#include "core/messages.h"
#include "test_registry.h"
#include "ui_support.h"

#include <QCoro/QCoroTask>

#include <optional>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// Shared by every test, though each test mounts its own MountedApp from it, so no window state
// carries over from one test to the next.
const AppConfig devConfig(QStringLiteral("http://127.0.0.1:8477"), true);

// Starts confirm() and keeps its answer once it arrives.
struct PendingConfirm {
    // Escape and clicking outside both leave `answer` empty, so only `done` tells an unanswered
    // dialog apart from one still waiting.
    bool done = false;
    std::optional<bool> answer;

    // The object must outlive the dialog, because the coroutine writes into it when it resumes;
    // each test keeps it on the stack until `done` is true.
    void start(const QObject *context, ConfirmOptions options)
    {
        // The lambda captures nothing and takes everything as parameters, because a coroutine
        // lambda's captures die with the temporary at the end of this statement, while parameters
        // are copied into the coroutine frame.
        [](PendingConfirm *self, const QObject *ctx, ConfirmOptions opts) -> QCoro::Task<> {
            self->answer = co_await confirm(ctx, QStringLiteral("Delete this channel?"),
                                            QStringLiteral("Its messages and files are deleted for everyone."),
                                            QStringLiteral("Delete"), std::move(opts));
            self->done = true;
        }(this, context, std::move(options));
    }
};

} // namespace

class TestHelpersUi : public QObject {
    Q_OBJECT

private slots:
    void secondMessageReplacesTheFirst()
    {
        MountedApp app(devConfig);
        QQuickItem *screen = waitForItem(app, QStringLiteral("signInScreen"));
        QVERIFY(screen);

        // The two calls come back to back, so the banner never shows the first text on its own;
        // only the second may remain.
        showMessage(screen, QStringLiteral("Could not send. Check your connection."));
        showMessage(screen, QStringLiteral("Invite code copied"));
        QQuickItem *banner = waitForItem(app, QStringLiteral("messageBanner"));
        QVERIFY(banner);
        QCOMPARE(app.find(QStringLiteral("messageText"))->property("text").toString(),
                 QStringLiteral("Invite code copied"));
        // The banner sits at the top of the page and the screen moves down
        // under it instead of being covered; it moves back when it goes.
        const QPointF topLeft = banner->mapToScene(QPointF(0, 0));
        QVERIFY(topLeft.y() < 20);
        const qreal bannerBottom = banner->mapToScene(QPointF(0, banner->height())).y();
        // Polled, because the screen slides down under the banner over time rather than at once.
        QTRY_VERIFY(screen->mapToScene(QPointF(0, 0)).y() >= bannerBottom);
        // Lets the last frame of the movement be drawn before the screenshot.
        QTest::qWait(50);
        qInfo("screenshot: %s", qPrintable(app.screenshot(QStringLiteral("message-banner"))));

        click(&app.view(), app.find(QStringLiteral("messageDismiss")));
        QTRY_VERIFY(!banner->isVisible());
        // Compares with exactly 0.0: the screen must return all the way to the top, not merely
        // move up.
        QTRY_COMPARE(screen->mapToScene(QPointF(0, 0)).y(), 0.0);
    }

    void messageCloseAfterItsDuration()
    {
        MountedApp app(devConfig);
        QQuickItem *screen = waitForItem(app, QStringLiteral("signInScreen"));
        QVERIFY(screen);
        // A 300 ms duration in place of the default, so the 2000 ms timeout below leaves ample
        // margin for the close.
        AppMessenger::of(screen).show(QStringLiteral("short"), 300ms);
        QQuickItem *banner = waitForItem(app, QStringLiteral("messageBanner"));
        QVERIFY(banner);
        QTRY_VERIFY_WITH_TIMEOUT(!banner->isVisible(), 2000);
        // The default stays up for five seconds.
        showMessage(screen, QStringLiteral("long"));
        QVERIFY(banner->isVisible());
        // One second is well inside the default five seconds, so the banner must still be up
        // afterwards.
        QTest::qWait(1000);
        QVERIFY(banner->isVisible());
    }

    void confirmAnswers_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("expected"); // 1 true, 0 false, -1 none
        QTest::newRow("confirm button") << QStringLiteral("accept") << 1;
        QTest::newRow("cancel button") << QStringLiteral("cancel") << 0;
        // Escape and clicking outside close the dialog without an answer, so the awaited optional
        // stays empty.
        QTest::newRow("escape") << QStringLiteral("escape") << -1;
        QTest::newRow("click outside") << QStringLiteral("outside") << -1;
    }

    void confirmAnswers()
    {
        QFETCH(QString, action);
        QFETCH(int, expected);
        MountedApp app(devConfig);
        QQuickItem *screen = waitForItem(app, QStringLiteral("signInScreen"));
        QVERIFY(screen);

        PendingConfirm pending;
        ConfirmOptions options;
        options.destructive = true;
        options.icon = QStringLiteral("delete");
        pending.start(screen, options);
        QQuickItem *accept = waitForItem(app, QStringLiteral("confirmAccept"));
        QVERIFY(accept);
        QCOMPARE(accept->property("text").toString(), QStringLiteral("Delete"));
        QCOMPARE(app.find(QStringLiteral("confirmCancel"))->property("text").toString(), QStringLiteral("Cancel"));
        QCOMPARE(app.find(QStringLiteral("confirmTitle"))->property("text").toString(),
                 QStringLiteral("Delete this channel?"));
        QVERIFY(app.find(QStringLiteral("confirmIcon"))->isVisible());
        QTest::qWait(300); // the opening transition
        if (action == QLatin1String("accept"))
            qInfo("screenshot: %s", qPrintable(app.screenshot(QStringLiteral("confirm-destructive"))));
        // Nothing has been clicked yet, so the coroutine must still be suspended in confirm().
        QVERIFY(!pending.done);

        if (action == QLatin1String("accept"))
            click(&app.view(), accept);
        else if (action == QLatin1String("cancel"))
            click(&app.view(), app.find(QStringLiteral("confirmCancel")));
        else if (action == QLatin1String("escape")) {
            // Escape is meant for the dialog: wait until the keyboard is its own.
            QQuickItem *popup = accept;
            // Climbs to the item whose parent is the overlay, which is the popup's root; it stops
            // at the top of the tree if there is no overlay.
            while (popup->parentItem() && !popup->parentItem()->inherits("QQuickOverlay"))
                popup = popup->parentItem();
            // Escape only reaches the dialog once the focus sits on the popup or inside it;
            // sending it sooner would deliver it elsewhere.
            QTRY_VERIFY(app.view().activeFocusItem() &&
                        (app.view().activeFocusItem() == popup || popup->isAncestorOf(app.view().activeFocusItem())));
            QTest::keyClick(&app.view(), Qt::Key_Escape);
        }
        else
            QTest::mouseClick(&app.view(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 790));

        QTRY_VERIFY(pending.done);
        if (expected < 0)
            QVERIFY(!pending.answer.has_value());
        else
            QCOMPARE(pending.answer, std::optional<bool>(expected == 1));
    }

    void confirmWithoutIconAndWithOwnCancelLabel()
    {
        MountedApp app(devConfig);
        QQuickItem *screen = waitForItem(app, QStringLiteral("signInScreen"));
        QVERIFY(screen);
        PendingConfirm pending;
        ConfirmOptions options;
        options.cancelLabel = QStringLiteral("Keep");
        pending.start(screen, options);
        QQuickItem *cancel = waitForItem(app, QStringLiteral("confirmCancel"));
        QVERIFY(cancel);
        QCOMPARE(cancel->property("text").toString(), QStringLiteral("Keep"));
        // Without options.icon the icon item exists but is hidden.
        QVERIFY(!app.find(QStringLiteral("confirmIcon"))->isVisible());
        QTest::qWait(300);
        qInfo("screenshot: %s", qPrintable(app.screenshot(QStringLiteral("confirm-plain"))));
        click(&app.view(), cancel);
        QTRY_VERIFY(pending.done);
        // A renamed cancel button still answers false, the same as the default "Cancel".
        QCOMPARE(pending.answer, std::optional<bool>(false));
    }
};

VELMORA_TEST(TestHelpersUi)
#include "test_helpers_ui.moc"
