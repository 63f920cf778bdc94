#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

namespace velmora {

// A short byte count for people: "512 B", "14 KB", "3.2 MB".
QString formatBytes(std::int64_t bytes);

// The same formats for views: Format.formatBytes(size) in QML.
class Format : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE static QString formatBytes(qint64 bytes) { return velmora::formatBytes(bytes); }
};

} // namespace velmora
