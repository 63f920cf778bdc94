#pragma once

// SQLite through QtSql. Every statement goes through exec() with bound
// parameters; nothing from outside is ever spliced into SQL text.

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <initializer_list>
#include <stdexcept>

namespace devserver {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Database {
public:
    // Opens (creating when needed) the database file and brings its schema up to date.
    explicit Database(const QString &filePath);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    QSqlQuery exec(const QString &sql, std::initializer_list<QVariant> binds = {});
    QSqlQuery exec(const QString &sql, const QVariantList &binds);
    // First column of the first row, or an invalid QVariant when there is no row.
    QVariant scalar(const QString &sql, std::initializer_list<QVariant> binds = {});

    void begin();
    void commit();
    void rollback();

private:
    void migrate();

    QString m_connection;
    QSqlDatabase m_db;
};

// SQLite stores a null QString as NULL; text columns want '' instead.
inline QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

// Rolls back unless commit() was called; handlers throw freely inside one.
class Transaction {
public:
    explicit Transaction(Database &db) : m_db(db) { m_db.begin(); }
    ~Transaction()
    {
        if (!m_done)
            m_db.rollback();
    }
    void commit()
    {
        m_db.commit();
        m_done = true;
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

private:
    Database &m_db;
    bool m_done = false;
};

} // namespace devserver
