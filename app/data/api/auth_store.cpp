/*
 * Keeps the session's tokens. The access token and its expiry live only in members, while the
 * refresh token and the cached user go to the CredentialStore. save() and clear() change both
 * places and then announce through authStateChanged, unless dispose() has run. Concurrent
 * refresh-token reads share one store read through SingleFlight. Each coroutine copies the store
 * and logger before suspending, and touches the object after an await only through a guard.
 */
#include "data/api/auth_store.h"

#include "core/async/guard.h"

#include "data/api/json_body.h"
#include "domain/json_reader.h"

#include <QJsonDocument>
#include <QPointer>

namespace velmora {

const QString AuthStore::refreshTokenKey = QStringLiteral("velmora.refresh_token");
const QString AuthStore::userKey = QStringLiteral("velmora.user");

AuthStore::AuthStore(std::shared_ptr<CredentialStore> secureStore, Logger logger, QObject *parent)
    : QObject(parent),
      m_secureStore(std::move(secureStore)),
      m_logger(std::move(logger)),
      m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
}

QCoro::Task<> AuthStore::save(AuthTokens tokens)
{
    // Set before the first await, so accessToken() yields the new token even while the store write
    // is still pending.
    m_accessToken = tokens.accessToken;
    m_accessExpiry = tokens.expiresAt;
    // The object may be gone when the write resumes; the copies keep the store and logger usable,
    // and self is tested before announcing.
    const auto self = guardOf(this);
    const auto store = m_secureStore;
    const Logger logger = m_logger;
    try {
        co_await store->write(refreshTokenKey, tokens.refreshToken);
    } catch (...) {
        logger.severe(QStringLiteral("could not persist the refresh token \u2014 you will need to sign in "
                                     "again after restarting"),
                      std::current_exception());
    }
    // Announced even when the write failed, because the in-memory access token still works until
    // it expires.
    if (self)
        self->announce(true);
}

QCoro::Task<> AuthStore::clear()
{
    // Cleared first, so accessToken() yields none at once, before either deletion finishes.
    m_accessToken.reset();
    m_accessExpiry.reset();
    const auto self = guardOf(this);
    const auto store = m_secureStore;
    const Logger logger = m_logger;
    // Both deletions are tried: one failing must not leave the other entry behind.
    for (const QString &key : {refreshTokenKey, userKey}) {
        try {
            co_await store->remove(key);
        } catch (...) {
            logger.warning(QStringLiteral("could not clear the credential store"), std::current_exception());
        }
    }
    if (self)
        self->announce(false);
}

QCoro::Task<std::optional<QString>> AuthStore::refreshToken()
{
    // The lambda does not capture this, so it gets its own copies of the store and logger.
    auto store = m_secureStore;
    Logger logger = m_logger;
    // SingleFlight keeps the lambda (and so its captures) in the running task's frame until it settles.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-capturing-lambda-coroutines)
    return m_refreshTokenRead.run([store, logger]() -> QCoro::Task<std::optional<QString>> {
        try {
            co_return co_await store->read(refreshTokenKey);
        } catch (...) {
            // A failed read becomes "no token", so hasSession() answers false rather than
            // throwing.
            logger.warning(QStringLiteral("could not read the credential store"), std::current_exception());
            co_return std::nullopt;
        }
    });
}

std::optional<QString> AuthStore::accessToken() const
{
    // Both the token and its expiry must be set.
    if (!m_accessToken || !m_accessExpiry)
        return std::nullopt;
    // Only a clock strictly after the expiry rejects the token. With an expiry of 12:00:00, a
    // clock reading 12:00:00 still returns it, and 12:00:01 does not.
    if (m_clock() > *m_accessExpiry)
        return std::nullopt;
    return m_accessToken;
}

QCoro::Task<bool> AuthStore::hasSession()
{
    const auto token = co_await refreshToken();
    co_return token.has_value();
}

QByteArray AuthStore::encodeUser(const User &user)
{
    return JsonBody()
        .add(QLatin1String("id"), user.id())
        .add(QLatin1String("username"), user.username())
        .add(QLatin1String("display_name"), user.displayName())
        .add(QLatin1String("is_admin"), user.isAdmin())
        .add(QLatin1String("created_at"), user.createdAt().toString(Qt::ISODateWithMs))
        .toJson();
}

QCoro::Task<> AuthStore::saveUser(User user)
{
    const auto store = m_secureStore;
    const Logger logger = m_logger;
    try {
        co_await store->write(userKey, QString::fromUtf8(encodeUser(user)));
    } catch (...) {
        // Caching is optional, so a failure is only logged at fine level and the caller goes on.
        logger.fine(QStringLiteral("could not cache the user profile: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<std::optional<User>> AuthStore::cachedUser()
{
    const auto store = m_secureStore;
    const Logger logger = m_logger;
    try {
        const auto stored = co_await store->read(userKey);
        // An absent entry is the normal first-start case and returns none without logging.
        if (!stored)
            co_return std::nullopt;
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &parseError);
        // Parse errors and a non-object document are turned into exceptions, so that the one catch
        // below logs them and returns none, as it does for a failure of User::fromJson.
        if (parseError.error != QJsonParseError::NoError)
            throw std::runtime_error("invalid JSON: " + parseError.errorString().toStdString());
        if (!doc.isObject())
            throw TypeError(QStringLiteral("the cached user is not a JSON object"));
        co_return User::fromJson(doc.object());
    } catch (...) {
        logger.fine(QStringLiteral("could not read the cached user profile: ") + errorText(std::current_exception()));
        co_return std::nullopt;
    }
}

void AuthStore::dispose()
{
    m_disposed = true;
}

void AuthStore::announce(bool signedIn)
{
    // After dispose() the signal is never emitted, even for a save or clear that was already
    // running.
    if (!m_disposed)
        emit authStateChanged(signedIn);
}

} // namespace velmora
