/*
 * Keeps uploaded bytes as files in the configured uploads folder under random 32-hex-digit names,
 * and reads or deletes them by those names. It also lists the stored names attached within a
 * community, a channel or one message, so callers can delete the files once the rows are gone.
 * Every path built from a caller's name first passes isStoredName, so only a plain lower-case hex
 * name is ever joined to the folder path. displayName turns a client-supplied name into text for
 * display only.
 */
#include "uploads/upload_store.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlQuery>
#include <QUuid>
#include <stdexcept>

namespace devserver::uploads {

namespace {

// Stored names are always 32 hex digits; anything else is refused before touching the disk.
bool isStoredName(const QString &name)
{
    static const QRegularExpression rule(QStringLiteral("^[0-9a-f]{32}$"));
    return rule.match(name).hasMatch();
}

// Takes the query by value and drains it, keeping the first column of each row; a query with no
// rows gives an empty list.
QStringList collect(QSqlQuery q)
{
    QStringList names;
    while (q.next())
        names.append(q.value(0).toString());
    return names;
}

} // namespace

QString storeBytes(const ServerConfig &config, const QByteArray &data)
{
    if (!QDir().mkpath(config.uploadsDir()))
        throw std::runtime_error("cannot create the uploads folder");
    // Id128 gives the UUID as 32 lower-case hex digits without braces or dashes, exactly the form
    // isStoredName accepts, so readBytes and removeFiles can later use the name.
    const QString name = QUuid::createUuid().toString(QUuid::Id128);
    QSaveFile file(config.uploadsDir() + QLatin1Char('/') + name);
    // QSaveFile only puts the file under its final name on commit, so a failed open, a short write
    // or a failed commit leaves no partial file behind.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw std::runtime_error("cannot write an upload");
    return name;
}

QByteArray readBytes(const ServerConfig &config, const QString &storedName, bool *ok)
{
    *ok = false;
    // ok starts false so every early return reports failure; it lets callers tell a missing file
    // from an empty one, since both give an empty array.
    if (!isStoredName(storedName))
        return {};
    QFile file(config.uploadsDir() + QLatin1Char('/') + storedName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    *ok = true;
    return file.readAll();
}

void removeFiles(const ServerConfig &config, const QStringList &storedNames)
{
    // Names that fail the pattern are skipped silently, and the result of remove is ignored, so an
    // already-missing file is not an error.
    for (const QString &name : storedNames) {
        if (isStoredName(name))
            QFile::remove(config.uploadsDir() + QLatin1Char('/') + name);
    }
}

QStringList storedNamesInCommunity(Database &db, const QString &communityId)
{
    return collect(db.exec(QStringLiteral("SELECT a.stored_name FROM attachments a JOIN messages m "
                                          "ON m.id = a.message_id JOIN channels c ON c.id = "
                                          "m.channel_id WHERE c.community_id = ?"),
                           {communityId}));
}

QStringList storedNamesInChannel(Database &db, const QString &channelId)
{
    return collect(db.exec(QStringLiteral("SELECT a.stored_name FROM attachments a JOIN messages m "
                                          "ON m.id = a.message_id WHERE m.channel_id = ?"),
                           {channelId}));
}

QStringList storedNamesOfMessage(Database &db, const QString &messageId)
{
    return collect(
        db.exec(QStringLiteral("SELECT stored_name FROM attachments WHERE message_id = ?"), {messageId}));
}

QString displayName(const QString &clientName)
{
    QString name = clientName;
    // Example: "C:\docs\a<TAB>b.txt" becomes "C:/docs/a<TAB>b.txt", then its last section
    // "a<TAB>b.txt", then "ab.txt" once the tab, a control character, is dropped.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    QString clean;
    for (const QChar c : name) {
        if (c.category() != QChar::Other_Control)
            clean.append(c);
    }
    // Trimming happens before the cut to 255, so trailing spaces never use up the length; blank,
    // "." and ".." names fall back to "file".
    clean = clean.trimmed().left(255);
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QStringLiteral("file");
    return clean;
}

} // namespace devserver::uploads
