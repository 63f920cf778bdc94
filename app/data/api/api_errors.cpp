/*
 * Implements the API layer's error types. FieldError is parsed from JSON. ApiException, for a
 * refused request, builds its what() text once at construction. TransportFailure, for a failed
 * transport, hands its message to std::runtime_error and keeps the kind, status and body beside
 * it.
 */
#include "data/api/api_errors.h"

#include "domain/json_reader.h"

#include <QJsonObject>

namespace velmora {

using namespace Qt::StringLiterals;

const QString ApiException::defaultError = u"unknown"_s;
const QString ApiException::defaultMessage = u"Something went wrong."_s;

FieldError FieldError::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "FieldError");
    return {r.string("field"_L1), r.string("message"_L1)};
}

ApiException::ApiException(int statusCode, QString error, QString message, QList<FieldError> fields)
    : m_statusCode(statusCode), m_error(std::move(error)), m_message(std::move(message)),
      m_fields(std::move(fields))
{
    // what() returns a pointer into m_what, so the text is built once here and lives as long as
    // the exception. For example, 409, "room_full", "Full." gives "ApiException(409, room_full):
    // Full.".
    m_what = toString().toUtf8();
}

bool ApiException::isRoomFull() const
{
    return m_error == "room_full"_L1;
}

QString ApiException::toString() const
{
    // The two-argument arg() fills %2 and %3 in one pass, so a "%3" inside the error code is not
    // replaced by the message.
    return u"ApiException(%1, %2): %3"_s.arg(m_statusCode).arg(m_error, m_message);
}

QString transportFailureKindName(TransportFailureKind kind)
{
    switch (kind) {
    case TransportFailureKind::connectionTimeout:
        return u"connection timeout"_s;
    case TransportFailureKind::sendTimeout:
        return u"send timeout"_s;
    case TransportFailureKind::receiveTimeout:
        return u"receive timeout"_s;
    case TransportFailureKind::badCertificate:
        return u"bad certificate"_s;
    case TransportFailureKind::badResponse:
        return u"bad response"_s;
    case TransportFailureKind::cancelled:
        return u"cancelled"_s;
    case TransportFailureKind::connectionError:
        return u"connection error"_s;
    case TransportFailureKind::unknown:
        // Any value outside the listed enumerators also reaches the shared fallback below.
        break;
    }
    return u"unknown"_s;
}

TransportFailure::TransportFailure(TransportFailureKind kind, const QString &message, int statusCode,
                                   QByteArray responseBody)
    : std::runtime_error(message.toStdString()), m_kind(kind), m_statusCode(statusCode),
      m_responseBody(std::move(responseBody))
{
}

} // namespace velmora
