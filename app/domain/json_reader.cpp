/*
 * Holds the non-template half of the shared JSON decoding rules. Type-mismatch messages are built
 * here from a record name, a key and a JsonType word, so every decoder reports them in one form.
 * Timestamps take a hand-written path for the server's UTC form and fall back to
 * QDateTime::fromString for anything else. Answer text is parsed to its top-level object, and
 * QtJson::type maps Qt's value kinds onto JsonType for BasicJsonReader.
 */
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
    // Absent, like any value outside the enumerators, falls through to "nothing".
    case JsonType::Absent:
        break;
    }
    return u"nothing"_s;
}

void throwTypeError(const char *record, QLatin1String key, const char *expected, JsonType got)
{
    // For record "Message", key "body", expected "a string" and a Number, this reads
    // "Message.body: expected a string, got a number".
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
    // The limit sits just under the qint64 maximum of about 9.22e18, so the final cast is always
    // in range: 3.9 gives 3, -3.9 gives -3, and 1e19 gives 9000000000000000000.
    constexpr double limit = 9.0e18;
    // The negated comparisons send NaN into this first branch, which yields the lower limit.
    if (!(truncated > -limit))
        return qint64(-limit);
    if (!(truncated < limit))
        return qint64(limit);
    return qint64(truncated);
}

namespace {

// The value of n decimal digits from position at, or -1 when one is not a digit.
int digitsAt(QStringView text, qsizetype at, qsizetype n)
{
    // Callers keep at + n within text, since there is no bounds check here; up to nine digits fit
    // in an int.
    int value = 0;
    for (qsizetype i = at; i < at + n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z", the form the server sends, read by hand:
// QDateTime::fromString costs more than the rest of a message's decoding.
// Same result as QDateTime::fromString; invalid for any other form, which
// then goes to QDateTime::fromString.
QDateTime parseUtcTimestamp(QStringView text)
{
    const qsizetype n = text.size();
    // The length test comes first so that every fixed index up to 19 exists; at exactly 20
    // characters there is no fraction and the 'Z' sits at index 19.
    if (n < 20 || text[n - 1] != u'Z' || text[4] != u'-' || text[7] != u'-' || text[10] != u'T'
        || text[13] != u':' || text[16] != u':')
        return {};
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    // digitsAt gives -1 for a non-digit, so any negative field means the text is not in this form;
    // year 0 is refused here too.
    if (year < 1 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return {};
    int msec = 0;
    if (n > 20) {
        // The fraction lies between the '.' at index 19 and the final 'Z', so its length is n
        // minus the 21 other characters.
        const qsizetype digits = n - 21;
        if (text[19] != u'.' || digits < 1 || digits > 9)
            return {};
        const int fraction = digitsAt(text, 20, digits);
        if (fraction < 0)
            return {};
        // scale is 10^(digits-3) for more than three digits and 1 otherwise. With six digits
        // 123456, scale 1000 gives 123 ms with remainder 456, which does not round up; 9995 in
        // four digits gives 999 plus one, so 1000 ms.
        int scale = 1;
        for (qsizetype i = 3; i < digits; ++i)
            scale *= 10;
        msec = fraction / scale;
        // Rounded to the nearest millisecond, halves up, as QDateTime does.
        if (2 * (fraction % scale) >= scale)
            ++msec;
        // Fewer than three digits are padded, so a single digit 5 becomes 500 ms.
        for (qsizetype i = digits; i < 3; ++i)
            msec *= 10;
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return {};
    // A fraction that rounds up to 1000 ms carries into the next second.
    return QDateTime(date, time, Qt::UTC).addMSecs(msec);
}

} // namespace

QDateTime parseTimestamp(const QString &text)
{
    if (text.isEmpty())
        return {};
    if (const QDateTime utc = parseUtcTimestamp(text); utc.isValid())
        return utc;
    // Fractions beyond milliseconds (micro- and nanoseconds) are rounded to milliseconds.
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
    // fromRawData wraps the view's bytes without copying them, so text only has to stay alive for
    // this call.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &error);
    // QJsonDocument refuses a lone scalar at the top level: that is not JSON here either.
    if (error.error != QJsonParseError::NoError || !(document.isObject() || document.isArray()))
        throwNotJson();
    // Valid JSON whose top level is a list is the wrong type rather than bad text, hence a
    // TypeError and not a FormatError.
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
    // QJsonObject::value returns Undefined for a missing key, which is how an absent key becomes
    // Absent.
    case QJsonValue::Undefined:
        break;
    }
    return JsonType::Absent;
}

QString _requireNonEmpty(const QJsonObject &json, const QString &key, const QString &purpose)
{
    const QJsonValue value = json.value(key);
    // A number, a null or an empty string here also ends in a FormatError, never a TypeError.
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    throw FormatError(QStringLiteral("the server response is missing \"%1\", so there is nothing to %2. "
                                     "The deployment is misconfigured, or the API changed and this "
                                     "client has not.")
                          .arg(key, purpose));
}

QString toWireTimestamp(const QDateTime &time)
{
    // Local or offset times are converted first, so the same instant always gives the same text.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace velmora
