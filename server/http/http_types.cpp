/*
 * Factory functions that build each kind of Response the routes return: compact JSON, the shared
 * error body, an empty 204 and raw bytes with a given content type.
 */
#include "http/http_types.h"

#include <QJsonDocument>

namespace devserver {

Response Response::json(const QJsonObject &object, int status)
{
    Response r;
    r.status = status;
    // Compact output keeps bodies small, with no indentation.
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    r.contentType = "application/json";
    return r;
}

Response Response::noContent()
{
    Response r;
    // Leaves the body and type empty, which handleRequest sends as a status-only response.
    r.status = 204;
    return r;
}

Response Response::error(int status, const QString &code, const QString &message,
                         const QList<FieldProblem> &fields)
{
    QJsonObject body{{QStringLiteral("error"), code}, {QStringLiteral("message"), message}};
    // The "fields" key is left out altogether when there are no field problems.
    if (!fields.isEmpty()) {
        QJsonArray list;
        for (const auto &f : fields)
            list.append(
                QJsonObject{{QStringLiteral("field"), f.field}, {QStringLiteral("message"), f.message}});
        body.insert(QStringLiteral("fields"), list);
    }
    return json(body, status);
}

// The status stays at the default 200.
Response Response::bytes(QByteArray data, QByteArray contentType)
{
    Response r;
    r.body = std::move(data);
    r.contentType = std::move(contentType);
    return r;
}

} // namespace devserver
