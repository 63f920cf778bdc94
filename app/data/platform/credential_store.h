#pragma once

// The platform's secure credential store: a per-user, encrypted key-value
// store for secrets (the refresh token, the cached session user). Every
// operation is asynchronous because the platform keyring answers over IPC.

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace velmora {

// A failure of the store itself (no keyring service, a locked keyring, a
// refused access). The message never contains the stored value.
class CredentialStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CredentialStore {
public:
    CredentialStore() = default;
    virtual ~CredentialStore() = default;
    CredentialStore(const CredentialStore &) = delete;
    CredentialStore &operator=(const CredentialStore &) = delete;
    CredentialStore(CredentialStore &&) = delete;
    CredentialStore &operator=(CredentialStore &&) = delete;

    // The value stored under `key`, or none when there is no entry.
    // Throws CredentialStoreError when the store cannot be read.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Stores `value` under `key`, replacing any previous value.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Deletes the entry; deleting an absent entry succeeds.
    virtual QCoro::Task<> remove(QString key) = 0;
};

} // namespace velmora
