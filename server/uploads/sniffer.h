#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace devserver::sniffer {

struct Kind {
    QString contentType;
    std::optional<int> width; // images whose header we read
    std::optional<int> height;
    std::optional<qint64> durationMs; // MP4 and WebM videos whose headers we read
};

// Decides the content type from the leading bytes alone; whatever name or type
// the client claimed is ignored. Unknown binary data is application/octet-stream.
Kind sniff(const QByteArray &data);

// Types a browser-like viewer may show inline; everything else is served as a download.
bool isInline(const QString &contentType);

} // namespace devserver::sniffer
