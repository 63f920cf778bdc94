#include "data/platform/keychain_credential_store.h"
#include "keyring_scenario.h"
#include "await_task.h"
#include "test_registry.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QStandardPaths>
#include <QUuid>

using namespace velmora;
using namespace velmora::test;

namespace {

// What an operation did: its value, "none", or "error: text".
QString outcomeOf(QCoro::Task<std::optional<QString>> task)
{
    try {
        const auto value = await(std::move(task));
        return value ? *value : QStringLiteral("none");
    } catch (const CredentialStoreError &e) {
        return QStringLiteral("error: ") + QString::fromUtf8(e.what());
    }
}

QString outcomeOf(QCoro::Task<> task)
{
    try {
        await(std::move(task));
        return QStringLiteral("ok");
    } catch (const CredentialStoreError &e) {
        return QStringLiteral("error: ") + QString::fromUtf8(e.what());
    }
}

const QString seededKey = QStringLiteral("velmora.test.seeded");
// Distinctive values: finding one in a file or in the output is a leak.
const QString seededSecret = QStringLiteral("seeded-9f31c0e2-secret");
const QString newSecret = QStringLiteral("written-4be7a1d8-secret");

} // namespace

class TestKeychainCredentialStore : public QObject {
    Q_OBJECT
private slots:
    // The Secret Service of the session that scripts/with-test-env starts.
    void roundTripInTheSessionKeyring()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
                 "needs the D-Bus session with a keyring: run inside scripts/with-test-env");
        const QString key = QStringLiteral("velmora.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString first = QStringLiteral("first-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString second = QStringLiteral("second-") + QUuid::createUuid().toString(QUuid::WithoutBraces);

        KeychainCredentialStore store;
        QCOMPARE(outcomeOf(store.read(key)), QStringLiteral("none"));
        QCOMPARE(outcomeOf(store.write(key, first)), QStringLiteral("ok"));
        QCOMPARE(outcomeOf(store.read(key)), first);
        QCOMPARE(outcomeOf(store.write(key, second)), QStringLiteral("ok"));
        // Another instance (a later start of the program) sees the same entry.
        KeychainCredentialStore later;
        QCOMPARE(outcomeOf(later.read(key)), second);
        // Another application's service does not.
        KeychainCredentialStore other(QStringLiteral("velmora-test-other"));
        QCOMPARE(outcomeOf(other.read(key)), QStringLiteral("none"));

        // Nothing in clear in the user's files (the keyring's own file is encrypted).
        for (const auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation}) {
            const QString folder = QStandardPaths::writableLocation(location);
            QCOMPARE(filesContaining(folder, second.toUtf8()), QStringList());
        }

        QCOMPARE(outcomeOf(store.remove(key)), QStringLiteral("ok"));
        QCOMPARE(outcomeOf(store.read(key)), QStringLiteral("none"));
        QCOMPARE(outcomeOf(store.remove(key)), QStringLiteral("ok")); // already gone
    }

    void failsWithoutAUsableKeyring_data()
    {
        QTest::addColumn<KeyringScenario>("scenario");
        QTest::newRow("locked") << KeyringScenario::Locked;
        QTest::newRow("no-secret-service") << KeyringScenario::NoSecretService;
    }
    void failsWithoutAUsableKeyring()
    {
        if (!keyringChildPhase().isEmpty())
            return childStoreOperations(keyringChildPhase());
        QFETCH(KeyringScenario, scenario);
        const ChildRun run = runInKeyringScenario(scenario, QStringLiteral("TestKeychainCredentialStore"),
                                                  QStringLiteral("failsWithoutAUsableKeyring:")
                                                      + QString::fromUtf8(QTest::currentDataTag()));
        if (run.exitCode != 0)
            qInfo().noquote() << run.output;
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(!run.output.contains(seededSecret) && !run.output.contains(newSecret), qPrintable(run.output));
        QCOMPARE(filesContaining(run.home, newSecret.toUtf8()), QStringList());
        QCOMPARE(filesContaining(run.home, seededSecret.toUtf8()), QStringList());
    }

private:
    // The child's side of failsWithoutAUsableKeyring, in its own D-Bus session.
    static void childStoreOperations(const QString &phase)
    {
        KeychainCredentialStore store(QStringLiteral("Velmora"), std::chrono::seconds(3));
        if (phase == QLatin1String("seed")) {
            QCOMPARE(outcomeOf(store.write(seededKey, seededSecret)), QStringLiteral("ok"));
            QCOMPARE(outcomeOf(store.read(seededKey)), seededSecret);
            return;
        }
        // Writing fails loudly, never falling back to a file. A locked keyring
        // hides its items from a search, so a read finds none there and a
        // deletion finds nothing to delete (the encrypted entry survives);
        // without a Secret Service both fail. Never the secret.
        const QString read = outcomeOf(store.read(seededKey));
        const QString written = outcomeOf(store.write(QStringLiteral("velmora.test.new"), newSecret));
        const QString removed = outcomeOf(store.remove(seededKey));
        qInfo().noquote() << "read:" << read << "| write:" << written << "| remove:" << removed;
        QVERIFY(read == QLatin1String("none") || read.startsWith(QLatin1String("error: ")));
        QVERIFY(written.startsWith(QLatin1String("error: ")));
        QVERIFY(removed == QLatin1String("ok") || removed.startsWith(QLatin1String("error: ")));
    }
};

VELMORA_TEST(TestKeychainCredentialStore)
#include "test_keychain_credential_store.moc"
