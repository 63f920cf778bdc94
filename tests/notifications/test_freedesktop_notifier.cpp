// Desktop notifications over D-Bus, against the tests' own notification
// daemon (a private one per test, so that capabilities can differ).

#include "await_task.h"
#include "data/notifications/notification_service.h"
#include "data/platform/freedesktop_notifier.h"
#include "data/platform/toast_xml.h"
#include "log_capture.h"
#include "notification_daemon_process.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <QXmlStreamReader>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::await;
using velmora::test::LogCapture;
using velmora::test::NotificationDaemonProcess;

namespace {

const NotificationIdentity kIdentity{QStringLiteral("Velmora"), QStringLiteral("velmora-dev"),
                                     QStringLiteral("6a68ca7d-b2ba-4a1b-8df5-5ebe6d4c20c2"),
                                     QStringLiteral("velmora-dev")};

const QString kHostileBody = QStringLiteral("<b>bold</b> & <a href=\"https://evil.example\">link</a> <img src=x>");

} // namespace

class TestFreedesktopNotifier : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus: run inside scripts/with-test-env");
    }

    // The call the daemon receives: our name, replace id 0, the desktop entry
    // in the hints, title and body as given to a daemon without body markup.
    void notifyAsTheDaemonSeesIt()
    {
        auto daemon = NotificationDaemonProcess::startPrivate({"body", "actions"});
        QVERIFY2(daemon->running(), qPrintable(daemon->errorString()));
        FreedesktopNotifier notifier(QDBusConnection::sessionBus(), daemon->service());
        await(notifier.initialise(kIdentity));
        QVERIFY(!notifier.bodyMarkup());
        await(notifier.show(12345, QStringLiteral("Ann in #general"), kHostileBody));
        await(notifier.show(99, QStringLiteral("Second"), QStringLiteral("two")));
        const QList<QJsonObject> calls = daemon->calls();
        QCOMPARE(calls.size(), 2);
        const QJsonObject &c = calls.first();
        QCOMPARE(c.value("app_name").toString(), QStringLiteral("Velmora"));
        QCOMPARE(c.value("replaces_id").toInt(), 0);
        QCOMPARE(c.value("app_icon").toString(), QStringLiteral("velmora-dev"));
        QCOMPARE(c.value("summary").toString(), QStringLiteral("Ann in #general"));
        QCOMPARE(c.value("body").toString(), kHostileBody);
        QCOMPARE(c.value("hints").toObject().value("desktop-entry").toString(), QStringLiteral("velmora-dev"));
        QCOMPARE(c.value("expire_timeout").toInt(), -1);
        // In the order asked.
        QCOMPARE(calls.at(1).value("summary").toString(), QStringLiteral("Second"));
        QCOMPARE(calls.at(1).value("replaces_id").toInt(), 0);
    }

    // A daemon that reads markup in bodies gets it escaped: shown as typed.
    void bodyEscapedForMarkup()
    {
        auto daemon = NotificationDaemonProcess::startPrivate({"body", "body-markup", "body-hyperlinks"});
        QVERIFY2(daemon->running(), qPrintable(daemon->errorString()));
        FreedesktopNotifier notifier(QDBusConnection::sessionBus(), daemon->service());
        await(notifier.initialise(kIdentity));
        QVERIFY(notifier.bodyMarkup());
        await(notifier.show(1, QStringLiteral("<i>Title</i>"), kHostileBody));
        QVERIFY(daemon->waitForCalls(1));
        const QJsonObject c = daemon->calls().first();
        QCOMPARE(c.value("body").toString(),
                 QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=\"https://evil.example\"&gt;link&lt;/a&gt; "
                                "&lt;img src=x&gt;"));
        QVERIFY(!c.value("body").toString().contains(u'<'));
        // The summary is plain text by the protocol and goes as it is.
        QCOMPARE(c.value("summary").toString(), QStringLiteral("<i>Title</i>"));
    }

    // No daemon at all: initialising fails soon, and the service is off for the run.
    void noDaemon()
    {
        auto notifier = std::make_unique<FreedesktopNotifier>(QDBusConnection::sessionBus(),
                                                              QStringLiteral("org.velmora.test.NobodyHere"), 500);
        NotificationService service(Logger(), std::move(notifier));
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        await(service.initialise());
        QVERIFY(clock.elapsed() < 3000);
        QVERIFY(!service.initialised());
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith("WARNING: notifications unavailable: "), qPrintable(log.lines().first()));
    }

    // A daemon that does not answer in time: initialisation gives up after its
    // short timeout without ever blocking the event loop.
    void slowDaemonNeverBlocks()
    {
        auto daemon = NotificationDaemonProcess::startPrivate({"body"}, 1500);
        QVERIFY2(daemon->running(), qPrintable(daemon->errorString()));
        NotificationService service(Logger(),
                                    std::make_unique<FreedesktopNotifier>(QDBusConnection::sessionBus(),
                                                                          daemon->service(), 300));
        LogCapture log(LogLevel::Warning);
        QElapsedTimer clock;
        clock.start();
        QCoro::Task<> init = service.initialise();
        QVERIFY2(clock.elapsed() < 50, qPrintable(QString::number(clock.elapsed()))); // returned at once
        // The loop keeps turning meanwhile.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(20);
        await(std::move(init));
        QVERIFY(clock.elapsed() >= 250 && clock.elapsed() < 1500);
        QVERIFY(ticks >= 5);
        QVERIFY(!service.initialised());

        // A daemon slow to show: the call returns at once and the notification arrives later.
        daemon->setReplyDelay(0);
        NotificationService ready(Logger(), std::make_unique<FreedesktopNotifier>(QDBusConnection::sessionBus(),
                                                                                  daemon->service(), 2000));
        await(ready.initialise());
        QVERIFY(ready.initialised());
        daemon->setReplyDelay(800);
        clock.restart();
        QCoro::Task<> shown = ready.show(QStringLiteral("body"), QStringLiteral("k"), QStringLiteral("title"));
        QVERIFY2(clock.elapsed() < 50, qPrintable(QString::number(clock.elapsed())));
        await(std::move(shown));
        QVERIFY(daemon->waitForCalls(1));
    }

    void toastXmlIsEscaped()
    {
        const QString xml = toastXml(QStringLiteral("Ann & \"Bob\""), kHostileBody + QChar(0x01) + QStringLiteral("😀"));
        QCOMPARE(xml, QStringLiteral("<toast><visual><binding template=\"ToastGeneric\"><text>Ann &amp; \"Bob\"</text>"
                                     "<text>&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=\"https://evil.example\"&gt;link"
                                     "&lt;/a&gt; &lt;img src=x&gt;😀</text></binding></visual></toast>"));
        // What the XML holds parses back to the text that was given (less what XML cannot carry).
        QXmlStreamReader reader(xml);
        QStringList texts;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"text")
                texts << reader.readElementText();
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        QCOMPARE(texts, (QStringList{"Ann & \"Bob\"", kHostileBody + QStringLiteral("😀")}));
        // Placeholders in user text are not expanded.
        QVERIFY(toastXml(QStringLiteral("%2"), QStringLiteral("%1")).contains(QStringLiteral("<text>%2</text><text>%1</text>")));
    }
};

VELMORA_TEST(TestFreedesktopNotifier)

#include "test_freedesktop_notifier.moc"
