#pragma once

// Uploaded files live under <data>/uploads with names the server makes up;
// the client's file name is only ever kept as text in the database.

#include "core/config.h"
#include "store/database.h"

#include <QStringList>

namespace devserver::uploads {

// Writes the bytes to a fresh file and returns its stored name.
QString storeBytes(const ServerConfig &config, const QByteArray &data);
QByteArray readBytes(const ServerConfig &config, const QString &storedName, bool *ok);
void removeFiles(const ServerConfig &config, const QStringList &storedNames);

// Files attached in a community, a channel or one message, to remove after their rows are gone.
QStringList storedNamesInCommunity(Database &db, const QString &communityId);
QStringList storedNamesInChannel(Database &db, const QString &channelId);
QStringList storedNamesOfMessage(Database &db, const QString &messageId);

// A file name fit to show: its last path piece, no control characters, at most 255 characters.
QString displayName(const QString &clientName);

} // namespace devserver::uploads
