/*
 * Builds a JSON object as compact text, one member at a time, keeping the order of the add calls.
 * Each add writes a comma once members exist, then the key as a JSON string, a colon and the
 * value. toJson wraps the members in braces. Nested objects and lists of objects are written
 * through their own toJson.
 */
#include "data/api/json_body.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velmora {
namespace {

// QJsonDocument only writes whole documents: write the value inside a list
// and take the list's brackets off.
QByteArray encodeValue(const QJsonValue &value)
{
    const QByteArray list = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Example: the value 5 is written as "[5]", and mid(1, 1) leaves "5"; a string keeps its
    // quotes and escapes.
    return list.mid(1, list.size() - 2);
}

} // namespace

void JsonBody::appendKey(QLatin1String key)
{
    // The first member gets no comma, so an object with no adds gives "{}".
    if (!m_members.isEmpty())
        m_members.append(',');
    m_members.append(encodeValue(QJsonValue(key)));
    m_members.append(':');
}

JsonBody &JsonBody::add(QLatin1String key, const QJsonValue &value)
{
    appendKey(key);
    m_members.append(encodeValue(value));
    return *this;
}

JsonBody &JsonBody::add(QLatin1String key, const JsonBody &object)
{
    appendKey(key);
    m_members.append(object.toJson());
    return *this;
}

JsonBody &JsonBody::add(QLatin1String key, const QList<JsonBody> &objects)
{
    appendKey(key);
    // An empty list is written as "[]".
    m_members.append('[');
    for (qsizetype i = 0; i < objects.size(); ++i) {
        if (i > 0)
            m_members.append(',');
        m_members.append(objects.at(i).toJson());
    }
    m_members.append(']');
    return *this;
}

QByteArray JsonBody::toJson() const
{
    return '{' + m_members + '}';
}

} // namespace velmora
