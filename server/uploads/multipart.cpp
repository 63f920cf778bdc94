/*
 * Splits a multipart/form-data body into named parts, taking the boundary from the content type
 * and reading only each part's Content-Disposition header. A structural error, an unnamed part or
 * more than kMaxParts parts rejects the whole body; no partial list is returned.
 */
#include "uploads/multipart.h"

#include <QUrl>

namespace devserver::multipart {

namespace {

constexpr int kMaxParts = 16;
constexpr int kMaxHeaderBlock = 8 * 1024;

// The value of a parameter such as boundary=... or name="..." in a header value.
std::optional<QByteArray> parameter(const QByteArray &header, const QByteArray &key)
{
    // Index 0 holds the media type or disposition kind, so parameters start at 1. Keys are
    // compared lowercased, so callers pass them lowercase, and "filename" does not match
    // "filename*".
    const QList<QByteArray> pieces = header.split(';');
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QByteArray piece = pieces[i].trimmed();
        const qsizetype eq = piece.indexOf('=');
        if (eq <= 0 || piece.left(eq).trimmed().toLower() != key)
            continue;
        QByteArray value = piece.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2).replace("\\\"", "\"").replace("\\\\", "\\");
        return value;
    }
    return std::nullopt;
}

QString decodeFilename(const QByteArray &disposition)
{
    // RFC 5987 form first (filename*=UTF-8''...), then the plain one.
    if (const auto extended = parameter(disposition, "filename*")) {
        // The UTF-8 charset and the '' separator are required; for example UTF-8''a%20b.txt gives
        // "a b.txt". Other charsets fall through to the plain parameter.
        const qsizetype quote = extended->indexOf("''");
        if (quote > 0 && extended->left(quote).toLower() == "utf-8")
            return QUrl::fromPercentEncoding(extended->mid(quote + 2));
    }
    if (const auto plain = parameter(disposition, "filename"))
        return QString::fromUtf8(*plain);
    return {};
}

} // namespace

std::optional<QList<Part>> parse(const QByteArray &contentType, const QByteArray &body)
{
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data"))
        return std::nullopt;
    const auto boundary = parameter(contentType, "boundary");
    if (!boundary || boundary->isEmpty() || boundary->size() > 200)
        return std::nullopt;
    const QByteArray delimiter = "--" + *boundary;
    // Part data ends before the CRLF that precedes the next delimiter, so that CRLF stays out of
    // the data.
    const QByteArray between = "\r\n" + delimiter;

    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0)
        return std::nullopt;
    pos += delimiter.size();
    QList<Part> parts;
    while (true) {
        // After a delimiter, "--" closes the body and anything after it is ignored; CRLF starts
        // another part.
        if (body.mid(pos, 2) == "--")
            return parts; // closing delimiter
        if (body.mid(pos, 2) != "\r\n" || parts.size() >= kMaxParts)
            return std::nullopt;
        pos += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0 || headerEnd - pos > kMaxHeaderBlock)
            return std::nullopt;
        Part part;
        bool named = false;
        // Lines are split on LF and trimmed, which drops the CR.
        for (const QByteArray &line : body.mid(pos, headerEnd - pos).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const qsizetype colon = trimmed.indexOf(':');
            if (colon <= 0 || trimmed.left(colon).trimmed().toLower() != "content-disposition")
                continue;
            const QByteArray value = trimmed.mid(colon + 1).trimmed();
            if (const auto name = parameter(value, "name")) {
                part.name = QString::fromUtf8(*name);
                named = true;
            }
            // For plain fields filename stays unset, which tells file parts apart from form
            // values.
            if (parameter(value, "filename") || parameter(value, "filename*"))
                part.filename = decodeFilename(value);
        }
        if (!named)
            return std::nullopt;
        const qsizetype dataStart = headerEnd + 4;
        // With boundary X, the body --X CRLF, then Content-Disposition: form-data; name="a", then
        // a blank line, then hi, CRLF, --X-- yields one part "a" holding "hi", and pos then lands
        // on the closing "--".
        const qsizetype dataEnd = body.indexOf(between, dataStart);
        if (dataEnd < 0)
            return std::nullopt;
        part.data = body.mid(dataStart, dataEnd - dataStart);
        parts.append(std::move(part));
        pos = dataEnd + between.size();
    }
}

} // namespace devserver::multipart
