/*
 * Implements the session side of the request pipeline on top of an AuthStore. Most methods forward
 * straight to the store. refresh runs tokenRefresh through a SingleFlight, so overlapping calls
 * share one exchange. tokenRefresh posts the stored refresh token and saves the new tokens on
 * success. On a 401 it clears the store; every other outcome, thrown failures included, ends as
 * false.
 */
#include "data/api/session_authenticator.h"

#include "data/api/json_body.h"
#include "domain/json_reader.h"

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// POST "/auth/refresh" with the stored refresh token, on a client without
// session steps. True when new tokens were saved.
QCoro::Task<bool> tokenRefresh(std::shared_ptr<AuthStore> store, Logger logger, RestTransport transport)
{
    const std::optional<QString> refreshToken = co_await store->refreshToken();
    // With no refresh token stored there is nothing to exchange, so no request is sent.
    if (!refreshToken)
        co_return false;
    try {
        HttpRequest request;
        request.method = "POST";
        request.path = u"/auth/refresh"_s;
        request.body = JsonBody().add("refresh_token"_L1, *refreshToken).toJson();
        const HttpResponse response = co_await transport.send(std::move(request));
        // A 401 means the refresh token itself was refused, so the stored session is cleared.
        if (response.statusCode == 401) {
            logger.info(u"refresh rejected \u2014 signing out"_s);
            co_await store->clear();
            co_return false;
        }
        // Any other status below 500, or a 200 with no body, keeps the stored tokens. 5xx and
        // network failures arrive as exceptions and end in the catch below, also keeping them.
        if (response.statusCode != 200 || !response.hasBody()) {
            logger.warning(u"refresh failed with %1 \u2014 keeping the session"_s.arg(response.statusCode));
            co_return false;
        }
        const QJsonValue body = response.json();
        if (body.isUndefined())
            throw FormatError(u"the refresh answer is not JSON"_s);
        if (!body.isObject())
            throw TypeError(u"the refresh answer: expected an object, got %1"_s.arg(JsonReader::typeName(body)));
        const QJsonValue tokens = body.toObject().value("tokens"_L1);
        if (!tokens.isObject())
            throw TypeError(u"the refresh answer: \"tokens\" expected an object, got %1"_s.arg(JsonReader::typeName(tokens)));
        co_await store->save(AuthTokens::fromJson(tokens.toObject()));
        co_return true;
    } catch (...) {
        logger.warning(u"token refresh failed"_s, std::current_exception());
        co_return false;
    }
}

} // namespace

SessionAuthenticator::SessionAuthenticator(std::shared_ptr<AuthStore> store, Logger logger)
    : m_store(std::move(store)), m_logger(std::move(logger))
{
}

std::optional<QString> SessionAuthenticator::accessToken() const
{
    return m_store->accessToken();
}

QCoro::Task<bool> SessionAuthenticator::refresh(RestTransport transport)
{
    // The lambda captures copies of the store handle, logger and transport rather than this.
    auto store = m_store;
    Logger logger = m_logger;
    return m_refresh.run([store, logger, transport]() { return tokenRefresh(store, logger, transport); });
}

QCoro::Task<> SessionAuthenticator::onSessionRejected()
{
    return m_store->clear();
}

QCoro::Task<> SessionAuthenticator::saveTokens(AuthTokens tokens)
{
    return m_store->save(std::move(tokens));
}

QCoro::Task<std::optional<QString>> SessionAuthenticator::storedRefreshToken()
{
    return m_store->refreshToken();
}

QCoro::Task<> SessionAuthenticator::clearSession()
{
    return m_store->clear();
}

} // namespace velmora
