/*
 * Registers accounts by invite, logs in, refreshes and ends sessions, and reports the signed-in
 * user. registerUser checks every field first, then inside one transaction looks up the invite,
 * creates the user, counts the invite's use, adds the membership and starts a session. It
 * announces the new member to the community only after the commit. Session work itself is handed
 * to s.sessions.
 */
#include "auth/crypto.h"
#include "core/clock.h"
#include "http/json_body.h"
#include "routes/entities.h"
#include "routes/routes.h"

#include <QRegularExpression>
#include <QSqlQuery>

namespace devserver {

namespace {

QString usernameProblem(const QString &username)
{
    // The pattern is anchored at both ends, so "Ab_c" (uppercase) and "ab" (too short) fail while
    // "ab_c" passes.
    static const QRegularExpression rule(QStringLiteral("^[a-z0-9_-]{3,32}$"));
    if (!rule.match(username).hasMatch())
        return QStringLiteral("Use 3 to 32 lowercase letters, digits, _ or -.");
    return {};
}

struct InviteUse {
    QString inviteId;
    QString communityId;
};

// The invite a code names, when it can still be used; else the field problem.
std::optional<InviteUse> findUsableInvite(Database &db, const QString &code, QString &problem)
{
    // The code is normalised and hashed before the lookup, so invites are matched by code_hash
    // alone.
    QSqlQuery q = db.exec(QStringLiteral("SELECT id, community_id, expires_ms, max_uses, uses, "
                                         "consumed_ms FROM invites WHERE code_hash = ?"),
                          {crypto::sha256(crypto::normaliseInviteCode(code).toUtf8())});
    // An unknown code, one already marked consumed, and one whose uses have reached max_uses share
    // one message; for example max_uses 5 with uses 5 is rejected here. Expiry is checked
    // afterwards so the client can tell it apart.
    if (!q.next() || !q.value(5).isNull() || q.value(4).toInt() >= q.value(3).toInt()) {
        problem = QStringLiteral("This invite code is not valid.");
        return std::nullopt;
    }
    // An invite whose expiry equals the current millisecond already counts as expired.
    if (q.value(2).toLongLong() <= clock::nowMs()) {
        problem = QStringLiteral("This invite code has expired.");
        return std::nullopt;
    }
    return InviteUse{q.value(0).toString(), q.value(1).toString()};
}

Response registerUser(Services &s, const Request &req)
{
    JsonBody body(req.body);
    const QString code = body.string(QStringLiteral("invite_code")).trimmed();
    const QString username = body.string(QStringLiteral("username")).trimmed();
    QString displayName = body.optString(QStringLiteral("display_name")).value_or(QString()).trimmed();
    const QString password = body.string(QStringLiteral("password"));
    body.finish();

    if (displayName.isEmpty())
        displayName = username;
    // Problems are gathered across all fields before anything is thrown, so one response lists
    // every field at fault; the taken-username lookup only runs once the format is valid.
    QList<FieldProblem> problems;
    if (const QString p = usernameProblem(username); !p.isEmpty())
        problems.append({QStringLiteral("username"), p});
    else if (s.db.scalar(QStringLiteral("SELECT 1 FROM users WHERE username = ?"), {username}).isValid())
        problems.append({QStringLiteral("username"), QStringLiteral("This username is taken.")});
    if (const QString p = checkText(displayName, 1, 64); !p.isEmpty())
        problems.append({QStringLiteral("display_name"), p});
    if (password.size() < 12)
        problems.append({QStringLiteral("password"), QStringLiteral("Use at least 12 characters.")});
    else if (password.size() > 1024)
        problems.append({QStringLiteral("password"), QStringLiteral("Use at most 1024 characters.")});

    // The transaction opens before the invite lookup so that reading the invite, incrementing its
    // uses and inserting the user and membership commit together; a throw below happens before the
    // commit.
    Transaction tx(s.db);
    QString inviteProblem;
    const auto invite = code.isEmpty() ? std::nullopt : findUsableInvite(s.db, code, inviteProblem);
    if (code.isEmpty())
        problems.append({QStringLiteral("invite_code"), QStringLiteral("An invite code is required.")});
    else if (!invite)
        problems.append({QStringLiteral("invite_code"), inviteProblem});
    if (!problems.isEmpty())
        throw HttpError::invalid(problems);

    const QString userId = s.sessions.createUser(username, displayName, password, false);
    const qint64 now = clock::nowMs();
    // Each registration adds one use and marks the invite consumed once the count reaches
    // max_uses: with max_uses 3 and uses 2, uses becomes 3 and consumed_ms is set to now, so the
    // next lookup rejects it.
    s.db.exec(QStringLiteral("UPDATE invites SET uses = uses + 1, consumed_ms = CASE WHEN uses + 1 "
                             ">= max_uses THEN ? ELSE NULL END WHERE id = ?"),
              {now, invite->inviteId});
    s.db.exec(QStringLiteral("INSERT INTO members (community_id, user_id, role, joined_ms) "
                             "VALUES (?, ?, 'member', ?)"),
              {invite->communityId, userId, now});
    const QJsonObject result = s.sessions.startSession(userId);
    tx.commit();
    // The member_joined event goes out after the commit, so listeners never hear of a membership
    // that was not stored.
    s.hub.toCommunity(invite->communityId, events::kMemberJoined,
                      entities::member(s.db, s.hub, invite->communityId, userId));
    return Response::json(result, 201);
}

} // namespace

void addAuthRoutes(Router &router, Services &s)
{
    router.add(Method::Post, QStringLiteral("/auth/login"), Access::Public, [&s](Request &req) {
        JsonBody body(req.body);
        // Only the username is trimmed; the password is passed on exactly as sent, as registration
        // also does.
        const QString username = body.string(QStringLiteral("username")).trimmed();
        const QString password = body.string(QStringLiteral("password"));
        body.finish();
        return Response::json(s.sessions.login(username, password));
    });

    router.add(Method::Post, QStringLiteral("/auth/register"), Access::Public,
               [&s](Request &req) { return registerUser(s, req); });

    // These routes are public: the session they act on is named by the refresh_token in the body
    // and handed to s.sessions.
    router.add(Method::Post, QStringLiteral("/auth/refresh"), Access::Public, [&s](Request &req) {
        JsonBody body(req.body);
        const QString token = body.string(QStringLiteral("refresh_token"));
        body.finish();
        return Response::json(s.sessions.refresh(token.toUtf8()));
    });

    router.add(Method::Post, QStringLiteral("/auth/logout"), Access::Public, [&s](Request &req) {
        JsonBody body(req.body);
        const QString token = body.string(QStringLiteral("refresh_token"));
        body.finish();
        s.sessions.logout(token.toUtf8());
        return Response::noContent();
    });

    router.add(Method::Get, QStringLiteral("/me"), Access::SignedIn,
               [&s](Request &req) { return Response::json(s.sessions.userJson(req.me().userId)); });
}

} // namespace devserver
