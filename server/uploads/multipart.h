#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace devserver::multipart {

struct Part {
    QString name;
    std::optional<QString> filename; // as the client sent it; never used as a path
    QByteArray data;
};

// Parses a multipart/form-data body. Returns none when the content type has
// no boundary or the body is not well formed.
std::optional<QList<Part>> parse(const QByteArray &contentType, const QByteArray &body);

} // namespace devserver::multipart
