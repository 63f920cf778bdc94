/*
 * Manages password accounts, sessions and their token pairs in the database. Login and refresh
 * both end in issueTokens, which stores only SHA-256 hashes of the tokens and returns the raw
 * tokens once. Authenticate looks up the hash of an access token. Revoking a session marks its row
 * and deletes its access tokens, while refresh refuses any token whose session is revoked.
 */
#include "auth/session_service.h"

#include "auth/crypto.h"
#include "core/clock.h"

#include <QSqlQuery>
#include <QTextStream>
#include <QUuid>

namespace devserver {

namespace {

HttpError unauthorized(const QString &message)
{
    return HttpError(401, QStringLiteral("unauthorized"), message);
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

SessionService::SessionService(Database &db, const ServerConfig &config) : m_db(db), m_config(config) {}

PasswordRecord SessionService::hashPassword(const QString &password) const
{
    PasswordRecord r;
    // A fresh 16-byte salt for each hash, so equal passwords give different records.
    r.salt = crypto::randomBytes(16);
    // The iteration count is stored with the record, and verification uses the stored count rather
    // than the current config.
    r.iterations = m_config.pbkdf2Iterations;
    r.hash = crypto::pbkdf2Sha256(password.toUtf8(), r.salt, r.iterations);
    return r;
}

bool SessionService::verifyPassword(const QString &password, const PasswordRecord &record)
{
    // A non-positive count is rejected before PBKDF2 is run with it.
    if (record.iterations <= 0)
        return false;
    return crypto::equalConstantTime(crypto::pbkdf2Sha256(password.toUtf8(), record.salt, record.iterations),
                                     record.hash);
}

QString SessionService::createUser(const QString &username, const QString &displayName,
                                   const QString &password, bool isAdmin)
{
    const PasswordRecord pw = hashPassword(password);
    const QString id = newId();
    m_db.exec(QStringLiteral("INSERT INTO users (id, username, display_name, password_hash, "
                             "password_salt, password_iterations, is_admin, created_ms) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
              {id, username, displayName, pw.hash, pw.salt, pw.iterations, isAdmin ? 1 : 0, clock::nowMs()});
    return id;
}

QJsonObject SessionService::login(const QString &username, const QString &password)
{
    QSqlQuery q = m_db.exec(QStringLiteral("SELECT id, password_hash, password_salt, "
                                           "password_iterations FROM users WHERE username = ?"),
                            {username});
    PasswordRecord record;
    QString userId;
    if (q.next()) {
        userId = q.value(0).toString();
        // The column order follows the SELECT: hash, salt, iterations.
        record = {q.value(1).toByteArray(), q.value(2).toByteArray(), q.value(3).toInt()};
    } else {
        // Same work for an unknown name, so timing does not tell which names exist.
        record = hashPassword(QStringLiteral("unknown-user"));
        record.hash.fill('\0');
    }
    // userId is empty only for an unknown name, so that path is refused whatever verifyPassword
    // returns, and it gets the same message as a wrong password.
    if (!verifyPassword(password, record) || userId.isEmpty())
        throw HttpError(401, QStringLiteral("invalid_credentials"),
                        QStringLiteral("Wrong username or password."));
    return startSession(userId);
}

QJsonObject SessionService::startSession(const QString &userId)
{
    const QString sessionId = newId();
    m_db.exec(QStringLiteral("INSERT INTO sessions (id, user_id, created_ms) VALUES (?, ?, ?)"),
              {sessionId, userId, clock::nowMs()});
    return QJsonObject{{QStringLiteral("user"), userJson(userId)},
                       {QStringLiteral("tokens"), issueTokens(sessionId)}};
}

QJsonObject SessionService::issueTokens(const QString &sessionId)
{
    const qint64 now = clock::nowMs();
    const QByteArray access = crypto::newToken();
    const QByteArray refresh = crypto::newToken();
    const qint64 accessExpiry = now + m_config.accessTtlMs;
    // Clears expired access tokens from every session first, including any expiring at exactly
    // now.
    m_db.exec(QStringLiteral("DELETE FROM access_tokens WHERE expires_ms <= ?"), {now});
    m_db.exec(QStringLiteral("INSERT INTO access_tokens (token_hash, session_id, expires_ms) "
                             "VALUES (?, ?, ?)"),
              {crypto::sha256(access), sessionId, accessExpiry});
    m_db.exec(QStringLiteral("INSERT INTO refresh_tokens (token_hash, session_id, expires_ms) "
                             "VALUES (?, ?, ?)"),
              {crypto::sha256(refresh), sessionId, now + m_config.refreshTtlMs});
    // The raw tokens leave only in this reply; the tables hold their hashes, so a lost token
    // cannot be read back from the database.
    return QJsonObject{{QStringLiteral("access_token"), QString::fromLatin1(access)},
                       {QStringLiteral("refresh_token"), QString::fromLatin1(refresh)},
                       {QStringLiteral("expires_at"), clock::iso(accessExpiry)}};
}

QJsonObject SessionService::refresh(const QByteArray &refreshToken)
{
    // The lookup, the used mark and the new tokens all go into one transaction.
    Transaction tx(m_db);
    QSqlQuery q = m_db.exec(QStringLiteral("SELECT r.session_id, r.expires_ms, r.used_ms, s.revoked_ms "
                                           "FROM refresh_tokens r JOIN sessions s ON s.id = r.session_id "
                                           "WHERE r.token_hash = ?"),
                            {crypto::sha256(refreshToken)});
    if (!q.next())
        throw unauthorized(QStringLiteral("Your session has ended. Sign in again."));
    const QString sessionId = q.value(0).toString();
    const qint64 now = clock::nowMs();
    // A revoked session refuses every refresh token it has, used or not.
    if (!q.value(3).isNull())
        throw unauthorized(QStringLiteral("Your session has ended. Sign in again."));
    if (!q.value(2).isNull()) {
        // A spent token presented again: someone else may hold the newer one.
        revokeSession(sessionId);
        // Committed before the throw. The revoked and expired paths throw without committing, and
        // they have written nothing.
        tx.commit();
        QTextStream(stdout) << "devserver: refresh token reused, session revoked" << Qt::endl;
        throw unauthorized(QStringLiteral("Your session has ended. Sign in again."));
    }
    // Expiry is inclusive: a token with expires_ms 5000 is refused when now is 5000.
    if (q.value(1).toLongLong() <= now)
        throw unauthorized(QStringLiteral("Your session has expired. Sign in again."));
    // Marks the presented token as spent, so a second use is caught as reuse by the check above.
    m_db.exec(QStringLiteral("UPDATE refresh_tokens SET used_ms = ? WHERE token_hash = ?"),
              {now, crypto::sha256(refreshToken)});
    const QJsonObject tokens = issueTokens(sessionId);
    tx.commit();
    return QJsonObject{{QStringLiteral("tokens"), tokens}};
}

void SessionService::logout(const QByteArray &refreshToken)
{
    const QVariant sessionId =
        m_db.scalar(QStringLiteral("SELECT session_id FROM refresh_tokens WHERE token_hash = ?"),
                    {crypto::sha256(refreshToken)});
    // An unknown token gives an invalid QVariant and does nothing. A known token revokes its
    // session even if the token is expired or already used.
    if (sessionId.isValid())
        revokeSession(sessionId.toString());
}

void SessionService::revokeSession(const QString &sessionId)
{
    // The IS NULL condition keeps the first revocation time when a session is revoked again.
    m_db.exec(QStringLiteral("UPDATE sessions SET revoked_ms = ? WHERE id = ? AND revoked_ms IS NULL"),
              {clock::nowMs(), sessionId});
    // Deleting the access tokens makes authenticate fail for this session at once, rather than
    // when the tokens expire.
    m_db.exec(QStringLiteral("DELETE FROM access_tokens WHERE session_id = ?"), {sessionId});
    // The callback runs on every call, including for a session that was already revoked.
    if (m_revoked)
        m_revoked(sessionId);
}

std::optional<Caller> SessionService::authenticate(const QByteArray &accessToken)
{
    // Expired tokens and tokens of revoked sessions both fail this query, even if the housekeeping
    // delete has not removed them yet.
    QSqlQuery q =
        m_db.exec(QStringLiteral("SELECT u.id, u.username, u.display_name, u.is_admin, s.id FROM access_tokens a "
                                 "JOIN sessions s ON s.id = a.session_id JOIN users u ON u.id = s.user_id "
                                 "WHERE a.token_hash = ? AND a.expires_ms > ? AND s.revoked_ms IS NULL"),
                  {crypto::sha256(accessToken), clock::nowMs()});
    if (!q.next())
        return std::nullopt;
    // The fields follow the SELECT order; is_admin is stored as an integer and read back as
    // non-zero for true.
    return Caller{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                  q.value(3).toInt() != 0, q.value(4).toString()};
}

QJsonObject SessionService::userJson(const QString &userId)
{
    QSqlQuery q = m_db.exec(QStringLiteral("SELECT id, username, display_name, is_admin, created_ms "
                                           "FROM users WHERE id = ?"),
                            {userId});
    // A user removed after a session was started makes startSession fail here, after the session
    // row has already been inserted.
    if (!q.next())
        throw HttpError::notFound(QStringLiteral("The user"));
    return QJsonObject{{QStringLiteral("id"), q.value(0).toString()},
                       {QStringLiteral("username"), q.value(1).toString()},
                       {QStringLiteral("display_name"), q.value(2).toString()},
                       {QStringLiteral("is_admin"), q.value(3).toInt() != 0},
                       {QStringLiteral("created_at"), clock::iso(q.value(4).toLongLong())}};
}

} // namespace devserver
