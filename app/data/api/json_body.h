#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QLatin1String>
#include <QList>

namespace velmora {

// A JSON object written with its keys in the order they are added. Request
// bodies (and the diagnostics records they carry) have a fixed key order that
// QJsonObject, which sorts its keys, cannot keep.
class JsonBody {
public:
    JsonBody &add(QLatin1String key, const QJsonValue &value);
    JsonBody &add(QLatin1String key, const JsonBody &object);
    JsonBody &add(QLatin1String key, const QList<JsonBody> &objects);

    [[nodiscard]] bool isEmpty() const { return m_members.isEmpty(); }
    // The compact JSON text of the object.
    [[nodiscard]] QByteArray toJson() const;

private:
    void appendKey(QLatin1String key);
    QByteArray m_members;
};

} // namespace velmora
