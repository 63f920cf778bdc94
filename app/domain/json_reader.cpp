#include "domain/json_reader.h"

#include <cmath>

namespace velmora {

TypeError::TypeError(const QString &message) : std::runtime_error(message.toStdString()) {}

FormatError::FormatError(const QString &message) : std::runtime_error(message.toStdString()) {}

QString JsonReader::typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

void JsonReader::fail(QLatin1String key, const char *expected, const QJsonValue &value) const
{
    throw TypeError(QStringLiteral("%1.%2: expected %3, got %4")
                        .arg(QLatin1String(m_record), key, QLatin1String(expected), typeName(value)));
}

void JsonReader::failElement(QLatin1String key, const QJsonValue &value) const
{
    throw TypeError(QStringLiteral("%1.%2: expected a list of objects, got an element that is %3")
                        .arg(QLatin1String(m_record), key, typeName(value)));
}

bool JsonReader::isPresent(QLatin1String key) const
{
    const QJsonValue v = valueOf(key);
    return !v.isUndefined() && !v.isNull();
}

QString JsonReader::string(QLatin1String key, const QString &fallback) const
{
    const QJsonValue v = valueOf(key);
    if (v.isString())
        return v.toString();
    if (v.isUndefined() || v.isNull())
        return fallback;
    fail(key, "a string", v);
}

bool JsonReader::boolean(QLatin1String key, bool fallback) const
{
    return optionalBoolean(key).value_or(fallback);
}

qint64 JsonReader::integer(QLatin1String key, qint64 fallback) const
{
    return optionalInteger(key).value_or(fallback);
}

double JsonReader::real(QLatin1String key, double fallback) const
{
    return optionalReal(key).value_or(fallback);
}

std::optional<QString> JsonReader::optionalString(QLatin1String key) const
{
    const QJsonValue v = valueOf(key);
    if (v.isString())
        return v.toString();
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    fail(key, "a string", v);
}

std::optional<bool> JsonReader::optionalBoolean(QLatin1String key) const
{
    const QJsonValue v = valueOf(key);
    if (v.isBool())
        return v.toBool();
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    fail(key, "a boolean", v);
}

std::optional<qint64> JsonReader::optionalInteger(QLatin1String key) const
{
    const std::optional<double> number = optionalReal(key);
    if (!number)
        return std::nullopt;
    const double truncated = std::trunc(*number);
    // Far outside any count or size this client deals with; clamp instead of overflowing.
    constexpr double limit = 9.0e18;
    if (!(truncated > -limit))
        return qint64(-limit);
    if (!(truncated < limit))
        return qint64(limit);
    return qint64(truncated);
}

std::optional<double> JsonReader::optionalReal(QLatin1String key) const
{
    const QJsonValue v = valueOf(key);
    if (v.isDouble())
        return v.toDouble();
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    fail(key, "a number", v);
}

std::optional<QJsonObject> JsonReader::optionalObject(QLatin1String key) const
{
    const QJsonValue v = valueOf(key);
    if (v.isObject())
        return v.toObject();
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    fail(key, "an object", v);
}

QJsonObject JsonReader::object(QLatin1String key) const
{
    return optionalObject(key).value_or(QJsonObject());
}

QJsonArray JsonReader::list(QLatin1String key) const
{
    const QJsonValue v = valueOf(key);
    if (v.isArray())
        return v.toArray();
    if (v.isUndefined() || v.isNull())
        return {};
    fail(key, "a list", v);
}

QStringList JsonReader::strings(QLatin1String key) const
{
    QStringList out;
    for (const QJsonValue &element : list(key)) {
        if (element.isString())
            out.append(element.toString());
    }
    return out;
}

QDateTime JsonReader::parseTimestamp(const QString &text)
{
    if (text.isEmpty())
        return {};
    // Fractions beyond milliseconds (micro- and nanoseconds) are cut to milliseconds.
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

QDateTime JsonReader::timestampLocal(QLatin1String key) const
{
    return optionalTimestampLocal(key).value_or(QDateTime::currentDateTime());
}

QDateTime JsonReader::timestampAsSent(QLatin1String key) const
{
    const std::optional<QString> text = optionalString(key);
    if (text) {
        const QDateTime parsed = parseTimestamp(*text);
        if (parsed.isValid())
            return parsed;
    }
    return QDateTime::currentDateTime();
}

QDateTime JsonReader::timestampUtc(QLatin1String key) const
{
    if (const std::optional<QString> text = optionalString(key)) {
        const QDateTime parsed = parseTimestamp(*text);
        if (parsed.isValid())
            return parsed.toUTC();
    }
    return QDateTime::currentDateTimeUtc();
}

std::optional<QDateTime> JsonReader::optionalTimestampLocal(QLatin1String key) const
{
    const std::optional<QString> text = optionalString(key);
    if (!text)
        return std::nullopt;
    const QDateTime parsed = parseTimestamp(*text);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toLocalTime();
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
