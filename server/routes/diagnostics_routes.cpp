#include "core/clock.h"
#include "http/json_body.h"
#include "routes/routes.h"

#include <QJsonDocument>
#include <QSqlQuery>

namespace devserver {

namespace {

constexpr int kMaxEntries = 1000;
constexpr qint64 kDiagnosticsBodyLimit = 4 * 1024 * 1024;

QString checkedId(JsonBody &body, const QString &key, bool required, QList<FieldProblem> &problems)
{
    const QString value = required ? body.string(key) : body.optString(key).value_or(QString());
    if (value.size() > 100)
        problems.append({key, QStringLiteral("Must be at most 100 characters.")});
    else if (required && value.isEmpty())
        problems.append({key, QStringLiteral("Must not be empty.")});
    return value;
}

QVariant checkedTime(JsonBody &body, const QString &key, QList<FieldProblem> &problems)
{
    const auto text = body.optString(key);
    if (!text)
        return QVariant();
    const auto ms = clock::parseIso(*text);
    if (!ms) {
        problems.append({key, QStringLiteral("Must be an ISO 8601 date and time.")});
        return QVariant();
    }
    return *ms;
}

void throwIfProblems(const QList<FieldProblem> &problems)
{
    if (!problems.isEmpty())
        throw HttpError::badRequest(QStringLiteral("The diagnostics are not valid."), problems);
}

Response startCall(Services &s, const Request &req)
{
    JsonBody body(req.body);
    QList<FieldProblem> problems;
    const QString callId = checkedId(body, QStringLiteral("call_id"), true, problems);
    const QString channelId = checkedId(body, QStringLiteral("channel_id"), false, problems);
    const QVariant started = checkedTime(body, QStringLiteral("started_at"), problems);
    const QString version = body.optString(QStringLiteral("client_version")).value_or(QString()).left(200);
    const QString platform = body.optString(QStringLiteral("client_platform")).value_or(QString()).left(200);
    body.finish();
    throwIfProblems(problems);
    s.db.exec(QStringLiteral("INSERT INTO call_sessions (call_id, user_id, channel_id, started_ms, "
                             "client_version, client_platform, received_ms) VALUES (?, ?, ?, ?, ?, ?, ?) "
                             "ON CONFLICT (call_id, user_id) DO UPDATE SET channel_id = excluded.channel_id, "
                             "started_ms = excluded.started_ms, client_version = excluded.client_version, "
                             "client_platform = excluded.client_platform"),
              {callId, req.me().userId, channelId, started, version, platform, clock::nowMs()});
    return Response::json(QJsonObject{{QStringLiteral("call_id"), callId}}, 201);
}

// Judges a call by the share of its samples with heavy loss or long round trips.
QJsonObject verdictFor(Services &s, const QString &callId, const QString &userId)
{
    QSqlQuery q = s.db.exec(QStringLiteral("SELECT kind, payload FROM diagnostics WHERE call_id = ? "
                                           "AND user_id = ?"),
                            {callId, userId});
    int samples = 0, lossy = 0, slow = 0, failures = 0;
    while (q.next()) {
        const QJsonObject o = QJsonDocument::fromJson(q.value(1).toByteArray()).object();
        if (q.value(0).toString() == QLatin1String("event")) {
            if (o.value(QStringLiteral("severity")).toString() == QLatin1String("error"))
                ++failures;
            continue;
        }
        ++samples;
        const double received = o.value(QStringLiteral("packets_received")).toDouble();
        const double lost = o.value(QStringLiteral("packets_lost_inbound")).toDouble();
        if (received + lost > 0 && lost * 100.0 / (received + lost) >= 5.0)
            ++lossy;
        if (o.value(QStringLiteral("rtt_ms")).toDouble() >= 300.0)
            ++slow;
    }
    QJsonArray causes;
    if (lossy > 0)
        causes.append(QStringLiteral("packet loss"));
    if (slow > 0)
        causes.append(QStringLiteral("high latency"));
    if (failures > 0)
        causes.append(QStringLiteral("connection failures"));
    if (samples == 0)
        return QJsonObject{
            {QStringLiteral("rating"), QStringLiteral("unknown")},
            {QStringLiteral("summary"), QStringLiteral("No measurements arrived for this call.")},
            {QStringLiteral("causes"), causes}};
    const double badShare = double(std::max(lossy, slow)) / samples;
    const QString rating = (badShare >= 0.3 || failures > 0) ? QStringLiteral("poor")
                           : badShare > 0                    ? QStringLiteral("fair")
                                                             : QStringLiteral("good");
    const QString summary = rating == QLatin1String("good")
                                ? QStringLiteral("The connection held up well.")
                                : QStringLiteral("The connection struggled during %1 of %2 measurements.")
                                      .arg(std::max(lossy, slow))
                                      .arg(samples);
    return QJsonObject{{QStringLiteral("rating"), rating},
                       {QStringLiteral("summary"), summary},
                       {QStringLiteral("causes"), causes}};
}

Response endCall(Services &s, const Request &req)
{
    const QString callId = req.param(QStringLiteral("callId"));
    JsonBody body(req.body, true);
    QList<FieldProblem> problems;
    QVariant ended = checkedTime(body, QStringLiteral("ended_at"), problems);
    body.finish();
    throwIfProblems(problems);
    if (!ended.isValid())
        ended = clock::nowMs();
    const QSqlQuery q = s.db.exec(QStringLiteral("UPDATE call_sessions SET ended_ms = ? WHERE call_id = ? "
                                                 "AND user_id = ?"),
                                  {ended, callId, req.me().userId});
    if (q.numRowsAffected() < 1)
        throw HttpError::notFound(QStringLiteral("The call"));
    return Response::json(QJsonObject{{QStringLiteral("verdict"), verdictFor(s, callId, req.me().userId)}});
}

Response ingest(Services &s, const Request &req)
{
    JsonBody body(req.body);
    QList<FieldProblem> problems;
    const QString callId = checkedId(body, QStringLiteral("call_id"), false, problems);
    const QJsonArray samples = body.optArray(QStringLiteral("samples")).value_or(QJsonArray());
    const QJsonArray events = body.optArray(QStringLiteral("events")).value_or(QJsonArray());
    body.finish();
    const std::pair<QString, const QJsonArray *> lists[] = {{QStringLiteral("samples"), &samples},
                                                            {QStringLiteral("events"), &events}};
    for (const auto &[key, list] : lists) {
        if (list->size() > kMaxEntries)
            problems.append({key, QStringLiteral("At most %1 entries per upload.").arg(kMaxEntries)});
        for (const auto &v : *list) {
            if (!v.isObject()) {
                problems.append({key, QStringLiteral("Every entry must be an object.")});
                break;
            }
        }
    }
    throwIfProblems(problems);
    const qint64 now = clock::nowMs();
    Transaction tx(s.db);
    for (const auto &[key, list] : lists) {
        const QString kind =
            key == QLatin1String("samples") ? QStringLiteral("sample") : QStringLiteral("event");
        for (const auto &v : *list) {
            // An entry names its own call when the upload does not.
            QString entryCall = callId;
            if (entryCall.isEmpty())
                entryCall = v.toObject().value(QStringLiteral("call_id")).toString().left(100);
            s.db.exec(QStringLiteral("INSERT INTO diagnostics (user_id, call_id, kind, payload, "
                                     "received_ms) VALUES (?, ?, ?, ?, ?)"),
                      {req.me().userId, entryCall.isEmpty() ? QVariant() : QVariant(entryCall), kind,
                       QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)), now});
        }
    }
    tx.commit();
    return Response::json(
        QJsonObject{{QStringLiteral("samples"), samples.size()}, {QStringLiteral("events"), events.size()}},
        202);
}

} // namespace

void addDiagnosticsRoutes(Router &router, Services &s)
{
    router.add(Method::Post, QStringLiteral("/diagnostics/calls"), Access::SignedIn,
               [&s](Request &req) { return startCall(s, req); });
    router.add(Method::Post, QStringLiteral("/diagnostics/calls/{callId}/end"), Access::SignedIn,
               [&s](Request &req) { return endCall(s, req); });
    router.add(
        Method::Post, QStringLiteral("/diagnostics/ingest"), Access::SignedIn,
        [&s](Request &req) { return ingest(s, req); }, kDiagnosticsBodyLimit);
    // Lets an operator (and the tests) read back what a user uploaded.
    router.add(Method::Get, QStringLiteral("/diagnostics/calls/{callId}"), Access::SignedIn,
               [&s](Request &req) {
                   const QString callId = req.param(QStringLiteral("callId"));
                   QSqlQuery q = s.db.exec(QStringLiteral("SELECT kind, payload FROM diagnostics WHERE "
                                                          "call_id = ? AND user_id = ? ORDER BY id"),
                                           {callId, req.me().userId});
                   QJsonArray samples, events;
                   while (q.next()) {
                       const QJsonObject o = QJsonDocument::fromJson(q.value(1).toByteArray()).object();
                       (q.value(0).toString() == QLatin1String("sample") ? samples : events).append(o);
                   }
                   return Response::json(QJsonObject{{QStringLiteral("call_id"), callId},
                                                     {QStringLiteral("samples"), samples},
                                                     {QStringLiteral("events"), events}});
               });
}

} // namespace devserver
