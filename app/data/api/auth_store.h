#pragma once

// Where the session's tokens live: the short-lived access token in memory
// only, the refresh token (and the cached session user) in the platform's
// secure credential store. Clearing the store is how a session ends; every
// listener of authStateChanged sees it.

#include "core/logging.h"
#include "core/single_flight.h"
#include "data/api/auth_tokens.h"
#include "data/platform/credential_store.h"
#include "domain/user.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AuthStore : public QObject {
    Q_OBJECT
public:
    static const QString refreshTokenKey; // "velmora.refresh_token"
    static const QString userKey;         // "velmora.user"

    using Clock = std::function<QDateTime()>;

    AuthStore(std::shared_ptr<CredentialStore> secureStore, Logger logger, QObject *parent = nullptr);

    // Keeps the access token in memory and persists the refresh token, then
    // announces the session (even when persisting failed: it still works
    // until the access token expires).
    QCoro::Task<> save(AuthTokens tokens);
    // Forgets the access token, deletes both stored entries, then announces
    // the end of the session (even when a deletion failed).
    QCoro::Task<> clear();

    // The stored refresh token; concurrent callers share one read of the store.
    // A store that cannot be read counts as holding none.
    QCoro::Task<std::optional<QString>> refreshToken();
    // The access token while it has not expired; reading never refreshes it.
    [[nodiscard]] std::optional<QString> accessToken() const;
    // Whether a refresh token is stored (an empty one counts).
    QCoro::Task<bool> hasSession();

    // Caches the session user so that the next start can show it at once.
    QCoro::Task<> saveUser(User user);
    // The cached session user, or none when absent or unreadable.
    QCoro::Task<std::optional<User>> cachedUser();

    // Closes the state-change channel: nothing is announced afterwards.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    // The cached-user entry: the keys in this order, "created_at" in ISO 8601.
    static QByteArray encodeUser(const User &user);

    // Tests move time forward.
    void setClock(Clock clock) { m_clock = std::move(clock); }

signals:
    // true after tokens were saved, false after the store was cleared.
    void authStateChanged(bool signedIn);

private:
    void announce(bool signedIn);

    std::shared_ptr<CredentialStore> m_secureStore;
    Logger m_logger;
    Clock m_clock;
    std::optional<QString> m_accessToken;
    std::optional<QDateTime> m_accessExpiry;
    SingleFlight<std::optional<QString>> m_refreshTokenRead;
    bool m_disposed = false;
};

} // namespace velmora
