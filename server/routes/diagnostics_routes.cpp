/*
 * Collects call-quality data from clients and judges each call. A client registers a call with
 * startCall, uploads measurement windows ("samples") and events through ingest, and closes it with
 * endCall, which stamps the end time and returns a verdict that verdictFor computes from
 * everything stored for that call. readBack returns the stored rows and the registered session.
 * Every query here also filters by the signed-in user's id, so calls are kept per user.
 */
#include "core/clock.h"
#include "http/json_body.h"
#include "routes/routes.h"

#include <QJsonDocument>
#include <QSqlQuery>

namespace devserver {

namespace {

// Caps each of the samples and events lists in one upload; the 4 MiB body limit is passed to the
// router only for the ingest route.
constexpr int kMaxEntries = 1000;
constexpr qint64 kDiagnosticsBodyLimit = 4 * 1024 * 1024;

// A value over 100 characters is a problem whether required or not; an empty value is a problem
// only when required, so an absent optional id comes back as an empty string.
QString checkedId(JsonBody &body, const QString &key, bool required, QList<FieldProblem> &problems)
{
    const QString value = required ? body.string(key) : body.optString(key).value_or(QString());
    if (value.size() > 100)
        problems.append({key, QStringLiteral("Must be at most 100 characters.")});
    else if (required && value.isEmpty())
        problems.append({key, QStringLiteral("Must not be empty.")});
    return value;
}

// An absent field yields an invalid QVariant with no problem; a present one that clock::parseIso
// rejects adds a problem; otherwise the parsed milliseconds are returned.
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

// Problems here go out through HttpError::badRequest with a general message beside the field list,
// not HttpError::invalid as in the community routes.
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
    // Client version and platform are optional and cut to 200 characters rather than rejected.
    const QString version = body.optString(QStringLiteral("client_version")).value_or(QString()).left(200);
    const QString platform = body.optString(QStringLiteral("client_platform")).value_or(QString()).left(200);
    body.finish();
    throwIfProblems(problems);
    // Registering the same call id again for the same user updates the session in place;
    // received_ms is left out of the update, so it keeps the time of the first registration. Both
    // cases answer 201.
    s.db.exec(QStringLiteral("INSERT INTO call_sessions (call_id, user_id, channel_id, started_ms, "
                             "client_version, client_platform, received_ms) VALUES (?, ?, ?, ?, ?, ?, ?) "
                             "ON CONFLICT (call_id, user_id) DO UPDATE SET channel_id = excluded.channel_id, "
                             "started_ms = excluded.started_ms, client_version = excluded.client_version, "
                             "client_platform = excluded.client_platform"),
              {callId, req.me().userId, channelId, started, version, platform, clock::nowMs()});
    return Response::json(QJsonObject{{QStringLiteral("call_id"), callId}}, 201);
}

// A window counts as struggling the way the client counts it as degraded:
// at least 5 % of at least 50 packets lost (either way: sent and reported lost
// by the far end, or expected and missing here), a round trip of 300 ms or
// more, or a send rate held down by the bandwidth. Fewer packets say nothing
// about loss, and a negative count (late packets counted again) is no loss.
struct WindowTrouble {
    bool lossy = false;
    bool slow = false;
    bool starved = false;
    bool any() const { return lossy || slow || starved; }
};

bool lossOver(double lost, double expected)
{
    // Loss needs at least 50 expected packets and a count between 0 and the expected total: 3 lost
    // of 60 is 5 % and counts, 2 of 60 does not, 10 of 40 never counts, and -2 of 100 is no loss.
    return expected >= 50.0 && lost >= 0.0 && lost <= expected && lost * 100.0 / expected >= 5.0;
}

WindowTrouble troubleOf(const QJsonObject &sample)
{
    const auto number = [&sample](const char *key) { return sample.value(QLatin1String(key)).toDouble(); };
    WindowTrouble t;
    // Missing counters read as 0, so a sample without packet fields cannot be lossy. Inbound loss
    // uses received plus lost as the expected total: 95 received and 5 lost gives 5 of 100, which
    // counts.
    const double received = number("packets_received");
    const double lostInbound = number("packets_lost_inbound");
    t.lossy = lossOver(number("packets_lost_outbound"), number("packets_sent"))
              || lossOver(lostInbound, received + lostInbound);
    // The round trip only counts when rtt_ms is a number; a missing or non-numeric value never
    // makes a window slow.
    const QJsonValue rtt = sample.value(QStringLiteral("rtt_ms"));
    t.slow = rtt.isDouble() && rtt.toDouble() >= 300.0;
    t.starved =
        sample.value(QStringLiteral("quality_limitation_reason")).toString() == QLatin1String("bandwidth");
    return t;
}

// A room that was ended by someone (a moderator removed the user, the room
// was deleted, the user joined from another device) says nothing about the
// connection.
bool endedOnPurpose(const QJsonObject &detail)
{
    // Reasons are compared exactly, and a detail without a reason is not deliberate.
    static const QStringList deliberate{QStringLiteral("participantRemoved"), QStringLiteral("roomDeleted"),
                                        QStringLiteral("duplicateIdentity")};
    return deliberate.contains(detail.value(QStringLiteral("reason")).toString());
}

// Judges a call by the share of its windows that struggled, and by a room
// that failed under it (a call that ended for another reason than leaving).
QJsonObject verdictFor(Services &s, const QString &callId, const QString &userId)
{
    QSqlQuery q = s.db.exec(QStringLiteral("SELECT kind, payload FROM diagnostics WHERE call_id = ? "
                                           "AND user_id = ?"),
                            {callId, userId});
    int samples = 0, struggling = 0, lossy = 0, slow = 0, starved = 0, failures = 0;
    // Rows of kind "event" only feed the failure count; every other row counts as one measured
    // window.
    while (q.next()) {
        const QJsonObject o = QJsonDocument::fromJson(q.value(1).toByteArray()).object();
        if (q.value(0).toString() == QLatin1String("event")) {
            // Only an ice_failed event at severity "error" whose detail gives no deliberate reason
            // counts as a failure.
            if (o.value(QStringLiteral("kind")).toString() == QLatin1String("ice_failed")
                && o.value(QStringLiteral("severity")).toString() == QLatin1String("error")
                && !endedOnPurpose(o.value(QStringLiteral("detail")).toObject()))
                ++failures;
            continue;
        }
        ++samples;
        const WindowTrouble t = troubleOf(o);
        lossy += t.lossy;
        slow += t.slow;
        starved += t.starved;
        // A window with several problems adds to each cause but counts once as struggling.
        struggling += t.any();
    }
    QJsonArray causes;
    if (lossy > 0)
        causes.append(QStringLiteral("packet loss"));
    if (slow > 0)
        causes.append(QStringLiteral("high latency"));
    if (starved > 0)
        causes.append(QStringLiteral("limited bandwidth"));
    if (failures > 0)
        causes.append(QStringLiteral("connection failures"));
    // With neither windows nor failures there is nothing to judge, so the rating is "unknown" and
    // causes is empty.
    if (samples == 0 && failures == 0)
        return QJsonObject{
            {QStringLiteral("rating"), QStringLiteral("unknown")},
            {QStringLiteral("summary"), QStringLiteral("No measurements arrived for this call.")},
            {QStringLiteral("causes"), causes}};
    // Example: 3 struggling of 10 windows is 0.3 and rates poor, 2 of 10 rates fair, 0 of 10 rates
    // good; any failure rates poor regardless, and with failures but no windows the share is taken
    // as 0.
    const double badShare = samples > 0 ? double(struggling) / samples : 0.0;
    const QString rating = (badShare >= 0.3 || failures > 0) ? QStringLiteral("poor")
                           : badShare > 0                    ? QStringLiteral("fair")
                                                             : QStringLiteral("good");
    QString summary;
    // A poor rating from failures alone gets the media-server summary; otherwise the summary gives
    // the struggling count out of all windows, such as "2 of 10".
    if (rating == QLatin1String("good"))
        summary = QStringLiteral("The connection held up well.");
    else if (struggling > 0)
        summary = QStringLiteral("The connection struggled during %1 of %2 measurements.")
                      .arg(struggling)
                      .arg(samples);
    else
        summary = QStringLiteral("The connection to the media server failed during the call.");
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
    // Without ended_at the server's current time becomes the end of the call.
    if (!ended.isValid())
        ended = clock::nowMs();
    const QSqlQuery q = s.db.exec(QStringLiteral("UPDATE call_sessions SET ended_ms = ? WHERE call_id = ? "
                                                 "AND user_id = ?"),
                                  {ended, callId, req.me().userId});
    // No session for this call id and caller means 404, also for a call registered only by another
    // user; a call already ended gets its end time overwritten and a fresh verdict.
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
        // Every entry is checked before anything is written, so an invalid upload stores nothing;
        // each list reports at most one non-object problem because the scan stops at the first.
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
    // All rows of one upload share one received_ms and one transaction.
    const qint64 now = clock::nowMs();
    Transaction tx(s.db);
    for (const auto &[key, list] : lists) {
        const QString kind =
            key == QLatin1String("samples") ? QStringLiteral("sample") : QStringLiteral("event");
        for (const auto &v : *list) {
            // An entry's own call comes first: an upload may carry entries
            // left over from an earlier call. The upload's call is for
            // entries that name none.
            QString entryCall = v.toObject().value(QStringLiteral("call_id")).toString().left(100);
            if (entryCall.isEmpty())
                entryCall = callId;
            // When neither the entry nor the upload names a call, the row is stored with a null
            // call id.
            s.db.exec(QStringLiteral("INSERT INTO diagnostics (user_id, call_id, kind, payload, "
                                     "received_ms) VALUES (?, ?, ?, ?, ?)"),
                      {req.me().userId, entryCall.isEmpty() ? QVariant() : QVariant(entryCall), kind,
                       QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)), now});
        }
    }
    tx.commit();
    // Answers 202 with the number of entries taken from each list.
    return Response::json(
        QJsonObject{{QStringLiteral("samples"), samples.size()}, {QStringLiteral("events"), events.size()}},
        202);
}

Response readBack(Services &s, const Request &req)
{
    const QString callId = req.param(QStringLiteral("callId"));
    QSqlQuery q = s.db.exec(QStringLiteral("SELECT kind, payload FROM diagnostics WHERE "
                                           "call_id = ? AND user_id = ? ORDER BY id"),
                            {callId, req.me().userId});
    // Rows come back in insertion order; any kind other than "sample" is returned among the
    // events.
    QJsonArray samples, events;
    while (q.next()) {
        const QJsonObject o = QJsonDocument::fromJson(q.value(1).toByteArray()).object();
        (q.value(0).toString() == QLatin1String("sample") ? samples : events).append(o);
    }
    // session stays null when the client never registered the call, while any uploaded rows are
    // still returned.
    QJsonValue session = QJsonValue::Null;
    QSqlQuery c =
        s.db.exec(QStringLiteral("SELECT channel_id, started_ms, ended_ms, client_version, "
                                 "client_platform FROM call_sessions WHERE call_id = ? AND user_id = ?"),
                  {callId, req.me().userId});
    if (c.next()) {
        // Null columns stay JSON null; times are turned from milliseconds into ISO text by
        // clock::iso.
        const auto time = [&c](int column) {
            return c.value(column).isNull() ? QJsonValue(QJsonValue::Null)
                                            : QJsonValue(clock::iso(c.value(column).toLongLong()));
        };
        const auto text = [&c](int column) {
            return c.value(column).isNull() ? QJsonValue(QJsonValue::Null)
                                            : QJsonValue(c.value(column).toString());
        };
        session = QJsonObject{{QStringLiteral("channel_id"), text(0)},
                              {QStringLiteral("started_at"), time(1)},
                              {QStringLiteral("ended_at"), time(2)},
                              {QStringLiteral("client_version"), text(3)},
                              {QStringLiteral("client_platform"), text(4)}};
    }
    return Response::json(QJsonObject{{QStringLiteral("call_id"), callId},
                                      {QStringLiteral("session"), session},
                                      {QStringLiteral("samples"), samples},
                                      {QStringLiteral("events"), events}});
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
    // Lets an operator (and the tests) read back what a user uploaded for a
    // call, in the order it arrived, with the session the client registered.
    router.add(Method::Get, QStringLiteral("/diagnostics/calls/{callId}"), Access::SignedIn,
               [&s](Request &req) { return readBack(s, req); });
}

} // namespace devserver
