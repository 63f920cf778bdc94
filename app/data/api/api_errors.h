#pragma once

#include "core/user_facing_error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <stdexcept>

namespace velmora {

// One per-field validation error of a refused request.
struct FieldError {
    QString field;
    QString message;

    static FieldError fromJson(const QJsonObject &json);
    bool operator==(const FieldError &) const = default;
};

// The server refused a request: a status from 100 to 499 outside 200-299.
class ApiException : public std::exception, public UserFacingError {
public:
    ApiException(int statusCode, QString error, QString message, QList<FieldError> fields = {});

    [[nodiscard]] std::optional<QString> userMessage() const override { return m_message; }

    [[nodiscard]] int statusCode() const { return m_statusCode; } // 0 when the response had none
    [[nodiscard]] const QString &error() const { return m_error; } // machine-readable code
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const QList<FieldError> &fields() const { return m_fields; }
    [[nodiscard]] bool isRoomFull() const;

    // "ApiException({statusCode}, {error}): {message}"
    [[nodiscard]] QString toString() const;
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

    static const QString defaultError;   // "unknown"
    static const QString defaultMessage; // "Something went wrong."

private:
    int m_statusCode;
    QString m_error;
    QString m_message;
    QList<FieldError> m_fields;
    QByteArray m_what;
};

// Why a request did not get an answer the client can use.
enum class TransportFailureKind {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse, // a status of 500 or above (the response is attached)
    cancelled,
    connectionError, // the server could not be reached
    unknown,
};

QString transportFailureKindName(TransportFailureKind kind);

// The network failed, timed out, was cancelled, or the server answered 5xx.
class TransportFailure : public std::runtime_error, public UserFacingError {
public:
    TransportFailure(TransportFailureKind kind, const QString &message, int statusCode = 0,
                     QByteArray responseBody = {});

    // The technical text is for the log; screens say "check your connection" their own way.
    [[nodiscard]] std::optional<QString> userMessage() const override { return std::nullopt; }
    [[nodiscard]] bool silent() const override { return isCancelled(); }

    [[nodiscard]] TransportFailureKind kind() const { return m_kind; }
    [[nodiscard]] bool isCancelled() const { return m_kind == TransportFailureKind::cancelled; }
    // For badResponse: the status and the body the server sent with it.
    [[nodiscard]] int statusCode() const { return m_statusCode; }
    [[nodiscard]] const QByteArray &responseBody() const { return m_responseBody; }

private:
    TransportFailureKind m_kind;
    int m_statusCode;
    QByteArray m_responseBody;
};

} // namespace velmora
