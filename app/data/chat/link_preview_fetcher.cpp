/*
 * Fetches a page's title and description with a network manager of its own, which keeps no
 * cookies, caches nothing and follows no redirect by itself. fetch wraps _fetch and turns every
 * exception into a logged none. _fetch follows up to maxRedirects redirects by hand under one
 * deadline: before each hop it asks _hopAllowed whether the host may be reached, then lets
 * _request perform it. _request keeps only the status, the Location headers and at most maxBytes
 * of body, stopping the download once these are known. dispose cancels a token that aborts every
 * reply still open.
 */
#include "data/chat/link_preview_fetcher.h"

#include "data/chat/address_policy.h"
#include "data/chat/page_meta.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QHostInfo>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QAuthenticator>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// A jar that never keeps a cookie: one site's answer cannot follow the user to the next.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    // Never sends a cookie, and the next override never stores one.
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

class HostLookup : public QObject {
    Q_OBJECT
public:
    void start(const QString &host)
    {
        // Bound to this object, so a lookup that finishes after systemResolve gave up and
        // destroyed it delivers nothing.
        QHostInfo::lookupHost(host, this, [this](const QHostInfo &info) {
            // A failed lookup leaves an empty list, which callers read as "did not resolve".
            addresses = info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>();
            emit done();
        });
    }
    QList<QHostAddress> addresses;
signals:
    void done();
};

QCoro::Task<QList<QHostAddress>> systemResolve(QString host, std::chrono::milliseconds timeout)
{
    auto lookup = std::make_unique<HostLookup>();
    lookup->start(host);
    // A time-out gives an empty list, the same as a failed lookup.
    if (!co_await qCoro(lookup.get(), &HostLookup::done, timeout))
        co_return {};
    co_return lookup->addresses;
}

QUrl withoutUserInfo(QUrl url)
{
    // Drops "user:password@", so credentials are neither sent nor logged.
    url.setUserInfo(QString());
    return url;
}

std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    // The time left on the deadline in milliseconds, never below zero.
    return std::chrono::milliseconds(qMax<qint64>(0, deadline.remainingTime()));
}

} // namespace

// The result of one request, before redirects are considered.
struct LinkPreviewFetcher::Hop {
    // 0 when the reply carried no HTTP status.
    int status = 0;
    // Every Location header is kept, so a redirect that names several can be refused.
    QList<QByteArray> locations;
    QByteArray body;
    // Set when the request failed; its text becomes the exception _fetch throws.
    std::optional<QString> error;
};

LinkPreviewFetcher::LinkPreviewFetcher(Logger logger, QObject *parent)
    : LinkPreviewFetcher(std::move(logger), Options{}, parent)
{
}

LinkPreviewFetcher::LinkPreviewFetcher(Logger logger, Options options, QObject *parent)
    : QObject(parent), m_logger(std::move(logger)), m_options(std::move(options)),
      m_manager(new QNetworkAccessManager(this))
{
    m_manager->setCookieJar(new NoCookieJar(m_manager));
    m_manager->setCache(nullptr);
    // Manual redirects let _fetch check each hop with _hopAllowed before it is sent.
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // A site that asks for a password gets none: there are no credentials to give.
    connect(m_manager, &QNetworkAccessManager::authenticationRequired, this, [](QNetworkReply *reply, auto *) {
        // The abort ends the reply as cancelled in _request, so the fetch yields none.
        reply->abort();
    });
}

LinkPreviewFetcher::~LinkPreviewFetcher()
{
    dispose();
}

void LinkPreviewFetcher::dispose()
{
    // The flag stops later fetches in _fetch; the token aborts the replies that _request connected
    // to it.
    m_disposed = true;
    m_disposeToken.cancel();
}

bool LinkPreviewFetcher::isFetchable(const QUrl &uri)
{
    const QString scheme = uri.scheme().toLower();
    return uri.isValid() && (scheme == "http"_L1 || scheme == "https"_L1) && !uri.host().isEmpty();
}

QCoro::Task<std::optional<LinkPreview>> LinkPreviewFetcher::fetch(QUrl uri, CancelToken cancel)
{
    // Taken before `uri` is moved, so the log line never carries credentials.
    const QUrl shown = withoutUserInfo(uri);
    // Copied because the fetcher may be destroyed while the fetch is suspended.
    const Logger logger = m_logger;
    try {
        co_return co_await _fetch(std::move(uri), std::move(cancel));
    } catch (const std::exception &error) {
        logger.fine(u"preview: could not fetch %1: %2"_s.arg(shown.toString(), errorText(error)));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<LinkPreview>> LinkPreviewFetcher::_fetch(QUrl uri, CancelToken cancel)
{
    if (m_disposed || !isFetchable(uri))
        co_return std::nullopt;
    // Credentials written into a link are not ours to send to its site.
    const QUrl typed = withoutUserInfo(uri);
    // Measured fully encoded and without user info; longer links are not fetched.
    if (typed.toString(QUrl::FullyEncoded).size() > m_options.maxUrlLength)
        co_return std::nullopt;

    // Checked after each await, since the fetcher can be deleted while a hop is in flight.
    const QPointer<LinkPreviewFetcher> self(this);
    // Started once, so every hop shares the same time budget.
    const QDeadlineTimer deadline(m_options.deadline);
    QUrl current = typed;
    // With maxRedirects 3 this allows four requests, the first and three redirects; a fourth
    // redirect ends the loop with none.
    for (int request = 0; request <= m_options.maxRedirects; ++request) {
        if (!co_await _hopAllowed(current, typed, deadline))
            co_return std::nullopt;
        if (!self)
            co_return std::nullopt;
        const Hop hop = co_await _request(current, cancel, deadline);
        if (!self)
            co_return std::nullopt;
        if (hop.error)
            throw std::runtime_error(hop.error->toStdString());
        // Only a 200 answer yields a preview, and none when the page gives no metadata.
        if (hop.status == 200) {
            const std::optional<PageMeta> meta = pageMetaFrom(decodePagePrefix(hop.body));
            // The preview carries the address of the last hop, after redirects.
            const QString url = current.toString();
            if (!meta || url.size() > m_options.maxUrlLength)
                co_return std::nullopt;
            co_return LinkPreview::fromJson(
                QJsonObject{{u"url"_s, url}, {u"title"_s, meta->title}, {u"description"_s, meta->description}});
        }
        // Any other status that is not a redirect, such as 204 or 404, yields none.
        if (hop.status < 300 || hop.status > 399)
            co_return std::nullopt;
        if (hop.locations.size() > 1)
            throw std::runtime_error("the redirect names more than one location");
        if (hop.locations.isEmpty() || hop.locations.first().trimmed().isEmpty())
            co_return std::nullopt;
        const QUrl next = current.resolved(QUrl::fromEncoded(hop.locations.first().trimmed()));
        const QString scheme = next.scheme().toLower();
        // Refuses schemes such as file: and redirects without a host.
        if ((scheme != "http"_L1 && scheme != "https"_L1) || next.host().isEmpty()) {
            m_logger.fine(u"preview: refusing a redirect to %1"_s.arg(next.scheme()));
            co_return std::nullopt;
        }
        current = withoutUserInfo(next);
    }
    co_return std::nullopt;
}

QCoro::Task<bool> LinkPreviewFetcher::_hopAllowed(QUrl target, QUrl typed, QDeadlineTimer deadline)
{
    // Non-public places are reachable only when the user's own link names that very host.
    const QString host = normalizedHost(target);
    const Logger logger = m_logger; // used after the lookup, when this fetcher may be gone
    const Resolver resolver = m_options.resolver;
    // Only the very host of the user's link may be non-public; a redirect from such a link to
    // another private host is refused.
    const bool userAskedForIt = namesNonPublicHost(typed) && host == normalizedHost(typed);
    if (userAskedForIt)
        co_return true;
    // Literal private addresses and localhost names are refused without a lookup.
    if (namesNonPublicHost(target)) {
        m_logger.fine(u"preview: refusing an address inside the network: %1"_s.arg(host));
        co_return false;
    }
    if (!QHostAddress(host).isNull())
        co_return true; // a public address literal
    QList<QHostAddress> addresses;
    if (resolver)
        addresses = co_await resolver(host);
    else
        addresses = co_await systemResolve(host, remaining(deadline));
    // An unresolved name throws, so the fetch ends as a logged none.
    if (addresses.isEmpty())
        throw std::runtime_error("the host name did not resolve");
    // One non-public address among those resolved is enough to refuse the host.
    for (const QHostAddress &address : addresses) {
        if (isNonPublicAddress(address)) {
            logger.fine(u"preview: refusing an address inside the network: %1"_s.arg(host));
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<LinkPreviewFetcher::Hop> LinkPreviewFetcher::_request(QUrl target, CancelToken cancel,
                                                                  QDeadlineTimer deadline)
{
    QNetworkRequest request(target);
    request.setRawHeader("User-Agent", userAgent);
    request.setRawHeader("Accept", accept);
    // The request attributes repeat the manager's settings: no cookies loaded or saved, no reused
    // credentials, always the network, nothing cached.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    // Shared by the reply's handlers and this coroutine, which reads it after the reply ends.
    struct State {
        Hop hop;
        bool stopped = false; // we had what we needed and closed the answer
        // A time-out or cancellation reason, which becomes the hop's error.
        std::optional<QString> abortReason;
    };
    auto state = std::make_shared<State>();
    const qsizetype maxBytes = m_options.maxBytes;

    QNetworkReply *reply = m_manager->get(request);
    // Qt buffers no more than the body this fetch keeps.
    reply->setReadBufferSize(maxBytes);
    // The first stop wins: a timer firing after a deliberate stop is not reported as an error.
    // With a reason it is a failure; without one the data gathered so far is kept.
    auto stop = [reply, state](std::optional<QString> reason) {
        if (state->stopped || state->abortReason)
            return;
        if (reason)
            state->abortReason = std::move(reason);
        else
            state->stopped = true;
        reply->abort();
    };

    // Connecting, then each wait for data, has its own time-out; the deadline bounds the whole fetch.
    auto *idle = new QTimer(reply);
    idle->setSingleShot(true);
    // Names the time-out that fires: connecting first, then each wait for data.
    auto phase = std::make_shared<QString>(u"connection timeout"_s);
    QObject::connect(idle, &QTimer::timeout, reply, [stop, phase] { stop(*phase); });
    idle->start(m_options.connectTimeout);
    const auto receiveTimeout = m_options.receiveTimeout;
    // Each arrival of headers or data restarts the idle timer with the receive time-out; a server
    // sending a chunk every 4 s against a 5 s time-out is ended only by the whole-fetch timer.
    auto receiving = [idle, phase, receiveTimeout] {
        *phase = u"receive timeout"_s;
        idle->start(receiveTimeout);
    };
    auto *whole = new QTimer(reply);
    whole->setSingleShot(true);
    QObject::connect(whole, &QTimer::timeout, reply, [stop] { stop(u"the preview took too long"_s); });
    // Bounded by what is left of the deadline after earlier hops.
    whole->start(remaining(deadline));

    // Headers have arrived; for anything but 200 the Location headers are gathered, matched in any
    // case, and no body is downloaded.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, state, stop, receiving] {
        receiving();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        state->hop.status = status.isValid() ? status.toInt() : 0;
        if (state->hop.status != 200) {
            for (const auto &[name, value] : reply->rawHeaderPairs())
                if (name.compare("location", Qt::CaseInsensitive) == 0)
                    state->hop.locations.append(value);
            stop(std::nullopt); // only the status and the headers matter
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state, stop, receiving, maxBytes] {
        receiving();
        // Reads only what fits the budget: with 262,000 bytes held and a maximum of 262,144, at
        // most 144 more are read.
        state->hop.body += reply->read(maxBytes - state->hop.body.size());
        if (state->hop.body.size() >= maxBytes)
            stop(std::nullopt); // enough of the page: the rest is never downloaded
    });
    // A cancel handle aborts the answer; the abort reads as a cancellation below.
    const QMetaObject::Connection byCaller =
        QObject::connect(cancel.notifier(), SIGNAL(cancelled()), reply, SLOT(abort()));
    const QMetaObject::Connection byDisposal =
        QObject::connect(m_disposeToken.notifier(), SIGNAL(cancelled()), reply, SLOT(abort()));
    // A token cancelled before these connections were made emitted its signal already, so the
    // reply is stopped here.
    if (cancel.isCancelled() || m_disposeToken.isCancelled())
        stop(u"cancelled"_s);

    // Resumes when the reply has finished, after an abort as well.
    co_await reply;

    QObject::disconnect(byCaller);
    QObject::disconnect(byDisposal);
    // Deleted later because its error, status and remaining data are still read below.
    reply->deleteLater();
    Hop hop = std::move(state->hop);
    // A deliberate stop leaves the hop as recorded, with no error, although the reply itself
    // reports the abort.
    if (state->abortReason) {
        hop.error = state->abortReason;
    } else if (!state->stopped) {
        // An abort with no reason of its own comes from the caller's token, from dispose or from a
        // refused password request.
        if (reply->error() == QNetworkReply::OperationCanceledError)
            hop.error = u"cancelled"_s;
        else if (reply->error() != QNetworkReply::NoError
                 && (reply->error() < QNetworkReply::ContentAccessDenied || hop.status == 0))
            hop.error = reply->errorString();
        else {
            // Read again, in case no metadata signal set the status.
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            hop.status = status.isValid() ? status.toInt() : 0;
            // The rest of a 200 body left in the buffer, within the budget.
            if (hop.status == 200)
                hop.body += reply->read(maxBytes - hop.body.size());
        }
    }
    // The body never exceeds maxBytes, whatever was read.
    hop.body.truncate(maxBytes);
    co_return hop;
}

} // namespace velmora

#include "link_preview_fetcher.moc"
