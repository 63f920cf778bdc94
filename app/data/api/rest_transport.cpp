/*
 * Sends the REST client's requests through a shared QNetworkAccessManager, and turns each outcome
 * into an HttpResponse or a thrown TransportFailure. Copies of RestTransport share one State: the
 * manager, the base URL, the time-outs, the replies in flight and the closed flag. close marks the
 * State and aborts those replies. send resolves the URL and starts the reply, moving one
 * single-shot timer through connection, send and receive phases as signals arrive. When the reply
 * finishes, send classifies it: its own endings first, then a close, then network errors, a
 * missing status and 5xx.
 */
#include "data/api/rest_transport.h"

#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// Why the transport itself ended a request, when it did.
struct Ending {
    // Set by the timer or the cancel signal just before they abort the reply. It stays empty when
    // the reply ends on its own, so send can tell its own aborts from Qt's errors.
    std::optional<TransportFailureKind> kind;
};

// Any error not listed here, including every HTTP-level one, maps to unknown.
TransportFailureKind kindOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return TransportFailureKind::connectionError;
    case QNetworkReply::TimeoutError:
        return TransportFailureKind::connectionTimeout;
    case QNetworkReply::OperationCanceledError:
        return TransportFailureKind::cancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return TransportFailureKind::badCertificate;
    default:
        return TransportFailureKind::unknown;
    }
}

// Errors below the HTTP layer: the status, if any, cannot be trusted.
bool isNetworkLevel(QNetworkReply::NetworkError error)
{
    // Relies on QNetworkReply's numbering: codes below ContentAccessDenied are the connection and
    // proxy groups. Content, protocol and server errors still carry an HTTP status and are judged
    // by it.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// A file name inside the quoted filename parameter of a form part; quotes and
// line breaks are escaped as HTML forms do, so a name cannot end the header.
QByteArray quotedFileName(const QString &name)
{
    QByteArray out;
    // Works on the UTF-8 bytes, so non-ASCII characters pass through unchanged. Example: a"b
    // becomes a%22b.
    for (const char c : name.toUtf8()) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

} // namespace

QJsonValue HttpResponse::json() const
{
    // An empty body and unparsable text both give undefined.
    if (body.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    // Scalars at the top level: QJsonDocument does not keep them.
    return QJsonValue(QJsonValue::Undefined);
}

// Each running send holds this too, so a send can finish after the RestTransport that started it
// is gone.
struct RestTransport::State {
    QPointer<QNetworkAccessManager> manager;
    QString baseUrl;
    // The parsed base URL, used by isServerOrigin.
    QUrl base;
    TransportTimeouts timeouts;
    // Replies started and not yet finished; close aborts each one.
    QSet<QNetworkReply *> inFlight;
    bool closed = false;
};

RestTransport::RestTransport(QNetworkAccessManager *manager, QString baseUrl, TransportTimeouts timeouts)
    : m_state(std::make_shared<State>())
{
    m_state->manager = manager;
    m_state->base = QUrl(baseUrl);
    m_state->baseUrl = std::move(baseUrl);
    m_state->timeouts = timeouts;
}

const QString &RestTransport::baseUrl() const
{
    return m_state->baseUrl;
}

QNetworkAccessManager *RestTransport::manager() const
{
    return m_state->manager;
}

QUrl RestTransport::resolve(const QString &path, const QList<std::pair<QString, QString>> &query) const
{
    QString text;
    // The prefix test is case-sensitive: "HTTPS:" is taken as a relative path and appended to the
    // base.
    if (path.startsWith("http:"_L1) || path.startsWith("https:"_L1)) {
        text = path;
    } else {
        text = m_state->baseUrl + path;
        // Collapse doubled slashes of the path part (after "scheme://").
        const qsizetype schemeEnd = text.indexOf("://"_L1);
        const qsizetype start = schemeEnd < 0 ? 0 : schemeEnd + 3;
        qsizetype end = text.indexOf(u'?', start);
        if (end < 0)
            end = text.size();
        QString rest = text.mid(start, end - start);
        // Replacing until no "//" is left also shrinks runs of three or more slashes to one.
        while (rest.contains("//"_L1))
            rest.replace("//"_L1, "/"_L1);
        text = text.left(start) + rest + text.mid(end);
    }
    if (!query.isEmpty()) {
        QString encoded;
        for (const auto &[key, value] : query) {
            if (!encoded.isEmpty())
                encoded += u'&';
            encoded += QString::fromLatin1(QUrl::toPercentEncoding(key)) + u'='
                + QString::fromLatin1(QUrl::toPercentEncoding(value));
        }
        // Uses "&" when the path already has a query, so both sets are kept. Example: "a b" is
        // encoded as "a%20b".
        text += (text.contains(u'?') ? u'&' : u'?') + encoded;
    }
    return QUrl(text);
}

bool RestTransport::isServerOrigin(const QUrl &url) const
{
    const QUrl &base = m_state->base;
    return url.isValid() && url.scheme() == base.scheme() && url.host() == base.host()
        && url.port(url.scheme() == "https"_L1 ? 443 : 80) == base.port(base.scheme() == "https"_L1 ? 443 : 80);
}

void RestTransport::close()
{
    // Set before aborting, so a send starting after this fails at once.
    m_state->closed = true;
    // abort() finishes the reply at once; take a copy, the set shrinks meanwhile.
    const QSet<QNetworkReply *> replies = m_state->inFlight;
    for (QNetworkReply *reply : replies)
        reply->abort();
}

QCoro::Task<HttpResponse> RestTransport::send(HttpRequest request) const
{
    // Only the shared state is used after the first wait, never `this`.
    const std::shared_ptr<State> state = m_state;
    // A null manager means the QPointer saw it destroyed. This and an already cancelled token both
    // throw before any request starts.
    if (state->closed || !state->manager)
        throw TransportFailure(TransportFailureKind::cancelled, u"the HTTP client is closed"_s);
    if (request.cancel && request.cancel->isCancelled())
        throw TransportFailure(TransportFailureKind::cancelled, u"the request was cancelled"_s);

    const QUrl url = resolve(request.path, request.query);
    QNetworkRequest networkRequest(url);
    // Credentials may be on the request: never follow a redirect to another origin.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                isServerOrigin(url) ? QNetworkRequest::SameOriginRedirectPolicy
                                                    : QNetworkRequest::NoLessSafeRedirectPolicy);
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
        networkRequest.setRawHeader(it.key(), it.value());

    QNetworkReply *reply = nullptr;
    if (request.upload) {
        auto *file = new QFile(request.upload->path);
        if (!file->open(QIODevice::ReadOnly)) {
            const QString error = file->errorString();
            // The file has no owner yet, so it is deleted here.
            delete file;
            throw TransportFailure(TransportFailureKind::unknown,
                                   u"could not read the file to upload: %1"_s.arg(error));
        }
        auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        part.setRawHeader("Content-Disposition",
                          "form-data; name=\"file\"; filename=\"" + quotedFileName(request.upload->name) + '"');
        part.setBodyDevice(file);
        // The file is read while the body streams. It is a child of the multi-part, which becomes
        // a child of the reply, so both are freed with the reply.
        file->setParent(multiPart);
        multiPart->append(part);
        reply = state->manager->post(networkRequest, multiPart);
        multiPart->setParent(reply);
    } else {
        if (request.body) {
            networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, "application/json"_ba);
            reply = state->manager->sendCustomRequest(networkRequest, request.method, *request.body);
        } else {
            // No device at all: with an empty one Qt never reports the request as sent.
            reply = state->manager->sendCustomRequest(networkRequest, request.method,
                                                      static_cast<QIODevice *>(nullptr));
        }
    }
    // Added before the first wait, so a close during the request aborts it.
    state->inFlight.insert(reply);

    // Time-outs by phase: reaching the server, sending the body, awaiting data.
    auto ending = std::make_shared<Ending>();
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    // Shared by arm and the timeout handler, so a timeout reports the phase the timer was last
    // armed for.
    auto phase = std::make_shared<TransportFailureKind>(TransportFailureKind::connectionTimeout);
    const TransportTimeouts timeouts = state->timeouts;
    // Each call restarts the one timer. The limits therefore measure time without progress, not
    // total time.
    auto arm = [timer, phase](TransportFailureKind kind, std::chrono::milliseconds after) {
        *phase = kind;
        timer->start(after);
    };
    // With the reply as context, the handler goes away with the reply.
    QObject::connect(timer, &QTimer::timeout, reply, [reply, ending, phase] {
        ending->kind = *phase;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                     [arm, phase, timeouts, progress = request.progress](qint64 sent, qint64 total) {
                         // Once the receive phase has begun, later upload progress cannot move the
                         // phase back. Example: 40 of 100 bytes sent restarts the send time-out.
                         // 100 of 100 switches to the receive time-out. With 0 bytes sent, the
                         // connection time-out keeps running.
                         if (*phase != TransportFailureKind::receiveTimeout && sent > 0) {
                             if (sent == total)
                                 arm(TransportFailureKind::receiveTimeout, timeouts.receive);
                             else
                                 arm(TransportFailureKind::sendTimeout, timeouts.send);
                         }
                         // Progress is reported only when the total size is known.
                         if (progress && total > 0)
                             progress(sent, total);
                     });
    QObject::connect(reply, &QNetworkReply::requestSent, reply,
                     [arm, timeouts] { arm(TransportFailureKind::receiveTimeout, timeouts.receive); });
    auto receiving = [arm, timeouts] { arm(TransportFailureKind::receiveTimeout, timeouts.receive); };
    // Each header or data arrival restarts the receive time-out, so a slow but steady answer is
    // not cut off.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, receiving);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, receiving);
    if (request.cancel) {
        QObject::connect(request.cancel->notifier(), &CancelSignal::cancelled, reply,
                         [reply, ending] {
                             ending->kind = TransportFailureKind::cancelled;
                             reply->abort();
                         });
    }
    // Armed last, after every handler is connected.
    arm(TransportFailureKind::connectionTimeout, timeouts.connect);

    co_await reply;

    // Stopped so a late timeout cannot abort a finished reply. deleteLater keeps the reply
    // readable for the rest of this function.
    timer->stop();
    state->inFlight.remove(reply);
    reply->deleteLater();

    const QNetworkReply::NetworkError error = reply->error();
    // Checked first: after the transport's own abort, the reply's error reads as an ordinary
    // cancel. A time-out must surface with its phase's kind.
    if (ending->kind) {
        throw TransportFailure(*ending->kind,
                               u"%1: %2"_s.arg(transportFailureKindName(*ending->kind), url.toDisplayString()));
    }
    // A reply aborted by close fails as cancelled, with the client's own message.
    if (state->closed && error == QNetworkReply::OperationCanceledError)
        throw TransportFailure(TransportFailureKind::cancelled, u"the HTTP client was closed"_s);
    // HTTP-level errors such as 404 fall through and are returned with their status.
    if (isNetworkLevel(error)) {
        throw TransportFailure(kindOf(error), u"%1: %2"_s.arg(transportFailureKindName(kindOf(error)),
                                                              reply->errorString()));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    HttpResponse response;
    // A missing status is stored as 0, which is thrown just below.
    response.statusCode = status.isValid() ? status.toInt() : 0;
    response.body = reply->readAll();
    if (response.statusCode == 0) {
        throw TransportFailure(TransportFailureKind::badResponse,
                               u"bad response: no HTTP status from %1"_s.arg(url.toDisplayString()));
    }
    // A 5xx is thrown with its status and body attached. Every status below 500, including 401 and
    // 404, is returned for callers to handle.
    if (response.statusCode >= 500) {
        throw TransportFailure(TransportFailureKind::badResponse,
                               u"bad response: status %1 from %2"_s.arg(response.statusCode)
                                   .arg(url.toDisplayString()),
                               response.statusCode, response.body);
    }
    co_return response;
}

} // namespace velmora

