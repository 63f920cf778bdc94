#pragma once

#include "data/platform/credential_store.h"

#include <chrono>

namespace velmora {

// The credential store of the operating system through QtKeychain: the Secret
// Service on Linux, the Credential Manager on Windows. It never falls back to
// a plaintext file: without a usable keyring every operation fails.
//
// An operation that gets no answer within the time limit fails too: without a
// Secret Service on the bus the keyring library waits for one to appear,
// forever, which would leave the session restore hanging. The limit leaves
// room for a person to answer the keyring's unlock prompt.
class KeychainCredentialStore final : public CredentialStore {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{30000};

    // `service` groups this application's entries in the keyring.
    explicit KeychainCredentialStore(QString service = QStringLiteral("Velmora"),
                                     std::chrono::milliseconds timeout = defaultTimeout);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
    std::chrono::milliseconds m_timeout;
};

} // namespace velmora
