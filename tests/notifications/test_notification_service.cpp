// The notification service over an in-memory desktop notifier: initialising,
// showing each key once, the memory of 500 keys, ring keys, cutting bodies.

#include "await_task.h"
#include "data/notifications/notification_service.h"
#include "data/platform/memory_desktop_notifier.h"
#include "log_capture.h"
#include "test_registry.h"

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::await;
using velmora::test::LogCapture;

namespace {

struct Service {
    MemoryDesktopNotifier *platform = nullptr;
    std::unique_ptr<NotificationService> service;

    Service()
    {
        auto notifier = std::make_unique<MemoryDesktopNotifier>();
        platform = notifier.get();
        service = std::make_unique<NotificationService>(Logger(), std::move(notifier));
    }
    void show(const QString &key, const QString &body = QStringLiteral("body"))
    {
        await(service->show(body, key, QStringLiteral("title")));
    }
    QStringList bodies() const
    {
        QStringList out;
        for (const auto &s : platform->shown)
            out << s.body;
        return out;
    }
};

QString repeated(const QString &unit, int times)
{
    QString s;
    for (int i = 0; i < times; ++i)
        s += unit;
    return s;
}

} // namespace

class TestNotificationService : public QObject {
    Q_OBJECT

private slots:
    void initialisesOnceWithTheBuildIdentity()
    {
        Service s;
        await(s.service->initialise());
        await(s.service->initialise());
        QCOMPARE(s.platform->initialiseCalls, 1);
        QVERIFY(s.service->initialised());
        QCOMPARE(s.platform->identity->displayName, QStringLiteral("Velmora"));
        QVERIFY(!s.platform->identity->appId.isEmpty());
        QVERIFY(!s.platform->identity->activatorGuid.isEmpty());
    }

    void failedInitialisationLeavesNotificationsOff()
    {
        Service s;
        s.platform->failInitialise = true;
        LogCapture log;
        await(s.service->initialise());
        QCOMPARE(log.lines(), QStringList{"WARNING: notifications unavailable: no notification service"});
        s.show(QStringLiteral("k1"));
        QVERIFY(s.platform->shown.isEmpty());
        // Never initialised at all: nothing reaches the platform either.
        Service never;
        never.show(QStringLiteral("k1"));
        QVERIFY(never.platform->shown.isEmpty());
    }

    void eachKeyOnceAndTheMemoryOf500()
    {
        Service s;
        await(s.service->initialise());
        s.show(QStringLiteral("m1"), QStringLiteral("first"));
        s.show(QStringLiteral("m1"), QStringLiteral("again"));
        QCOMPARE(s.bodies(), QStringList{"first"});
        QCOMPARE(s.platform->shown.first().id, NotificationService::idForKey(QStringLiteral("m1")));
        QCOMPARE(s.platform->shown.first().title, QStringLiteral("title"));
        for (int i = 2; i <= 500; ++i)
            s.show(QStringLiteral("m%1").arg(i));
        QCOMPARE(s.service->shownKeyCount(), 500);
        s.show(QStringLiteral("m1"));
        QCOMPARE(s.platform->shown.size(), 500); // still remembered
        // The 501st distinct key: the memory starts afresh with it alone.
        s.show(QStringLiteral("m501"));
        QCOMPARE(s.service->shownKeyCount(), 1);
        s.show(QStringLiteral("m501"));
        QCOMPARE(s.platform->shown.size(), 501);
        s.show(QStringLiteral("m1"));
        QCOMPARE(s.platform->shown.size(), 502);
    }

    // Concurrent shows of one key: recorded before the platform call, so one notification.
    void aKeyIsRecordedBeforeThePlatformCall()
    {
        Service s;
        await(s.service->initialise());
        s.platform->delay = 50ms;
        QCoro::Task<> first = s.service->show(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("t"));
        QCoro::Task<> second = s.service->show(QStringLiteral("b"), QStringLiteral("k"), QStringLiteral("t"));
        await(std::move(first));
        await(std::move(second));
        QCOMPARE(s.bodies(), QStringList{"a"});
    }

    // A ring to the same channel notifies again once its key is forgotten.
    void ringKeysAreForgottenAfterAWhile()
    {
        Service s;
        s.service->setRingKeyLifetime(200ms);
        await(s.service->initialise());
        s.show(QStringLiteral("ring-ch1"), QStringLiteral("1"));
        s.show(QStringLiteral("ring-ch1"), QStringLiteral("2"));
        s.show(QStringLiteral("m1"), QStringLiteral("3"));
        QTest::qWait(300);
        s.show(QStringLiteral("ring-ch1"), QStringLiteral("4"));
        s.show(QStringLiteral("ring-ch1"), QStringLiteral("5"));
        s.show(QStringLiteral("m1"), QStringLiteral("6")); // other keys stay
        QCOMPARE(s.bodies(), (QStringList{"1", "3", "4"}));
        QCOMPARE(NotificationService::ringKeyLifetime, 60s);
    }

    void showFailureIsLoggedAtFineLevel()
    {
        Service s;
        await(s.service->initialise());
        s.platform->failShow = true;
        LogCapture log;
        s.show(QStringLiteral("k"));
        QCOMPARE(log.lines(), QStringList{"FINE: notifications: could not show: the notification was refused"});
    }

    // Shows asked for while initialisation is under way wait for it, in order.
    void showsWaitForAnInitialisationUnderWay()
    {
        Service s;
        s.platform->delay = 50ms;
        QCoro::Task<> init = s.service->initialise();
        QCoro::Task<> a = s.service->show(QStringLiteral("a"), QStringLiteral("k1"), QStringLiteral("t"));
        QCoro::Task<> b = s.service->show(QStringLiteral("b"), QStringLiteral("k2"), QStringLiteral("t"));
        await(std::move(init));
        await(std::move(a));
        await(std::move(b));
        QCOMPARE(s.bodies(), (QStringList{"a", "b"}));
    }

    void cutting_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("shown");
        const QString x180 = repeated("x", 180);
        QTest::newRow("180 shown whole") << x180 << x180;
        QTest::newRow("181 cut to 177 and an ellipsis") << repeated("x", 181) << repeated("x", 177) + "…";
        QTest::newRow("empty") << "" << "";
        // Characters, not code units: 180 emoji are 360 code units and stay whole.
        QTest::newRow("180 emoji shown whole") << repeated("😀", 180) << repeated("😀", 180);
        QTest::newRow("emoji at the cut stays whole")
            << repeated("x", 176) + repeated("😀", 5) << repeated("x", 176) + "😀" + "…";
        QTest::newRow("emoji with a skin tone at the cut")
            << repeated("x", 176) + repeated("👍🏽", 5) << repeated("x", 176) + "👍🏽" + "…";
        QTest::newRow("flag at the cut") << repeated("x", 176) + repeated("🇫🇮", 5) << repeated("x", 176) + "🇫🇮" + "…";
        QTest::newRow("combining accents at the cut")
            << repeated("x", 176) + repeated("e\u0301", 5) << repeated("x", 176) + "e\u0301" + "…";
    }
    void cutting()
    {
        QFETCH(QString, body);
        QFETCH(QString, shown);
        QCOMPARE(NotificationService::cutBody(body), shown);
        Service s;
        await(s.service->initialise());
        s.show(QStringLiteral("k"), body);
        QCOMPARE(s.bodies(), QStringList{shown});
    }

    void idsAreStableHashesOfTheKey()
    {
        QCOMPARE(NotificationService::idForKey(QStringLiteral("m1")), NotificationService::idForKey(QStringLiteral("m1")));
        QVERIFY(NotificationService::idForKey(QStringLiteral("m1")) != NotificationService::idForKey(QStringLiteral("m2")));
        // FNV-1a of the empty text is its offset basis.
        QCOMPARE(NotificationService::idForKey(QString()), 2166136261u);
    }
};

VELMORA_TEST(TestNotificationService)

#include "test_notification_service.moc"
