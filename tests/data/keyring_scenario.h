#pragma once

// Runs one test function of this executable again in a D-Bus session of its
// own, to see how the code behaves with a keyring the test environment does
// not offer: a locked keyring, or no Secret Service at all.

#include <QString>
#include <QMetaType>
#include <QStringList>

namespace velmora::test {

enum class KeyringScenario {
    // The login keyring exists (created with a password in an earlier session)
    // but this session could not unlock it; no prompt can be shown.
    Locked,
    // The session bus has no Secret Service and cannot start one.
    NoSecretService,
};

struct ChildRun {
    int exitCode = -1;
    QString output; // standard output and error, merged
    QString home;   // the child's home, data and configuration folders live below it
};

// The phase this process runs in when it is such a child: "seed" (an unlocked
// session that prepares the keyring of a Locked scenario), "run", or empty in
// the parent.
QString keyringChildPhase();

// Runs `function` of `testClass` in the scenario, twice for Locked: first as
// "seed" with the keyring unlocked, then as "run" with it locked.
ChildRun runInKeyringScenario(KeyringScenario scenario, const QString &testClass, const QString &function);

// Every file below the child's home and data folders whose content holds `text`
// (a plaintext copy of a secret would be one).
QStringList filesContaining(const QString &folder, const QByteArray &text);

} // namespace velmora::test

Q_DECLARE_METATYPE(velmora::test::KeyringScenario)
