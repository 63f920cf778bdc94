#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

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

// Strict, typed reads of one JSON object, shared by every decoder. Absent and
// null keys take the default; any other JSON type than the one asked for throws
// TypeError naming the record and the key.
class JsonReader {
public:
    JsonReader(const QJsonObject &object, const char *record) : m_object(object), m_record(record) {}

    [[nodiscard]] const QJsonObject &object() const { return m_object; }
    [[nodiscard]] bool isPresent(QLatin1String key) const; // present and not null

    [[nodiscard]] QString string(QLatin1String key, const QString &fallback = {}) const;
    [[nodiscard]] bool boolean(QLatin1String key, bool fallback = false) const;
    // Any JSON number, truncated towards zero.
    [[nodiscard]] qint64 integer(QLatin1String key, qint64 fallback = 0) const;
    [[nodiscard]] double real(QLatin1String key, double fallback = 0) const;

    [[nodiscard]] std::optional<QString> optionalString(QLatin1String key) const;
    [[nodiscard]] std::optional<bool> optionalBoolean(QLatin1String key) const;
    [[nodiscard]] std::optional<qint64> optionalInteger(QLatin1String key) const;
    [[nodiscard]] std::optional<double> optionalReal(QLatin1String key) const;
    [[nodiscard]] std::optional<QJsonObject> optionalObject(QLatin1String key) const;
    // A JSON object; absent or null gives an empty one.
    [[nodiscard]] QJsonObject object(QLatin1String key) const;
    // A JSON list; absent or null gives an empty one.
    [[nodiscard]] QJsonArray list(QLatin1String key) const;

    // Timestamps are strings in ISO 8601; a text that does not parse counts as absent.
    // "Local" converts to local time, "as sent" keeps the offset that was sent.
    [[nodiscard]] QDateTime timestampLocal(QLatin1String key) const;  // default: now
    [[nodiscard]] QDateTime timestampAsSent(QLatin1String key) const; // default: now
    // The instant in UTC (default: now); no time-zone lookup, so cheap for bulk decoding.
    [[nodiscard]] QDateTime timestampUtc(QLatin1String key) const;
    [[nodiscard]] std::optional<QDateTime> optionalTimestampLocal(QLatin1String key) const;

    // Records decoded from a list whose every element must be a JSON object.
    template <typename T>
    [[nodiscard]] QList<T> records(QLatin1String key) const
    {
        const QJsonArray array = list(key);
        QList<T> out;
        out.reserve(array.size());
        for (const QJsonValue &element : array) {
            if (!element.isObject())
                failElement(key, element);
            out.append(T::fromJson(element.toObject()));
        }
        return out;
    }

    // Records decoded from the JSON objects of a list; other elements are skipped.
    template <typename T>
    [[nodiscard]] QList<T> recordsSkippingOthers(QLatin1String key) const
    {
        const QJsonArray array = list(key);
        QList<T> out;
        out.reserve(array.size());
        for (const QJsonValue &element : array) {
            if (element.isObject())
                out.append(T::fromJson(element.toObject()));
        }
        return out;
    }

    // The string elements of a list; other elements are ignored.
    [[nodiscard]] QStringList strings(QLatin1String key) const;

    // Type checks of keys that are read but not kept.
    void validateString(QLatin1String key) const { (void)optionalString(key); }
    void validateNumber(QLatin1String key) const { (void)optionalReal(key); }
    void validateBoolean(QLatin1String key) const { (void)optionalBoolean(key); }
    void validateTimestamp(QLatin1String key) const { (void)optionalString(key); }

    [[noreturn]] void fail(QLatin1String key, const char *expected, const QJsonValue &value) const;

    static QString typeName(const QJsonValue &value);
    // An ISO 8601 date-time, or an invalid QDateTime when the text does not parse.
    static QDateTime parseTimestamp(const QString &text);

private:
    [[noreturn]] void failElement(QLatin1String key, const QJsonValue &value) const;
    [[nodiscard]] QJsonValue valueOf(QLatin1String key) const { return m_object.value(key); }

    const QJsonObject &m_object;
    const char *m_record;
};

// The value of key when it is a non-empty string; otherwise a FormatError that
// says what cannot be done without it. Used for values a feature cannot work without.
QString _requireNonEmpty(const QJsonObject &json, const QString &key, const QString &purpose);

// Timestamps sent to the server: UTC, ISO 8601, milliseconds, trailing "Z".
QString toWireTimestamp(const QDateTime &time);

} // namespace velmora
