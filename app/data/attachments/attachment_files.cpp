/*
 * Derives names and paths for attachments saved to disk. safeFilename builds "<id>-<stem><ext>"
 * from a cleaned id, a cleaned stem of the given name and an extension looked up from the content
 * type. downloadsFolder picks the target folder. pathInside joins a folder and a name only when
 * the result stays directly inside that folder.
 */
#include "data/attachments/attachment_files.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

namespace velmora {

using namespace Qt::StringLiterals;

QString extensionForContentType(const QString &contentType)
{
    // Built on first use. The lookup is exact and case-sensitive, so "image/JPEG" or "image/jpeg;
    // q=1" gives ".bin".
    static const QHash<QString, QString> extensions{
        {u"image/png"_s, u".png"_s},
        {u"image/jpeg"_s, u".jpg"_s},
        {u"image/gif"_s, u".gif"_s},
        {u"image/webp"_s, u".webp"_s},
        {u"image/bmp"_s, u".bmp"_s},
        {u"image/tiff"_s, u".tiff"_s},
        {u"image/heic"_s, u".heic"_s},
        {u"image/avif"_s, u".avif"_s},
        {u"image/svg+xml"_s, u".svg"_s},
        {u"video/mp4"_s, u".mp4"_s},
        {u"video/webm"_s, u".webm"_s},
        {u"video/quicktime"_s, u".mov"_s},
        {u"video/x-matroska"_s, u".mkv"_s},
        {u"audio/mpeg"_s, u".mp3"_s},
        {u"audio/ogg"_s, u".ogg"_s},
        {u"audio/wav"_s, u".wav"_s},
        {u"audio/flac"_s, u".flac"_s},
        {u"audio/mp4"_s, u".m4a"_s},
        {u"application/pdf"_s, u".pdf"_s},
        {u"application/zip"_s, u".zip"_s},
        {u"application/x-7z-compressed"_s, u".7z"_s},
        {u"application/vnd.rar"_s, u".rar"_s},
        {u"application/gzip"_s, u".gz"_s},
        {u"application/x-tar"_s, u".tar"_s},
        {u"text/plain"_s, u".txt"_s},
        {u"text/csv"_s, u".csv"_s},
        {u"text/markdown"_s, u".md"_s},
        {u"application/json"_s, u".json"_s},
        {u"application/msword"_s, u".doc"_s},
        {u"application/vnd.ms-excel"_s, u".xls"_s},
        {u"application/vnd.ms-powerpoint"_s, u".ppt"_s},
        {u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"_s, u".docx"_s},
        {u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s, u".xlsx"_s},
        {u"application/vnd.openxmlformats-officedocument.presentationml.presentation"_s, u".pptx"_s},
        {u"application/vnd.oasis.opendocument.text"_s, u".odt"_s},
        {u"application/vnd.oasis.opendocument.spreadsheet"_s, u".ods"_s},
    };
    return extensions.value(contentType, u".bin"_s);
}

QString cleanFileNamePart(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The test is ASCII-only, so "é" becomes "_". A character outside the BMP is two UTF-16
        // units and becomes "__". Example: "my file.v2" becomes "my_file_v2".
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                          || u == '_' || u == '-';
        out += keep ? c : u'_';
    }
    return out;
}

QString safeFilename(const QString &id, const QString &filename, const QString &contentType)
{
    // lastIndexOf gives -1 when there is no separator, so mid(0) keeps the whole name.
    const qsizetype slash = qMax(filename.lastIndexOf(u'/'), filename.lastIndexOf(u'\\'));
    QString stem = filename.mid(slash + 1);
    // Example: "C:\pics\cat.photo.JPG" gives the stem "cat.photo", cleaned to "cat_photo". With id
    // "42" and "image/jpeg" the result is "42-cat_photo.jpg". ".bashrc" is cut at position 0, so
    // its stem becomes "file".
    if (const qsizetype dot = stem.lastIndexOf(u'.'); dot >= 0)
        stem.truncate(dot);
    stem = cleanFileNamePart(stem);
    if (stem.isEmpty())
        stem = u"file"_s;
    // The id comes from the server: cleaned like the name, so it can never be a path.
    return cleanFileNamePart(id) + u'-' + stem + extensionForContentType(contentType);
}

QString safeFilename(const Attachment &attachment)
{
    return safeFilename(attachment.id(), attachment.filename(), attachment.contentType());
}

QString downloadsFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return downloads.isEmpty() ? QDir::tempPath() : downloads;
}

std::optional<QString> pathInside(const QString &folder, const QString &name)
{
    // Separators are rejected before any joining, so "../x" or "a/b" never reach the path check.
    if (name.isEmpty() || name == "."_L1 || name == ".."_L1 || name.contains(u'/') || name.contains(u'\\'))
        return std::nullopt;
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    QString path = QDir::cleanPath(base + u'/' + name);
    // The joined path's parent must equal the cleaned absolute folder. Example: folder
    // "/home/u/Downloads" with "a.txt" gives "/home/u/Downloads/a.txt", whose parent matches.
    if (QFileInfo(path).absolutePath() != base)
        return std::nullopt;
    return path;
}

} // namespace velmora
