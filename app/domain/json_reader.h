#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace velmora {

// A value of the wrong JSON type where a record expects another one. Decoding
// stops at the first one: no partial record is ever produced.
class TypeError : public std::runtime_error {
public:
    explicit TypeError(const QString &message);
    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }
};

// A value of the right type that still cannot be used (a required text that is
// missing or empty).
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const QString &message);
    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }
};

// The kinds of JSON value the decoding rules tell apart; Absent is a key the
// object does not have.
enum class JsonType { Absent, Null, Boolean, Number, String, List, Object };

// "a string", "an object", "null", "nothing"...: the words of a TypeError.
QString jsonTypeName(JsonType type);

[[noreturn]] void throwTypeError(const char *record, QLatin1String key, const char *expected, JsonType got);
[[noreturn]] void throwListElementError(const char *record, QLatin1String key, JsonType got);

// A JSON number as an integer: truncated towards zero, clamped far outside any
// count or size this client deals with instead of overflowing.
qint64 truncatedInteger(double number);

// An ISO 8601 date-time, or an invalid QDateTime when the text does not parse.
QDateTime parseTimestamp(const QString &text);

// The top-level object of an answer's JSON text. Text that is not JSON, or whose
// top level is a single scalar, is a FormatError; a list is a TypeError.
QJsonObject parseJsonObject(QByteArrayView text);
[[noreturn]] void throwNotJson();
[[noreturn]] void throwNotAnObject(JsonType got);

// Qt's JSON DOM as seen by BasicJsonReader.
struct QtJson {
    using Object = QJsonObject;
    using ObjectRef = const QJsonObject &; // the caller's object outlives the reader
    using Value = QJsonValue;
    using List = QJsonArray;

    static QJsonValue find(const QJsonObject &object, QLatin1String key) { return object.value(key); }
    static JsonType type(const QJsonValue &value);
    static QString toString(const QJsonValue &value) { return value.toString(); }
    static double toDouble(const QJsonValue &value) { return value.toDouble(); }
    static bool toBool(const QJsonValue &value) { return value.toBool(); }
    static QJsonObject toObject(const QJsonValue &value) { return value.toObject(); }
    static QJsonArray toList(const QJsonValue &value) { return value.toArray(); }
};

// Strict, typed reads of one JSON object: the rules every decoder shares, over
// any JSON DOM (Json says how to look into it). Absent and null keys take the
// default; any other JSON type than the one asked for throws TypeError naming
// the record and the key.
template <class Json>
class BasicJsonReader {
public:
    using Object = typename Json::Object;
    using Value = typename Json::Value;
    using List = typename Json::List;

    BasicJsonReader(const Object &object, const char *record) : m_object(object), m_record(record) {}

    [[nodiscard]] const Object &object() const { return m_object; }
    [[nodiscard]] const char *record() const { return m_record; }
    // Present and not null.
    [[nodiscard]] bool isPresent(QLatin1String key) const { return !isAbsent(Json::type(valueOf(key))); }

    [[nodiscard]] QString string(QLatin1String key, const QString &fallback = {}) const
    {
        return optionalString(key).value_or(fallback);
    }
    [[nodiscard]] bool boolean(QLatin1String key, bool fallback = false) const
    {
        return optionalBoolean(key).value_or(fallback);
    }
    // Any JSON number, truncated towards zero.
    [[nodiscard]] qint64 integer(QLatin1String key, qint64 fallback = 0) const
    {
        return optionalInteger(key).value_or(fallback);
    }
    [[nodiscard]] double real(QLatin1String key, double fallback = 0) const
    {
        return optionalReal(key).value_or(fallback);
    }

    [[nodiscard]] std::optional<QString> optionalString(QLatin1String key) const
    {
        return read<QString>(key, valueOf(key), JsonType::String, "a string", &Json::toString);
    }
    [[nodiscard]] std::optional<bool> optionalBoolean(QLatin1String key) const
    {
        return read<bool>(key, valueOf(key), JsonType::Boolean, "a boolean", &Json::toBool);
    }
    [[nodiscard]] std::optional<qint64> optionalInteger(QLatin1String key) const
    {
        const std::optional<double> number = optionalReal(key);
        if (!number)
            return std::nullopt;
        return truncatedInteger(*number);
    }
    [[nodiscard]] std::optional<double> optionalReal(QLatin1String key) const
    {
        return read<double>(key, valueOf(key), JsonType::Number, "a number", &Json::toDouble);
    }
    [[nodiscard]] std::optional<Object> optionalObject(QLatin1String key) const
    {
        return read<Object>(key, valueOf(key), JsonType::Object, "an object", &Json::toObject);
    }
    // The value when it is an object; any other value counts as absent.
    [[nodiscard]] std::optional<Object> lenientObject(QLatin1String key) const
    {
        const Value v = valueOf(key);
        if (Json::type(v) == JsonType::Object)
            return Json::toObject(v);
        return std::nullopt;
    }
    // A JSON object; absent or null gives an empty one (a DOM whose Object has an empty default).
    [[nodiscard]] Object object(QLatin1String key) const { return optionalObject(key).value_or(Object()); }
    // A JSON list; absent or null gives an empty one (likewise).
    [[nodiscard]] List list(QLatin1String key) const { return optionalList(key).value_or(List()); }
    [[nodiscard]] std::optional<List> optionalList(QLatin1String key) const
    {
        return read<List>(key, valueOf(key), JsonType::List, "a list", &Json::toList);
    }

    // Timestamps are strings in ISO 8601; a text that does not parse counts as absent.
    // "Local" converts to local time, "as sent" keeps the offset that was sent.
    [[nodiscard]] QDateTime timestampLocal(QLatin1String key) const // default: now
    {
        return optionalTimestampLocal(key).value_or(QDateTime::currentDateTime());
    }
    [[nodiscard]] QDateTime timestampAsSent(QLatin1String key) const // default: now
    {
        const QDateTime parsed = parsedTimestamp(key);
        return parsed.isValid() ? parsed : QDateTime::currentDateTime();
    }
    // The instant in UTC (default: now); no time-zone lookup, so cheap for bulk decoding.
    [[nodiscard]] QDateTime timestampUtc(QLatin1String key) const
    {
        const QDateTime parsed = parsedTimestamp(key);
        return parsed.isValid() ? parsed.toUTC() : QDateTime::currentDateTimeUtc();
    }
    [[nodiscard]] std::optional<QDateTime> optionalTimestampLocal(QLatin1String key) const
    {
        const QDateTime parsed = parsedTimestamp(key);
        if (!parsed.isValid())
            return std::nullopt;
        return parsed.toLocalTime();
    }

    // Records decoded from a list whose every element must be a JSON object.
    template <typename T, typename Decode>
    [[nodiscard]] QList<T> records(QLatin1String key, Decode decode) const
    {
        const std::optional<List> array = optionalList(key);
        if (!array)
            return {};
        QList<T> out;
        out.reserve(qsizetype(array->size()));
        for (const Value element : *array) {
            const JsonType type = Json::type(element);
            if (type != JsonType::Object)
                throwListElementError(m_record, key, type);
            out.append(decode(Json::toObject(element)));
        }
        return out;
    }
    template <typename T>
    [[nodiscard]] QList<T> records(QLatin1String key) const
    {
        return records<T>(key, [](const Object &element) { return T::fromJson(element); });
    }

    // Records decoded from the JSON objects of a list; other elements are skipped.
    template <typename T, typename Decode>
    [[nodiscard]] QList<T> recordsSkippingOthers(QLatin1String key, Decode decode) const
    {
        const std::optional<List> array = optionalList(key);
        if (!array)
            return {};
        QList<T> out;
        out.reserve(qsizetype(array->size()));
        for (const Value element : *array) {
            if (Json::type(element) == JsonType::Object)
                out.append(decode(Json::toObject(element)));
        }
        return out;
    }
    template <typename T>
    [[nodiscard]] QList<T> recordsSkippingOthers(QLatin1String key) const
    {
        return recordsSkippingOthers<T>(key, [](const Object &element) { return T::fromJson(element); });
    }

    // The string elements of a list; other elements are ignored.
    [[nodiscard]] QStringList strings(QLatin1String key) const
    {
        QStringList out;
        const std::optional<List> array = optionalList(key);
        if (!array)
            return out;
        for (const Value element : *array) {
            if (Json::type(element) == JsonType::String)
                out.append(Json::toString(element));
        }
        return out;
    }

    // Type checks of keys that are read but not kept.
    void validateString(QLatin1String key) const { (void)optionalString(key); }
    void validateNumber(QLatin1String key) const { (void)optionalReal(key); }
    void validateBoolean(QLatin1String key) const { (void)optionalBoolean(key); }
    void validateTimestamp(QLatin1String key) const { validateType(key, JsonType::String, "a string"); }

    [[noreturn]] void fail(QLatin1String key, const char *expected, const Value &value) const
    {
        throwTypeError(m_record, key, expected, Json::type(value));
    }

    static QString typeName(const Value &value) { return jsonTypeName(Json::type(value)); }
    static QDateTime parseTimestamp(const QString &text) { return velmora::parseTimestamp(text); }

private:
    static bool isAbsent(JsonType type) { return type == JsonType::Absent || type == JsonType::Null; }

    [[nodiscard]] Value valueOf(QLatin1String key) const { return Json::find(m_object, key); }

    template <typename T, typename Convert>
    std::optional<T> read(QLatin1String key, const Value &v, JsonType wanted, const char *expected,
                          Convert convert) const
    {
        const JsonType type = Json::type(v);
        if (type == wanted)
            return T(convert(v));
        if (isAbsent(type))
            return std::nullopt;
        throwTypeError(m_record, key, expected, type);
    }

    void validateType(QLatin1String key, JsonType wanted, const char *expected) const
    {
        const JsonType type = Json::type(valueOf(key));
        if (type != wanted && !isAbsent(type))
            throwTypeError(m_record, key, expected, type);
    }

    // Invalid when absent, null or not parseable.
    [[nodiscard]] QDateTime parsedTimestamp(QLatin1String key) const
    {
        const std::optional<QString> text = optionalString(key);
        return text ? velmora::parseTimestamp(*text) : QDateTime();
    }

    typename Json::ObjectRef m_object;
    const char *m_record;
};

using JsonReader = BasicJsonReader<QtJson>;

// The value of key when it is a non-empty string; otherwise a FormatError that
// says what cannot be done without it. Used for values a feature cannot work without.
QString _requireNonEmpty(const QJsonObject &json, const QString &key, const QString &purpose);

// Timestamps sent to the server: UTC, ISO 8601, milliseconds, trailing "Z".
QString toWireTimestamp(const QDateTime &time);

} // namespace velmora
