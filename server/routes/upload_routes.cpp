/*
 * Offers the upload limits, accepts a single multipart file upload and serves stored files back.
 * An upload is sniffed for its real type, written to the upload store and recorded as an
 * attachment row with no message, which message sending can claim later. Downloads check who may
 * see the row, read the stored bytes and send them with headers that choose inline display or
 * download.
 */
#include "core/clock.h"
#include "routes/access.h"
#include "routes/entities.h"
#include "routes/routes.h"
#include "uploads/multipart.h"
#include "uploads/sniffer.h"
#include "uploads/upload_store.h"

#include <QSqlQuery>
#include <QUrl>
#include <QUuid>

namespace devserver {

namespace {

// Room for the multipart framing around the largest accepted file.
constexpr qint64 kUploadBodyLimit = ServerConfig::kMaxUploadBytes + 64 * 1024;

// Copies a string list into a JSON array of strings, in the same order.
QJsonArray strings(const QStringList &list)
{
    QJsonArray out;
    for (const QString &s : list)
        out.append(s);
    return out;
}

// Publishes the size limit, the per-message count and two type lists, where every inline type is
// also in the allowed list.
Response limits()
{
    const QStringList inlineTypes{QStringLiteral("image/png"),  QStringLiteral("image/jpeg"),
                                  QStringLiteral("image/gif"),  QStringLiteral("image/webp"),
                                  QStringLiteral("image/bmp"),  QStringLiteral("image/tiff"),
                                  QStringLiteral("image/avif"), QStringLiteral("image/heic"),
                                  QStringLiteral("video/mp4"),  QStringLiteral("video/webm")};
    // Any file is accepted; the others are offered as downloads.
    QStringList allowed = inlineTypes;
    // These extra types are listed as allowed but not as inline.
    allowed << QStringLiteral("image/svg+xml") << QStringLiteral("video/quicktime")
            << QStringLiteral("video/x-matroska") << QStringLiteral("audio/mp4")
            << QStringLiteral("audio/mpeg") << QStringLiteral("audio/ogg") << QStringLiteral("audio/wav")
            << QStringLiteral("application/pdf") << QStringLiteral("application/zip")
            << QStringLiteral("text/plain") << QStringLiteral("application/octet-stream");
    return Response::json(QJsonObject{{QStringLiteral("max_bytes"), ServerConfig::kMaxUploadBytes},
                                      {QStringLiteral("max_per_message"), ServerConfig::kMaxPerMessage},
                                      {QStringLiteral("inline_content_types"), strings(inlineTypes)},
                                      {QStringLiteral("allowed_content_types"), strings(allowed)}});
}

Response upload(Services &s, const Request &req)
{
    // A body that does not parse as multipart, including one sent with a wrong content-type, is a
    // 400.
    const auto parts = multipart::parse(req.header("content-type"), req.body);
    if (!parts)
        throw HttpError::badRequest(QStringLiteral("The upload must be a multipart form."));
    const multipart::Part *file = nullptr;
    for (const auto &p : *parts) {
        // Only the first part named file that carries a filename is used; a plain form field with
        // that name is passed over.
        if (p.name == QLatin1String("file") && p.filename) {
            file = &p;
            break;
        }
    }
    if (!file)
        throw HttpError::badRequest(QStringLiteral("The form has no file part named \"file\"."),
                                    {{QStringLiteral("file"), QStringLiteral("Is required.")}});
    if (file->data.isEmpty())
        throw HttpError(422, QStringLiteral("empty_file"), QStringLiteral("The file is empty."),
                        {{QStringLiteral("file"), QStringLiteral("The file is empty.")}});
    // The body limit leaves 64 KiB for framing, so the file itself can exceed kMaxUploadBytes by
    // up to that margin; such a file is refused here with 413.
    if (file->data.size() > ServerConfig::kMaxUploadBytes)
        throw HttpError(413, QStringLiteral("file_too_large"),
                        QStringLiteral("The file is larger than the server accepts."));

    // The stored content type comes from sniffing the bytes, not from what the client declared.
    const sniffer::Kind kind = sniffer::sniff(file->data);
    // The bytes are written before the row exists; if the insert throws, the file is removed and
    // the error rethrown so that no orphaned file remains.
    const QString stored = uploads::storeBytes(s.config, file->data);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        // Width, height and duration are stored as NULL when the sniffer could not tell them.
        s.db.exec(QStringLiteral("INSERT INTO attachments (id, uploader_id, stored_name, filename, "
                                 "content_type, size, width, height, created_ms, duration_ms) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  {id, req.me().userId, stored, uploads::displayName(*file->filename), kind.contentType,
                   qint64(file->data.size()), kind.width ? QVariant(*kind.width) : QVariant(),
                   kind.height ? QVariant(*kind.height) : QVariant(), clock::nowMs(),
                   kind.durationMs ? QVariant(*kind.durationMs) : QVariant()});
    } catch (...) {
        uploads::removeFiles(s.config, {stored});
        throw;
    }
    // The new attachment has no message yet, so only the uploader can download it for now.
    return Response::json(entities::attachment(s.db, id), 201);
}

// The uploader sees their file at once; others once it is in a message they can read.
Response download(Services &s, const Request &req)
{
    // The LEFT JOIN keeps attachments that are not yet in a message; their channel_id is NULL.
    QSqlQuery q = s.db.exec(
        QStringLiteral("SELECT a.stored_name, a.content_type, a.filename, a.uploader_id, m.channel_id "
                       "FROM attachments a LEFT JOIN messages m ON m.id = a.message_id WHERE a.id = ?"),
        {req.param(QStringLiteral("attachmentId"))});
    if (!q.next())
        throw HttpError::notFound(QStringLiteral("The attachment"));
    const QString me = req.me().userId;
    // Anyone other than the uploader gets the same 404 for an unattached file, or for a channel
    // they cannot open, as for a missing id, so the response does not reveal that the file exists.
    if (q.value(3).toString() != me) {
        if (q.value(4).isNull())
            throw HttpError::notFound(QStringLiteral("The attachment"));
        try {
            access::requireChannel(s.db, q.value(4).toString(), me);
        } catch (const HttpError &) {
            throw HttpError::notFound(QStringLiteral("The attachment"));
        }
    }
    bool ok = false;
    QByteArray data = uploads::readBytes(s.config, q.value(0).toString(), &ok);
    // The row can outlive its bytes; that case is a 410, not a 404.
    if (!ok)
        throw HttpError(410, QStringLiteral("gone"), QStringLiteral("The file is no longer stored."));
    const QString type = q.value(1).toString();
    Response r = Response::bytes(std::move(data), type.toUtf8());
    // The filename is percent-encoded for the UTF-8 filename* form, so any characters in it
    // survive in the header.
    const QByteArray name = QUrl::toPercentEncoding(q.value(2).toString());
    // Types that sniffer::isInline accepts open in place; all others are sent as downloads.
    const QByteArray disposition =
        sniffer::isInline(type) ? QByteArrayLiteral("inline") : QByteArrayLiteral("attachment");
    r.headers.append(
        qMakePair(QByteArrayLiteral("Content-Disposition"), disposition + "; filename*=UTF-8''" + name));
    // nosniff holds browsers to the stored type, and the sandbox policy with default-src 'none'
    // stops served content from loading resources or running as a normal page.
    r.headers.append(qMakePair(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff")));
    r.headers.append(qMakePair(QByteArrayLiteral("Content-Security-Policy"),
                               QByteArrayLiteral("sandbox; default-src 'none'")));
    return r;
}

} // namespace

void addUploadRoutes(Router &router, Services &s)
{
    router.add(Method::Get, QStringLiteral("/uploads/limits"), Access::SignedIn,
               [](Request &) { return limits(); });
    // Only the upload route passes its own body limit.
    router.add(
        Method::Post, QStringLiteral("/uploads"), Access::SignedIn,
        [&s](Request &req) { return upload(s, req); }, kUploadBodyLimit);
    router.add(Method::Get, QStringLiteral("/uploads/{attachmentId}"), Access::SignedIn,
               [&s](Request &req) { return download(s, req); });
}

} // namespace devserver
