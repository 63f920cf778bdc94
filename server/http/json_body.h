#pragma once

#include "http/http_types.h"

#include <QJsonObject>
#include <QJsonValue>

namespace devserver {

// Reads a JSON request body strictly: a body that is not a JSON object, or a key
// with the wrong JSON type, ends the request with 400 and the offending fields.
class JsonBody {
public:
    explicit JsonBody(const QByteArray &body, bool allowEmpty = false);

    // Absent or null gives none; another type than a string is a type problem.
    std::optional<QString> optString(const QString &key);
    QString string(const QString &key); // required, may be empty
    std::optional<bool> optBool(const QString &key);
    std::optional<qint64> optInteger(const QString &key); // whole numbers only
    std::optional<QJsonArray> optArray(const QString &key);
    std::optional<QJsonObject> optObject(const QString &key);

    const QJsonObject &object() const { return m_object; }
    // Throws 400 "invalid_request" with every type problem seen so far.
    void finish() const;

private:
    QJsonValue present(const QString &key);
    void typeProblem(const QString &key, const QString &expected);

    QJsonObject m_object;
    QList<FieldProblem> m_problems;
};

// A short text from outside: trimmed, without control characters, within bounds.
// Returns the problem text, or an empty string when the value is fine.
QString checkText(const QString &value, int minLength, int maxLength);

} // namespace devserver
