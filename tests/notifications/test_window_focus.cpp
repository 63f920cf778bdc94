// Window focus and the push service of a desktop build.

#include "data/platform/window_focus.h"
#include "data/push/push_service.h"
#include "test_registry.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QWindow>

using namespace velmora;

Q_DECLARE_METATYPE(Qt::ApplicationState)

class TestWindowFocus : public QObject {
    Q_OBJECT

private slots:
    // Lifecycle states: active focuses, inactive changes nothing, hidden and
    // suspended unfocus. Starting from focused and from unfocused.
    void applicationStates_data()
    {
        QTest::addColumn<bool>("before");
        QTest::addColumn<Qt::ApplicationState>("state");
        QTest::addColumn<bool>("after");
        QTest::newRow("active from unfocused") << false << Qt::ApplicationActive << true;
        QTest::newRow("inactive keeps focused") << true << Qt::ApplicationInactive << true;
        QTest::newRow("inactive keeps unfocused") << false << Qt::ApplicationInactive << false;
        QTest::newRow("hidden") << true << Qt::ApplicationHidden << false;
        QTest::newRow("suspended") << true << Qt::ApplicationSuspended << false;
    }
    void applicationStates()
    {
        QFETCH(bool, before);
        QFETCH(Qt::ApplicationState, state);
        QFETCH(bool, after);
        WindowFocus focus;
        QVERIFY(focus.focused()); // starts focused
        if (!before)
            focus.focusWindowChanged(nullptr);
        QCOMPARE(focus.focused(), before);
        focus.applicationStateChanged(state);
        QCOMPARE(focus.focused(), after);
    }

    // The real application's signals: activating a window focuses; the
    // application losing its focus window (another application took it) or
    // being hidden unfocuses. Observers hear each real change once.
    void followsTheApplication()
    {
        WindowFocus focus;
        QSignalSpy changes(&focus, &WindowFocus::changed);
        focus.focusWindowChanged(nullptr);
        QCOMPARE(changes.size(), 1);
        QWindow window;
        window.resize(100, 100);
        window.show();
        window.requestActivate();
        QTRY_VERIFY_WITH_TIMEOUT(focus.focused(), 5000);
        QCOMPARE(changes.size(), 2);
        // What the platform reports when another application takes the focus
        // (the offscreen platform of the tests has no other application).
        emit qGuiApp->focusWindowChanged(nullptr);
        QVERIFY(!focus.focused());
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QVERIFY(focus.focused());
        emit qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
        QVERIFY(!focus.focused());
        QCOMPARE(changes.size(), 5);
        focus.dispose();
        // Once disposed it no longer follows.
        emit qGuiApp->focusWindowChanged(&window);
        QVERIFY(!focus.focused());
    }
};

class TestPushService : public QObject {
    Q_OBJECT

private slots:
    void deliversNothingAndForgetsOnStop()
    {
        PushService push{Logger()};
        int taps = 0;
        Subscription sub = push.listenTaps([&taps](const PushTap &) { ++taps; });
        QCoro::Task<> start = push.start();
        QVERIFY(start.isReady()); // completes at once
        QCOMPARE(push.takePendingTap(), std::nullopt);
        QCOMPARE(push.listenerCount(), 1);
        sub.cancel();
        QCOMPARE(push.listenerCount(), 0);
        Subscription again = push.listenTaps([&taps](const PushTap &) { ++taps; });
        push.stop();
        QCOMPARE(push.listenerCount(), 0);
        QCOMPARE(taps, 0);
    }
};

VELMORA_TEST(TestWindowFocus)
VELMORA_TEST(TestPushService)

#include "test_window_focus.moc"
