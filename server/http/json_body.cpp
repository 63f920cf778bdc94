/*
 * Reads JSON request bodies and checks short texts. The constructor rejects, with 400 at once, a
 * body that is not valid JSON or not an object. The typed getters then record wrong-typed keys
 * without throwing, and finish throws them all together. Handlers must read every key before
 * calling finish, or problems found later go unreported. checkText returns a message instead of
 * throwing, so callers can gather its results into field problems.
 */
#include "http/json_body.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

namespace devserver {

JsonBody::JsonBody(const QByteArray &body, bool allowEmpty)
{
    // A body of only whitespace counts as empty; with allowEmpty the object stays empty, so every
    // optional getter returns none.
    if (body.trimmed().isEmpty()) {
        if (allowEmpty)
            return;
        throw HttpError::badRequest(QStringLiteral("The request needs a JSON body."));
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw HttpError(400, QStringLiteral("invalid_json"),
                        QStringLiteral("The request body is not valid JSON."));
    // Valid JSON that is an array or a scalar is also rejected.
    if (!doc.isObject())
        throw HttpError(400, QStringLiteral("invalid_json"),
                        QStringLiteral("The request body must be a JSON object."));
    m_object = doc.object();
}

QJsonValue JsonBody::present(const QString &key)
{
    const QJsonValue v = m_object.value(key);
    // Absent and explicit null both give a default QJsonValue, which is Null; the getters test
    // only isNull.
    return (v.isUndefined() || v.isNull()) ? QJsonValue() : v;
}

void JsonBody::typeProblem(const QString &key, const QString &expected)
{
    m_problems.append({key, QStringLiteral("Must be %1.").arg(expected)});
}

std::optional<QString> JsonBody::optString(const QString &key)
{
    const QJsonValue v = present(key);
    if (v.isNull())
        return std::nullopt;
    if (!v.isString()) {
        typeProblem(key, QStringLiteral("a string"));
        return std::nullopt;
    }
    return v.toString();
}

QString JsonBody::string(const QString &key)
{
    // Absence is taken before optString runs. A missing key gets "Is required.", a wrong-typed key
    // gets only its type problem, and both return an empty string. A present "" is accepted.
    const bool absent = present(key).isNull();
    const auto v = optString(key);
    if (absent)
        m_problems.append({key, QStringLiteral("Is required.")});
    return v.value_or(QString());
}

std::optional<bool> JsonBody::optBool(const QString &key)
{
    const QJsonValue v = present(key);
    if (v.isNull())
        return std::nullopt;
    if (!v.isBool()) {
        typeProblem(key, QStringLiteral("true or false"));
        return std::nullopt;
    }
    return v.toBool();
}

std::optional<qint64> JsonBody::optInteger(const QString &key)
{
    const QJsonValue v = present(key);
    if (v.isNull())
        return std::nullopt;
    // 3.0 is accepted as 3; 2.5, strings and booleans are rejected. The 9e15 bound stays below
    // 2^53, so every accepted value is an exact integer.
    const double d = v.toDouble();
    if (!v.isDouble() || std::trunc(d) != d || std::fabs(d) > 9.0e15) {
        typeProblem(key, QStringLiteral("a whole number"));
        return std::nullopt;
    }
    return qint64(d);
}

std::optional<QJsonArray> JsonBody::optArray(const QString &key)
{
    const QJsonValue v = present(key);
    if (v.isNull())
        return std::nullopt;
    if (!v.isArray()) {
        typeProblem(key, QStringLiteral("a list"));
        return std::nullopt;
    }
    return v.toArray();
}

std::optional<QJsonObject> JsonBody::optObject(const QString &key)
{
    const QJsonValue v = present(key);
    if (v.isNull())
        return std::nullopt;
    if (!v.isObject()) {
        typeProblem(key, QStringLiteral("an object"));
        return std::nullopt;
    }
    return v.toObject();
}

void JsonBody::finish() const
{
    // Every problem collected by the getters goes out in one 400 response.
    if (!m_problems.isEmpty())
        throw HttpError::badRequest(QStringLiteral("Some fields are missing or of the wrong type."),
                                    m_problems);
}

QString checkText(const QString &value, int minLength, int maxLength)
{
    // Control characters are checked first: a text that is too long and has a tab reports only the
    // control characters.
    for (const QChar c : value) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return QStringLiteral("Must not contain control characters.");
    }
    // Lengths count UTF-16 code units, so one emoji counts as 2; a minLength of 0 lets an empty
    // text pass.
    if (value.size() < minLength)
        return minLength == 1 ? QStringLiteral("Must not be empty.")
                              : QStringLiteral("Must be at least %1 characters.").arg(minLength);
    if (value.size() > maxLength)
        return QStringLiteral("Must be at most %1 characters.").arg(maxLength);
    return {};
}

} // namespace devserver
