// The system light/dark setting read from the desktop portal over the session
// bus. No portal runs here, so a small stand-in registers the portal's name
// and settings interface on the bus, from its own connection and thread as a
// separate process would; the client side is the real one.

#include "data/platform/portal_appearance.h"
#include "environment.h"
#include "test_registry.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QSignalSpy>
#include <QThread>

using namespace velmora;

namespace {

// The name and path under which the client looks for the portal. The fake registers under both.
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The portal's settings interface as far as the appearance goes.
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // What Read reports for the appearance key. The test sets it before moveToThread, so it is
    // written on the test thread before the portal thread can read it.
    uint colorScheme = 0;

public slots:
    // Like the real portal, Read wraps the value in a second variant.
    QDBusVariant Read(const QString &ns, const QString &key)
    {
        if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
        // Other keys get an empty string, wrapped the same two times.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
    }

public:
    void change(const QString &ns, const QString &key, uint value)
    {
        // SettingChanged is sent on the fake's own connection, so it comes from the service's bus
        // name, as a real portal's signal would. The value is wrapped only once.
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << ns << key << QVariant::fromValue(QDBusVariant(value));
        QDBusConnection(connectionName).send(signal);
    }

    // The same name both opens and closes the fake's connection.
    static inline const QString connectionName = QStringLiteral("velmora-fake-portal");
};

} // namespace

class TestPortalAppearance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        VELMORA_REQUIRE_ENVIRONMENT(QDBusConnection::sessionBus().isConnected(),
                                    "no session bus (run inside scripts/with-test-env)");
    }

    void readsAndFollowsTheSetting()
    {
        // The portal runs in its own thread so it can answer Read while the test thread waits
        // inside the PortalAppearance constructor.
        QThread portalThread;
        portalThread.start();
        FakePortalSettings portal;
        portal.colorScheme = 1;
        portal.moveToThread(&portalThread);
        QDBusConnection portalBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, FakePortalSettings::connectionName);
        // Runs on every exit, including a failed QVERIFY. Disconnecting drops the service name,
        // which noPortalMeansLight waits for.
        auto cleanup = qScopeGuard([&] {
            QDBusConnection::disconnectFromBus(FakePortalSettings::connectionName);
            portalThread.quit();
            portalThread.wait();
        });
        QVERIFY(portalBus.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(portalBus.registerService(portalService));

        // The fake returns 1, which the client reads as dark.
        PortalAppearance appearance(QDBusConnection::sessionBus(), 2000);
        QVERIFY(appearance.prefersDark());

        QSignalSpy changes(&appearance, &SystemAppearance::changed);
        // Only the third signal has both the right namespace and the right key. The other two must
        // be ignored, so exactly one change is emitted, carrying false.
        portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("contrast"), 0);
        portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 0);
        portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
        QTRY_COMPARE(changes.size(), 1);
        QCOMPARE(changes[0][0].toBool(), false); // 2 asks for light
        QVERIFY(!appearance.prefersDark());

        // Going back to 1 emits a second change, carrying true.
        portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
        QTRY_COMPARE(changes.size(), 2);
        QCOMPARE(changes[1][0].toBool(), true);
    }

    void noPortalMeansLight()
    {
        // Waits for the name left by the previous test to disappear. With no portal on the bus,
        // the client falls back to light within its 2000 ms.
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(portalService));
        PortalAppearance appearance(QDBusConnection::sessionBus(), 2000);
        QVERIFY(!appearance.prefersDark());
    }

    void valueMeaning_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("dark");
        QTest::newRow("no preference") << QVariant(0u) << false;
        QTest::newRow("prefer dark") << QVariant(1u) << true;
        QTest::newRow("prefer light") << QVariant(2u) << false;
        QTest::newRow("wrapped dark") << QVariant::fromValue(QDBusVariant(1u)) << true;
        QTest::newRow("twice wrapped dark") << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u))))
                                            << true;
        QTest::newRow("not a number") << QVariant(QStringLiteral("dark")) << false;
        QTest::newRow("nothing") << QVariant() << false;
    }
    // Only the number 1 means dark, even when wrapped in one or two QDBusVariant layers. A string
    // or an empty QVariant gives light.
    void valueMeaning()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, dark);
        QCOMPARE(PortalAppearance::isDarkValue(value), dark);
    }
};

VELMORA_TEST(TestPortalAppearance)

#include "test_portal_appearance.moc"
