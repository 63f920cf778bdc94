#pragma once

// The JSON of each entity as clients receive it, read from the store.

#include "realtime/event_hub.h"
#include "store/database.h"

#include <QJsonArray>
#include <QJsonObject>

namespace devserver::entities {

QJsonObject community(Database &db, const QString &communityId);
QJsonObject channel(Database &db, const QString &channelId);
// `online` is whether the user has a realtime socket open.
QJsonObject member(Database &db, const EventHub &presence, const QString &communityId, const QString &userId);
QJsonObject message(Database &db, const QString &messageId);
QJsonArray attachmentsOf(Database &db, const QString &messageId);
QJsonObject attachment(Database &db, const QString &attachmentId);
// An invitation to a community as its invitee sees it.
QJsonObject invitation(Database &db, const QString &invitationId);

// The path clients fetch an upload from (also served under /api/v1).
QString uploadUrl(const QString &attachmentId);

} // namespace devserver::entities
