#include "store/database.h"

#include <QSqlError>
#include <QUuid>

namespace devserver {

namespace {

// Times are milliseconds since the epoch (UTC). Ids are UUID strings.
const char *const kSchema[] = {
    R"(CREATE TABLE IF NOT EXISTS users (
        id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE, display_name TEXT NOT NULL,
        password_hash BLOB NOT NULL, password_salt BLOB NOT NULL, password_iterations INTEGER NOT NULL,
        is_admin INTEGER NOT NULL DEFAULT 0, created_ms INTEGER NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS sessions (
        id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        created_ms INTEGER NOT NULL, revoked_ms INTEGER))",
    R"(CREATE TABLE IF NOT EXISTS refresh_tokens (
        token_hash BLOB PRIMARY KEY, session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
        expires_ms INTEGER NOT NULL, used_ms INTEGER))",
    R"(CREATE TABLE IF NOT EXISTS access_tokens (
        token_hash BLOB PRIMARY KEY, session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
        expires_ms INTEGER NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS communities (
        id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '',
        owner_id TEXT NOT NULL, created_ms INTEGER NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS members (
        community_id TEXT NOT NULL REFERENCES communities(id) ON DELETE CASCADE,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        role TEXT NOT NULL, joined_ms INTEGER NOT NULL, disabled_ms INTEGER,
        PRIMARY KEY (community_id, user_id)))",
    R"(CREATE TABLE IF NOT EXISTS channels (
        id TEXT PRIMARY KEY, community_id TEXT REFERENCES communities(id) ON DELETE CASCADE,
        name TEXT NOT NULL, kind TEXT NOT NULL, topic TEXT NOT NULL DEFAULT '',
        position INTEGER NOT NULL DEFAULT 0, created_ms INTEGER NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS dm_participants (
        channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        PRIMARY KEY (channel_id, user_id)))",
    R"(CREATE TABLE IF NOT EXISTS messages (
        id TEXT PRIMARY KEY, channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
        author_id TEXT, body TEXT NOT NULL, kind TEXT NOT NULL DEFAULT 'user',
        link_preview TEXT, created_ms INTEGER NOT NULL, edited_ms INTEGER, deleted_ms INTEGER))",
    "CREATE INDEX IF NOT EXISTS messages_by_channel ON messages(channel_id, created_ms, id)",
    R"(CREATE TABLE IF NOT EXISTS attachments (
        id TEXT PRIMARY KEY, uploader_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        message_id TEXT REFERENCES messages(id) ON DELETE CASCADE, stored_name TEXT NOT NULL,
        filename TEXT NOT NULL, content_type TEXT NOT NULL, size INTEGER NOT NULL,
        width INTEGER, height INTEGER, position INTEGER NOT NULL DEFAULT 0, created_ms INTEGER NOT NULL,
        duration_ms INTEGER))",
    R"(CREATE TABLE IF NOT EXISTS invites (
        id TEXT PRIMARY KEY, community_id TEXT NOT NULL REFERENCES communities(id) ON DELETE CASCADE,
        code_hash BLOB NOT NULL UNIQUE, created_by TEXT, created_ms INTEGER NOT NULL,
        expires_ms INTEGER NOT NULL, max_uses INTEGER NOT NULL, uses INTEGER NOT NULL DEFAULT 0,
        consumed_ms INTEGER))",
    R"(CREATE TABLE IF NOT EXISTS invitations (
        id TEXT PRIMARY KEY, community_id TEXT NOT NULL REFERENCES communities(id) ON DELETE CASCADE,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        from_user_id TEXT, created_ms INTEGER NOT NULL, UNIQUE (community_id, user_id)))",
    R"(CREATE TABLE IF NOT EXISTS notification_preferences (
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, target_id TEXT NOT NULL,
        level TEXT NOT NULL, updated_ms INTEGER NOT NULL, PRIMARY KEY (user_id, target_id)))",
    R"(CREATE TABLE IF NOT EXISTS call_sessions (
        call_id TEXT NOT NULL, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        channel_id TEXT, started_ms INTEGER, ended_ms INTEGER, client_version TEXT,
        client_platform TEXT, received_ms INTEGER NOT NULL, PRIMARY KEY (call_id, user_id)))",
    R"(CREATE TABLE IF NOT EXISTS diagnostics (
        id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        call_id TEXT, kind TEXT NOT NULL, payload TEXT NOT NULL, received_ms INTEGER NOT NULL))",
};

} // namespace

// A fresh UUID as the connection name keeps two Database objects from sharing or replacing each
// other's entry in QtSql's process-wide connection list.
Database::Database(const QString &filePath) : m_connection(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(filePath);
    if (!m_db.open())
        throw DatabaseError("cannot open the database: " + m_db.lastError().text().toStdString());
    // SQLite leaves foreign keys off for each new connection, so without this the ON DELETE
    // CASCADE clauses in the schema would not remove dependent rows.
    exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    // With WAL this stays consistent after a crash and syncs at checkpoints
    // instead of on every commit.
    exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    // A statement that meets a lock waits up to 5000 ms before failing, and exec() then throws.
    exec(QStringLiteral("PRAGMA busy_timeout = 5000"));
    migrate();
}

Database::~Database()
{
    m_db.close();
    // The handle is emptied before removeDatabase so that no QSqlDatabase still refers to the
    // connection when its name is dropped.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

void Database::migrate()
{
    // One transaction covers every statement; if any of them throws, tx's destructor rolls all of
    // them back.
    Transaction tx(*this);
    // IF NOT EXISTS leaves existing tables untouched, so this is repeatable on every open but adds
    // no columns to older tables.
    for (const char *statement : kSchema)
        exec(QString::fromUtf8(statement));
    // Data folders made before videos had durations.
    bool hasDuration = false;
    // Column 1 of each table_info row is the column name.
    QSqlQuery columns = exec(QStringLiteral("PRAGMA table_info(attachments)"));
    while (columns.next())
        hasDuration = hasDuration || columns.value(1).toString() == QLatin1String("duration_ms");
    // Adding the column again would fail and throw, so the ALTER runs only when the scan did not
    // find it.
    if (!hasDuration)
        exec(QStringLiteral("ALTER TABLE attachments ADD COLUMN duration_ms INTEGER"));
    tx.commit();
}

QSqlQuery Database::exec(const QString &sql, std::initializer_list<QVariant> binds)
{
    return exec(sql, QVariantList(binds));
}

QSqlQuery Database::exec(const QString &sql, const QVariantList &binds)
{
    QSqlQuery q(m_db);
    if (!q.prepare(sql))
        throw DatabaseError("sql prepare failed: " + q.lastError().text().toStdString());
    // Values fill the ? placeholders in order, so binds must match their count and order.
    for (const QVariant &b : binds)
        q.addBindValue(b);
    if (!q.exec())
        throw DatabaseError("sql failed: " + q.lastError().text().toStdString());
    return q;
}

QVariant Database::scalar(const QString &sql, std::initializer_list<QVariant> binds)
{
    QSqlQuery q = exec(sql, binds);
    // A COUNT query yields its number; a lookup that matches nothing yields an invalid QVariant
    // whose isValid() is false.
    return q.next() ? q.value(0) : QVariant();
}

void Database::begin()
{
    // Throwing here makes Transaction's constructor throw as well, so its destructor never rolls
    // back a transaction that never began.
    if (!m_db.transaction())
        throw DatabaseError("cannot begin a transaction: " + m_db.lastError().text().toStdString());
}

void Database::commit()
{
    // A failed commit throws before Transaction sets its done flag, so Transaction's destructor
    // still rolls back.
    if (!m_db.commit())
        throw DatabaseError("cannot commit: " + m_db.lastError().text().toStdString());
}

void Database::rollback()
{
    // The result is ignored and nothing is thrown, because this runs from ~Transaction, possibly
    // during stack unwinding, where a throw would end the program.
    m_db.rollback();
}

} // namespace devserver
