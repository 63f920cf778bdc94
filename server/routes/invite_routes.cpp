/*
 * Lets community admins list, create and delete invite codes. createInviteRow stores only a
 * SHA-256 hash of a freshly generated code, so the plain code appears once, in the create route's
 * 201 response, and never in listings. Every route first passes requireInviteManager, which
 * requires the caller to be a member ranked admin or above in the community named in the path.
 * Invite rows are read with one shared column list and turned into JSON by inviteJson, which
 * derives the remaining uses from max_uses and uses.
 */
#include "auth/crypto.h"
#include "core/clock.h"
#include "http/json_body.h"
#include "routes/access.h"
#include "routes/routes.h"

#include <QSqlQuery>
#include <QUuid>

namespace devserver {

namespace {

// Upper bounds enforced by the create route: at most 100 uses and 720 hours, which is thirty days.
constexpr int kMaxInviteUses = 100;
constexpr int kMaxInviteHours = 24 * 30;

QJsonValue timeOrNull(const QVariant &ms)
{
    return ms.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(clock::iso(ms.toLongLong()));
}

// Expects columns in kInviteColumns order. uses_remaining is clamped at zero, so max_uses 5 with
// uses 7 reads 0 instead of -2.
QJsonObject inviteJson(const QSqlQuery &q)
{
    const int maxUses = q.value(5).toInt();
    return QJsonObject{{QStringLiteral("id"), q.value(0).toString()},
                       {QStringLiteral("community_id"), q.value(1).toString()},
                       {QStringLiteral("created_at"), clock::iso(q.value(2).toLongLong())},
                       {QStringLiteral("expires_at"), clock::iso(q.value(3).toLongLong())},
                       {QStringLiteral("consumed_at"), timeOrNull(q.value(4))},
                       {QStringLiteral("max_uses"), maxUses},
                       {QStringLiteral("uses_remaining"), std::max(0, maxUses - q.value(6).toInt())}};
}

const QString kInviteColumns = QStringLiteral(
    "SELECT id, community_id, created_ms, expires_ms, consumed_ms, max_uses, uses FROM invites ");

// Membership is checked before rank, so a non-member gets requireMember's error rather than the
// admin message.
access::Membership requireInviteManager(Services &s, const Request &req)
{
    const auto m = access::requireMember(s.db, req.param(QStringLiteral("communityId")), req.me().userId);
    access::requireRank(m, access::Admin, QStringLiteral("Only admins can manage invite codes."));
    return m;
}

} // namespace

// Expiry is now plus the hours converted to milliseconds in 64-bit arithmetic; for example, 168
// hours adds 604,800,000 ms. Both numbers are stored as given, so the caller must range-check them
// first. Uses and consumed_ms are not set here.
NewInvite createInviteRow(Database &db, const QString &communityId, const QString &createdBy,
                          int expiresInHours, int maxUses)
{
    const qint64 now = clock::nowMs();
    NewInvite invite{QUuid::createUuid().toString(QUuid::WithoutBraces), crypto::newInviteCode()};
    db.exec(QStringLiteral("INSERT INTO invites (id, community_id, code_hash, created_by, created_ms, "
                           "expires_ms, max_uses) VALUES (?, ?, ?, ?, ?, ?, ?)"),
            {invite.id, communityId, crypto::sha256(invite.code.toUtf8()), createdBy, now,
             now + qint64(expiresInHours) * 3600 * 1000, maxUses});
    return invite;
}

void addInviteRoutes(Router &router, Services &s)
{
    router.add(Method::Get, QStringLiteral("/communities/{communityId}/invites"), Access::SignedIn,
               [&s](Request &req) {
                   const auto m = requireInviteManager(s, req);
                   QSqlQuery q = s.db.exec(kInviteColumns + QStringLiteral("WHERE community_id = ? "
                                                                           "ORDER BY created_ms DESC, id"),
                                           {m.communityId});
                   QJsonArray list;
                   while (q.next())
                       list.append(inviteJson(q));
                   return Response::json(QJsonObject{{QStringLiteral("invites"), list}});
               });

    router.add(Method::Post, QStringLiteral("/communities/{communityId}/invites"), Access::SignedIn,
               [&s](Request &req) {
                   const auto m = requireInviteManager(s, req);
                   JsonBody body(req.body, true);
                   // The defaults are one week (168 hours) and a single use.
                   const qint64 hours = body.optInteger(QStringLiteral("expires_in_hours")).value_or(168);
                   const qint64 maxUses = body.optInteger(QStringLiteral("max_uses")).value_or(1);
                   body.finish();
                   // Both fields are checked before anything fails, so a body with two bad values
                   // reports both problems in one response.
                   QList<FieldProblem> problems;
                   if (hours < 1 || hours > kMaxInviteHours)
                       problems.append({QStringLiteral("expires_in_hours"),
                                        QStringLiteral("Must be from 1 to %1.").arg(kMaxInviteHours)});
                   if (maxUses < 1 || maxUses > kMaxInviteUses)
                       problems.append({QStringLiteral("max_uses"),
                                        QStringLiteral("Must be from 1 to %1.").arg(kMaxInviteUses)});
                   if (!problems.isEmpty())
                       throw HttpError::badRequest(QStringLiteral("The invite settings are not valid."),
                                                   problems);
                   // After the checks above, both values fit in an int, so the casts leave them
                   // unchanged.
                   const NewInvite invite =
                       createInviteRow(s.db, m.communityId, req.me().userId, int(hours), int(maxUses));
                   // The row is read back so the response has the same shape as a listing entry,
                   // with the plain code added only here.
                   QSqlQuery q = s.db.exec(kInviteColumns + QStringLiteral("WHERE id = ?"), {invite.id});
                   q.next();
                   QJsonObject json = inviteJson(q);
                   json.insert(QStringLiteral("code"), invite.code);
                   return Response::json(json, 201);
               });

    router.add(Method::Delete, QStringLiteral("/communities/{communityId}/invites/{inviteId}"),
               Access::SignedIn, [&s](Request &req) {
                   const auto m = requireInviteManager(s, req);
                   // Also matching on community_id means an invite id from another community
                   // deletes nothing and reports not found.
                   const QSqlQuery q =
                       s.db.exec(QStringLiteral("DELETE FROM invites WHERE id = ? AND community_id = ?"),
                                 {req.param(QStringLiteral("inviteId")), m.communityId});
                   if (q.numRowsAffected() < 1)
                       throw HttpError::notFound(QStringLiteral("The invite"));
                   return Response::noContent();
               });
}

} // namespace devserver
