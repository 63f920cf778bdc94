/*
 * Drives the real no-audio dialog through runNoAudioDialog, which returns only once the dialog has
 * closed. The callback receives the window, so a queued lambda can inspect and operate it while
 * the dialog runs. The first test finds the caption, text, icon and button by object name, saves a
 * screenshot and clicks OK, then checks what it gathered after the call returns. The second closes
 * the window directly and checks that the application keeps running. Both arm close timers, so a
 * broken dialog ends the test instead of hanging it.
 */
#include "host_platform.h"
#include "no_audio_dialog.h"
#include "test_registry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

using namespace velmora::host;

namespace {

QString artifactPath(const QString &name)
{
    // Screenshots go under VELMORA_BUILD_DIR/test-artifacts, or under the working directory when
    // that variable is unset. mkpath creates the folder when needed and succeeds when it already
    // exists.
    const QString dir = qEnvironmentVariable("VELMORA_BUILD_DIR", QDir::currentPath()) + QStringLiteral("/test-artifacts");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

void clickItem(QQuickWindow *window, QQuickItem *item)
{
    // The item's centre is mapped to scene coordinates, which for a QQuickWindow are the window
    // coordinates QTest::mouseClick expects.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

} // namespace

class TestNoAudioDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void showsTheMessageAndReturnsOnOk()
    {
        QString caption;
        QString text;
        bool iconShown = false;
        bool clicked = false;
        QString okText;
        QElapsedTimer sinceClick;
        runNoAudioDialog(noAudioCaption(), noAudioMessageText(), [&](QQuickWindow *window) {
            // Queued with zero delay so the checks run from the dialog's own event loop after the
            // callback has returned.
            QTimer::singleShot(0, window, [&, window] {
                (void)QTest::qWaitForWindowExposed(window);
                caption = window->title();
                auto *label = window->findChild<QQuickItem *>(QStringLiteral("noAudioText"));
                auto *icon = window->findChild<QQuickItem *>(QStringLiteral("noAudioIcon"));
                auto *ok = window->findChild<QQuickItem *>(QStringLiteral("noAudioOk"));
                // A missing object name means the dialog's layout differs from what the test
                // expects.
                if (!label || !icon || !ok) {
                    window->close(); // the checks below then fail instead of hanging
                    return;
                }
                text = label->property("text").toString();
                iconShown = icon->isVisible();
                okText = ok->property("text").toString();
                QTest::qWait(100);
                window->grabWindow().save(artifactPath(QStringLiteral("no-audio-dialog.png")));
                // Timing starts just before the click. The check below requires under 1500 ms,
                // less than the 2000 ms fallback close, so a dialog that only the fallback closed
                // fails.
                sinceClick.start();
                clickItem(window, ok);
                clicked = true;
                // A click that did not dismiss it would leave the test hanging.
                QTimer::singleShot(2000, window, [window] { window->close(); });
            });
        });
        // Returning at all means the dialog was dismissed by its button.
        QVERIFY(clicked);
        QVERIFY2(sinceClick.elapsed() < 1500, "OK dismisses the dialog");
        QCOMPARE(okText, QStringLiteral("OK"));
        QCOMPARE(caption, QStringLiteral("Velmora"));
        QVERIFY(iconShown);
        QCOMPARE(text, QStringLiteral("No audio device was found.\n\n"
                                      "Velmora will start, and messages, files and screen viewing all work "
                                      "normally. Voice calls and screen sharing are unavailable until a sound "
                                      "device is connected.\n\n"
                                      "Connect a headset or speakers and start Velmora again to use voice."));
    }

    void closingTheWindowDismissesItWithoutQuitting()
    {
        // Checked before and after, so the dialog must neither depend on nor leave behind a
        // changed quit-on-last-window setting.
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());
        runNoAudioDialog(noAudioCaption(), noAudioMessageText(), [](QQuickWindow *window) {
            QTimer::singleShot(50, window, [window] { window->close(); });
        });
        // The application would otherwise end as soon as its own loop starts.
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());
        bool stillRunning = false;
        // A timer that fires shows the event loop still runs after the dialog's window closed;
        // QTRY_VERIFY spins that loop until the flag is set or its time-out passes.
        QTimer::singleShot(50, [&] { stillRunning = true; });
        QTRY_VERIFY(stillRunning);
    }
};

VELMORA_TEST(TestNoAudioDialog)
#include "test_no_audio_dialog.moc"
