#pragma once

#include "core/config.h"
#include "http/http_types.h"
#include "store/database.h"

#include <QJsonObject>

#include <functional>

namespace devserver {

struct PasswordRecord {
    QByteArray hash;
    QByteArray salt;
    int iterations = 0;
};

// Accounts, passwords and tokens. Access and refresh tokens are random secrets
// stored only as SHA-256 hashes; a refresh token is good for one refresh, and
// presenting a spent one again revokes its whole session.
class SessionService {
public:
    SessionService(Database &db, const ServerConfig &config);

    // Called with the id of every session that ends (sign-out, reuse of a
    // spent refresh token), after its tokens are gone.
    void onSessionRevoked(std::function<void(const QString &sessionId)> hook) { m_revoked = std::move(hook); }

    PasswordRecord hashPassword(const QString &password) const;
    static bool verifyPassword(const QString &password, const PasswordRecord &record);

    // Creates a user row (the caller checks the fields); returns the new id.
    QString createUser(const QString &username, const QString &displayName, const QString &password,
                       bool isAdmin);

    // {"user", "tokens"} or 401.
    QJsonObject login(const QString &username, const QString &password);
    // A new session for a user that was just created; {"user", "tokens"}.
    QJsonObject startSession(const QString &userId);
    // {"tokens"}, or 401 for an unknown, expired, spent or revoked token.
    QJsonObject refresh(const QByteArray &refreshToken);
    // Revokes the session of a refresh token; unknown tokens are ignored.
    void logout(const QByteArray &refreshToken);

    std::optional<Caller> authenticate(const QByteArray &accessToken);
    QJsonObject userJson(const QString &userId);

private:
    QJsonObject issueTokens(const QString &sessionId);
    void revokeSession(const QString &sessionId);

    Database &m_db;
    const ServerConfig &m_config;
    std::function<void(const QString &)> m_revoked;
};

} // namespace devserver
