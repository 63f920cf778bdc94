#include "domain/json_reader.h"

#include <QJsonDocument>

#include <cmath>

namespace velmora {

using namespace Qt::StringLiterals;

TypeError::TypeError(const QString &message) : std::runtime_error(message.toStdString()) {}

FormatError::FormatError(const QString &message) : std::runtime_error(message.toStdString()) {}

QString jsonTypeName(JsonType type)
{
    switch (type) {
    case JsonType::Null:
        return u"null"_s;
    case JsonType::Boolean:
        return u"a boolean"_s;
    case JsonType::Number:
        return u"a number"_s;
    case JsonType::String:
        return u"a string"_s;
    case JsonType::List:
        return u"a list"_s;
    case JsonType::Object:
        return u"an object"_s;
    case JsonType::Absent:
        break;
    }
    return u"nothing"_s;
}

void throwTypeError(const char *record, QLatin1String key, const char *expected, JsonType got)
{
    throw TypeError(u"%1.%2: expected %3, got %4"_s.arg(QLatin1String(record), key, QLatin1String(expected),
                                                        jsonTypeName(got)));
}

void throwListElementError(const char *record, QLatin1String key, JsonType got)
{
    throw TypeError(u"%1.%2: expected a list of objects, got an element that is %3"_s.arg(QLatin1String(record), key,
                                                                                          jsonTypeName(got)));
}

qint64 truncatedInteger(double number)
{
    const double truncated = std::trunc(number);
    constexpr double limit = 9.0e18;
    if (!(truncated > -limit))
        return qint64(-limit);
    if (!(truncated < limit))
        return qint64(limit);
    return qint64(truncated);
}

QDateTime parseTimestamp(const QString &text)
{
    if (text.isEmpty())
        return {};
    // Fractions beyond milliseconds (micro- and nanoseconds) are cut to milliseconds.
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

void throwNotJson()
{
    throw FormatError(u"the server's answer is not JSON"_s);
}

void throwNotAnObject(JsonType got)
{
    throw TypeError(u"the server's answer: expected an object, got %1"_s.arg(jsonTypeName(got)));
}

QJsonObject parseJsonObject(QByteArrayView text)
{
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &error);
    // QJsonDocument refuses a lone scalar at the top level: that is not JSON here either.
    if (error.error != QJsonParseError::NoError || !(document.isObject() || document.isArray()))
        throwNotJson();
    if (document.isArray())
        throwNotAnObject(JsonType::List);
    return document.object();
}

JsonType QtJson::type(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return JsonType::Null;
    case QJsonValue::Bool:
        return JsonType::Boolean;
    case QJsonValue::Double:
        return JsonType::Number;
    case QJsonValue::String:
        return JsonType::String;
    case QJsonValue::Array:
        return JsonType::List;
    case QJsonValue::Object:
        return JsonType::Object;
    case QJsonValue::Undefined:
        break;
    }
    return JsonType::Absent;
}

QString _requireNonEmpty(const QJsonObject &json, const QString &key, const QString &purpose)
{
    const QJsonValue value = json.value(key);
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    throw FormatError(QStringLiteral("the server response is missing \"%1\", so there is nothing to %2. "
                                     "The deployment is misconfigured, or the API changed and this "
                                     "client has not.")
                          .arg(key, purpose));
}

QString toWireTimestamp(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace velmora
