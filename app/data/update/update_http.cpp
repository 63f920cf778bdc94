/*
 * Runs the two kinds of update request over one QNetworkAccessManager made on first use: get keeps
 * a bounded body in memory, download streams it into a file. Both build their request through
 * plainRequest and arm a single-shot timer that every sign of activity restarts. When they abort a
 * reply themselves, they first record the reason in a shared Ending. Once the reply finishes, each
 * checks in turn its own reason, a network-level error, size or status and written length, and
 * throws UpdateHttpError for the first that fails, so a self-made reason wins over Qt's
 * cancellation error.
 */
#include "data/update/update_http.h"

#include <QCoro/QCoroNetworkReply>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// Also limits each read in download's drain loop.
constexpr qint64 readBufferBytes = 256 * 1024;

QNetworkRequest plainRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // Nothing from a session, a cookie jar or an earlier login travels with these.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // This policy follows redirects except those from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

// Errors below HTTP (no connection, TLS, cancelled): there is no status to trust.
bool isNetworkLevel(QNetworkReply::NetworkError error)
{
    // Depends on QNetworkReply's numbering: connection, TLS and proxy errors come before
    // ContentAccessDenied, while HTTP errors such as a 404 come after it and leave the status
    // readable.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

QString seconds(std::chrono::milliseconds ms)
{
    // Example: 8000 ms gives "8" and 1500 ms gives "1.5".
    return QString::number(double(ms.count()) / 1000.0);
}

int statusOf(const QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // 0 means no HTTP status arrived; get treats that as a failure and download as a non-2xx
    // answer.
    return status.isValid() ? status.toInt() : 0;
}

// Why we ended a reply ourselves, when we did.
struct Ending {
    QString reason;
};

} // namespace

UpdateHttp::UpdateHttp() = default;

std::shared_ptr<QNetworkAccessManager> UpdateHttp::manager() const
{
    // Made on first use: the start-up step builds a client it rarely needs.
    if (!m_manager)
        m_manager = std::make_shared<QNetworkAccessManager>();
    return m_manager;
}

QCoro::Task<UpdateHttpResponse> UpdateHttp::get(QUrl url, qint64 maxBytes,
                                                std::chrono::milliseconds idle) const
{
    // Held locally so the manager stays alive while the reply is awaited.
    const std::shared_ptr<QNetworkAccessManager> manager = this->manager();
    QNetworkRequest request = plainRequest(url);
    request.setRawHeader("Accept", "application/json");
    QNetworkReply *reply = manager->get(request);
    // A small internal buffer makes readyRead arrive in pieces, so the size check can stop a large
    // body early.
    reply->setReadBufferSize(readBufferBytes);
    auto ending = std::make_shared<Ending>();
    auto body = std::make_shared<QByteArray>();
    // Parented to the reply, so it is deleted together with it.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, ending, idle] {
        ending->reason = u"no answer within %1 seconds"_s.arg(seconds(idle));
        reply->abort();
    });
    // The reason is set before abort, so the check after the reply finishes reports the size
    // instead of Qt's cancellation.
    auto tooLarge = [reply, ending, maxBytes] {
        ending->reason = u"the answer is larger than %1 bytes"_s.arg(maxBytes);
        reply->abort();
    };
    // The idle clock restarts once the request has gone out, so sending counts as activity.
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [timer, idle] { timer->start(idle); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, timer, idle, maxBytes, tooLarge] {
        timer->start(idle);
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared Content-Length above the limit is refused before any of the body arrives.
        if (length.isValid() && length.toLongLong() > maxBytes)
            tooLarge();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, timer, idle, body, maxBytes, tooLarge] {
        timer->start(idle);
        body->append(reply->readAll());
        if (body->size() > maxBytes)
            tooLarge();
    });
    timer->start(idle);

    // Resumes when the reply finishes, whether it ended normally or through one of the aborts
    // above.
    co_await reply;

    timer->stop();
    // Deferred deletion, because the reply is still read below.
    reply->deleteLater();
    if (!ending->reason.isEmpty())
        throw UpdateHttpError(ending->reason.toStdString());
    if (isNetworkLevel(reply->error()))
        throw UpdateHttpError(reply->errorString().toStdString());
    // Bytes that arrived after the last readyRead are collected here, and then the limit is
    // checked again.
    body->append(reply->readAll());
    if (body->size() > maxBytes)
        throw UpdateHttpError(u"the answer is larger than %1 bytes"_s.arg(maxBytes).toStdString());
    UpdateHttpResponse response;
    response.status = statusOf(reply);
    // A finished reply without a status did not speak HTTP, so its body is not taken as an answer.
    if (response.status == 0)
        throw UpdateHttpError("the answer carried no HTTP status");
    response.body = std::move(*body);
    response.url = reply->url();
    co_return response;
}

QCoro::Task<> UpdateHttp::download(QUrl url, QString path, Progress progress, std::chrono::milliseconds stall,
                                   std::chrono::milliseconds progressInterval) const
{
    const std::shared_ptr<QNetworkAccessManager> manager = this->manager();
    auto file = std::make_shared<QFile>(path);
    // Truncate makes an earlier file at this path start over from zero bytes.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw UpdateHttpError(u"could not write %1: %2"_s.arg(path, file->errorString()).toStdString());

    QNetworkRequest request = plainRequest(url);
    // The bytes as published: what is hashed and what the length counts.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = manager->get(request);
    // Bytes wait in the socket rather than in memory until they are written out.
    reply->setReadBufferSize(readBufferBytes);
    auto ending = std::make_shared<Ending>();
    auto received = std::make_shared<qint64>(0);
    auto total = std::make_shared<qint64>(-1);
    auto reported = std::make_shared<qint64>(-1);
    auto sinceReport = std::make_shared<QElapsedTimer>();
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    // Only the first reason is kept; later calls still abort but leave that reason unchanged.
    auto fail = [reply, ending](QString reason) {
        if (ending->reason.isEmpty())
            ending->reason = std::move(reason);
        reply->abort();
    };
    QObject::connect(timer, &QTimer::timeout, reply,
                     [fail, stall] { fail(u"no data arrived for %1 seconds"_s.arg(seconds(stall))); });
    // At most one report per interval, counted from the start of the request.
    sinceReport->start();
    auto report = [progress, received, total, reported, sinceReport, progressInterval] {
        // Reports nothing until progressInterval has passed since the start or the last report,
        // and nothing when no new bytes arrived. Example: with an interval of 250 ms, a readyRead
        // at 100 ms reports nothing and the first one after 250 ms reports the total so far.
        if (!progress || *received == *reported || sinceReport->elapsed() < progressInterval.count())
            return;
        *reported = *received;
        sinceReport->start();
        progress(*received, *total);
    };
    auto drain = [reply, file, received, fail, report, ending] {
        // After a failure, incoming bytes are skipped instead of written, so a refused answer's
        // body never reaches the file.
        if (!ending->reason.isEmpty()) {
            reply->skip(reply->bytesAvailable());
            return;
        }
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(readBufferBytes);
            if (chunk.isEmpty())
                break;
            // A short write stops the loop and aborts the reply; bytes arriving afterwards are
            // skipped by the branch above.
            if (file->write(chunk) != chunk.size()) {
                fail(u"could not write %1: %2"_s.arg(file->fileName(), file->errorString()));
                return;
            }
            *received += chunk.size();
        }
        report();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, timer, stall, total, ending] {
        timer->start(stall);
        // Redirects pass through here too; only the final answer counts.
        const int status = statusOf(reply);
        // A 3xx answer is only a redirect hop: its status is ignored and the restarted timer keeps
        // running.
        if (status >= 300 && status < 400)
            return;
        if (status != 0 && (status < 200 || status >= 300)) {
            // Refused: nothing of this answer is written, and the reply ends
            // on its own (aborting a reply that already failed upsets Qt).
            ending->reason = u"the download server answered %1"_s.arg(status);
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        *total = length.isValid() ? length.toLongLong() : -1;
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [timer, stall, drain] {
        timer->start(stall);
        drain();
    });
    timer->start(stall);

    co_await reply;

    timer->stop();
    reply->deleteLater();
    // Bytes still buffered when the reply finishes are written only if it ended without a reason
    // and without a network-level error.
    if (ending->reason.isEmpty() && !isNetworkLevel(reply->error()))
        drain();
    // Flushed and closed before any error is raised, so the file holds everything received up to
    // that point.
    const bool flushed = file->flush();
    file->close();
    if (!ending->reason.isEmpty())
        throw UpdateHttpError(ending->reason.toStdString());
    if (isNetworkLevel(reply->error()))
        throw UpdateHttpError(reply->errorString().toStdString());
    const int status = statusOf(reply);
    // Also fails a finished reply whose status is 0, with the message "answered 0".
    if (status < 200 || status >= 300)
        throw UpdateHttpError(u"the download server answered %1"_s.arg(status).toStdString());
    if (!flushed || file->error() != QFileDevice::NoError)
        throw UpdateHttpError(u"could not write %1: %2"_s.arg(path, file->errorString()).toStdString());
    // Checked only when a positive length was declared. Example: total 1000 and received 640 fail
    // with "the connection ended after 640 of 1000 bytes".
    if (*total > 0 && *received != *total)
        throw UpdateHttpError(
            u"the connection ended after %1 of %2 bytes"_s.arg(*received).arg(*total).toStdString());
}

} // namespace velmora
