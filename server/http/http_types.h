#pragma once

// The small vocabulary every route speaks: a request context, a response and
// the error that handlers throw to answer with the error body.

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <optional>
#include <stdexcept>

namespace devserver {

struct FieldProblem {
    QString field;
    QString message;
};

// Thrown by handlers; the dispatcher turns it into {"error", "message", "fields"}.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, QString code, QString message, QList<FieldProblem> fields = {})
        : std::runtime_error(code.toStdString()), status(status), code(std::move(code)),
          message(std::move(message)), fields(std::move(fields))
    {}

    int status;
    QString code;
    QString message;
    QList<FieldProblem> fields;

    static HttpError badRequest(const QString &message, QList<FieldProblem> fields = {})
    {
        return HttpError(400, QStringLiteral("invalid_request"), message, std::move(fields));
    }
    // Well-formed input that breaks a rule: 422 with the fields concerned.
    static HttpError invalid(QList<FieldProblem> fields,
                             const QString &message = QStringLiteral("Some fields need attention."))
    {
        return HttpError(422, QStringLiteral("validation_failed"), message, std::move(fields));
    }
    static HttpError notFound(const QString &what)
    {
        return HttpError(404, QStringLiteral("not_found"), what + QStringLiteral(" was not found."));
    }
    static HttpError forbidden(const QString &message)
    {
        return HttpError(403, QStringLiteral("forbidden"), message);
    }
    static HttpError conflict(const QString &code, const QString &message)
    {
        return HttpError(409, code, message);
    }
};

struct Response {
    int status = 200;
    QByteArray body;
    QByteArray contentType;
    QList<QPair<QByteArray, QByteArray>> headers;

    static Response json(const QJsonObject &object, int status = 200);
    static Response noContent();
    static Response error(int status, const QString &code, const QString &message,
                          const QList<FieldProblem> &fields = {});
    static Response bytes(QByteArray data, QByteArray contentType);
};

// The signed-in caller of a request, once the bearer token was checked.
struct Caller {
    QString userId;
    QString username;
    QString displayName;
    bool isAdmin = false;
    QString sessionId; // the sign-in the access token belongs to
};

enum class Method { Get, Post, Put, Patch, Delete, Other };

struct Request {
    Method method = Method::Other;
    QString path;
    QUrlQuery query;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QHash<QString, QString> params;        // captured path segments
    std::optional<Caller> caller;          // set for routes that need a signed-in user

    QString param(const QString &name) const { return params.value(name); }
    QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
    const Caller &me() const
    {
        if (!caller)
            throw HttpError(401, QStringLiteral("unauthorized"), QStringLiteral("Sign in first."));
        return *caller;
    }
};

} // namespace devserver
