/*
 * Implements the REST client's request pipeline and its account, community, channel, member,
 * invite and notification operations. Each operation builds a path from seg-escaped identifiers
 * and an optional JsonBody, and passes them to _request. _request packs them into an HttpRequest
 * for send, which attaches the ambient cancel token and runs runPipeline. runPipeline adds the
 * bearer header, refreshes once on a 401 and replays the request. _requestObject and _requestNone
 * then turn the response into a decoded object or nothing. Both throw ApiException through
 * _throwIfError for any non-2xx status.
 */
#include "data/api/api_client.h"

#include "data/api/api_client_p.h"
#include "domain/json_reader.h"

#include <QJsonArray>
#include <QNetworkAccessManager>

namespace velmora {

using namespace Qt::StringLiterals;
using apiDetail::seg;
using apiDetail::successObject;

namespace {

// Paths under /auth/ never get the bearer header and never start a refresh, because runPipeline
// treats them as outside the session.
bool isAuthPath(const QString &path)
{
    return path.startsWith("/auth/"_L1);
}

// The request pipeline of the session: bearer header, then refresh and one replay on a 401.
QCoro::Task<HttpResponse> runPipeline(RestTransport transport, std::shared_ptr<Authenticator> auth, Logger logger,
                                      HttpRequest request)
{
    // The URL is resolved first so the origin check sees the final address, including an absolute
    // URL that points somewhere else.
    const QUrl url = transport.resolve(request.path, request.query);
    // Credentials belong to the server's origin alone.
    const bool withSession = auth && !isAuthPath(request.path) && transport.isServerOrigin(url);
    if (!withSession) {
        request.headers.remove("Authorization"_ba);
    } else if (const std::optional<QString> token = auth->accessToken()) {
        // With no access token yet, the request goes out without a header; a 401 it gets still
        // takes the refresh path below.
        request.headers.insert("Authorization"_ba, "Bearer " + token->toUtf8());
    }

    HttpResponse response = co_await transport.send(request);
    // Only a 401 on a session request is handled here; every other status, including other 4xx,
    // goes back to the caller as is.
    if (!withSession || response.statusCode != 401)
        co_return response;
    // The retried flag limits each request to one refresh and one replay. A replay refused with
    // 401 again ends the session through onSessionRejected and returns that second 401.
    if (request.retried) {
        co_await auth->onSessionRejected();
        co_return response;
    }
    // If the refresh fails, the original 401 is returned as is, and onSessionRejected is not
    // called on this path.
    if (!co_await auth->refresh(transport))
        co_return response;

    request.retried = true;
    std::optional<HttpResponse> replayed;
    try {
        // The replay runs through runPipeline again, so it picks up the refreshed token. Because
        // retried is now set, a second 401 lands in the branch above instead of looping.
        replayed = co_await runPipeline(transport, auth, logger, request);
    } catch (const std::exception &error) {
        logger.warning(u"failed to replay request after refresh"_s, error);
    }
    // If the replay throws a std::exception, it is logged and the first 401 response is returned
    // in its place. Callers therefore see that 401, not the replay's exception.
    co_return replayed ? std::move(*replayed) : std::move(response);
}

QString apiBaseUrl(const AppConfig &config)
{
    // Plain concatenation: no separator is added or removed, so the configured server value is
    // used exactly as it stands.
    return config.server() + "/api/v1"_L1;
}

} // namespace

namespace apiDetail {

// Percent-encodes an identifier as a single path segment, so characters such as "/" or "?" cannot
// change the route; for example "a/b" becomes "a%2Fb".
QString seg(const QString &id)
{
    // "." and ".." would survive any escaping as dot segments of the path.
    if (id == "."_L1 || id == ".."_L1)
        throw FormatError(u"\"%1\" is not a usable identifier"_s.arg(id));
    // The encoded bytes are pure ASCII, so reading them as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// The status is checked first, so an error body is never returned as data. A 2xx with no body is a
// FormatError, for example a 204 where content is expected.
const QByteArray &successBody(const HttpResponse &response)
{
    ApiClient::_throwIfError(response);
    if (!response.hasBody())
        throw FormatError(u"the server answered %1 without a body"_s.arg(response.statusCode));
    return response.body;
}

QJsonObject successObject(const HttpResponse &response)
{
    return parseJsonObject(successBody(response));
}

} // namespace apiDetail

// m_manager is declared before m_transport, so it already exists when the transport is built from
// it. The manager is a Qt child of the client and is deleted with it.
ApiClient::ApiClient(const AppConfig &config, std::shared_ptr<Authenticator> authenticator, Logger logger,
                     TransportTimeouts timeouts, QObject *parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)),
      m_transport(m_manager, apiBaseUrl(config), timeouts), m_authenticator(std::move(authenticator)),
      m_logger(std::move(logger))
{
}

ApiClient::~ApiClient()
{
    // The destructor body runs before QObject deletes its children, so requests still in flight
    // are aborted while the network manager is still alive.
    dispose();
}

void ApiClient::dispose()
{
    m_transport.close();
}

const QString &ApiClient::baseUrl() const
{
    return m_transport.baseUrl();
}

QNetworkAccessManager *ApiClient::networkManager() const
{
    return m_manager;
}

QUrl ApiClient::resolveUrl(const QString &path) const
{
    return m_transport.resolve(path);
}

bool ApiClient::isServerOrigin(const QUrl &url) const
{
    return m_transport.isServerOrigin(url);
}

QCoro::Task<HttpResponse> ApiClient::send(HttpRequest request)
{
    // A provider recomputed while this request runs aborts it (see CancelToken::ambient).
    if (!request.cancel)
        request.cancel = CancelToken::ambient();
    // runPipeline gets its own copies of the transport, the authenticator pointer and the logger,
    // so it does not read the client's fields after it starts.
    return runPipeline(m_transport, m_authenticator, m_logger, std::move(request));
}

// Example: a 403 whose body is an object with "error" and "message" throws ApiException(403, those
// values, any "fields" records). Missing keys fall back to the defaults. A 400 whose body is not a
// JSON object throws with the defaults alone. 1xx and 3xx statuses count as errors here too.
void ApiClient::_throwIfError(const HttpResponse &response)
{
    const int status = response.statusCode;
    if (status >= 200 && status <= 299)
        return;
    const QJsonValue body = response.json();
    if (!body.isObject())
        throw ApiException(status, ApiException::defaultError, ApiException::defaultMessage);
    const QJsonObject object = body.toObject();
    const JsonReader r(object, "ApiError");
    throw ApiException(status, r.string("error"_L1, ApiException::defaultError),
                       r.string("message"_L1, ApiException::defaultMessage),
                       r.records<FieldError>("fields"_L1));
}


// The request is built with no cancel token, so send gives it the ambient one.
QCoro::Task<HttpResponse> ApiClient::_request(QByteArray method, QString path, std::optional<QByteArray> body,
                                              QList<std::pair<QString, QString>> query)
{
    HttpRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    request.query = std::move(query);
    return send(std::move(request));
}

// A non-2xx status or an empty body throws before any decoding is attempted.
QCoro::Task<QJsonObject> ApiClient::_requestObject(QByteArray method, QString path,
                                                   std::optional<QByteArray> body,
                                                   QList<std::pair<QString, QString>> query)
{
    const HttpResponse response =
        co_await _request(std::move(method), std::move(path), std::move(body), std::move(query));
    co_return successObject(response);
}

// For endpoints whose success body is ignored: only the status is checked, so a 204 with no body
// succeeds.
QCoro::Task<> ApiClient::_requestNone(QByteArray method, QString path, std::optional<QByteArray> body)
{
    const HttpResponse response = co_await _request(std::move(method), std::move(path), std::move(body));
    _throwIfError(response);
}

// ---- Account and session ----

QCoro::Task<AuthResult> ApiClient::login(QString username, QString password)
{
    const QByteArray body = JsonBody().add("username"_L1, username).add("password"_L1, password).toJson();
    // The authenticator pointer is copied before suspending, and only this local copy is used
    // after the response. Tokens are saved only after AuthResult decodes, so a refused or
    // malformed login stores nothing.
    const std::shared_ptr<Authenticator> auth = m_authenticator;
    const AuthResult result = AuthResult::fromJson(co_await _requestObject("POST", u"/auth/login"_s, body));
    if (auth)
        co_await auth->saveTokens(result.tokens);
    co_return result;
}

QCoro::Task<AuthResult> ApiClient::registerAccount(QString inviteCode, QString username, QString displayName,
                                                   QString password)
{
    const QByteArray body = JsonBody()
                                .add("invite_code"_L1, inviteCode)
                                .add("username"_L1, username)
                                .add("display_name"_L1, displayName)
                                .add("password"_L1, password)
                                .toJson();
    const std::shared_ptr<Authenticator> auth = m_authenticator;
    const AuthResult result = AuthResult::fromJson(co_await _requestObject("POST", u"/auth/register"_s, body));
    // Same order as login: tokens are saved only once the answer has decoded into an AuthResult.
    if (auth)
        co_await auth->saveTokens(result.tokens);
    co_return result;
}

QCoro::Task<> ApiClient::logout()
{
    const std::shared_ptr<Authenticator> auth = m_authenticator;
    const Logger logger = m_logger;
    // Without an authenticator there is no session to end, and no request is sent.
    if (!auth)
        co_return;
    // The server call is best effort. Any std::exception from reading the stored token or sending
    // the request is logged, and the response status is never checked. The local session is
    // cleared in every case.
    try {
        // With no stored refresh token, the server is not contacted at all.
        if (const std::optional<QString> refreshToken = co_await auth->storedRefreshToken()) {
            const QByteArray body = JsonBody().add("refresh_token"_L1, *refreshToken).toJson();
            co_await _request("POST", u"/auth/logout"_s, body);
        }
    } catch (const std::exception &error) {
        logger.warning(u"logout request failed, clearing local session anyway"_s, error);
    }
    co_await auth->clearSession();
}

QCoro::Task<User> ApiClient::getMe()
{
    co_return User::fromJson(co_await _requestObject("GET", u"/me"_s));
}

// ---- Communities, channels, members and invites ----

QCoro::Task<QList<Community>> ApiClient::listCommunities()
{
    const QJsonObject body = co_await _requestObject("GET", u"/communities"_s);
    // List endpoints answer with an object that wraps the array; the records under "communities"
    // are decoded one by one.
    co_return JsonReader(body, "CommunityList").records<Community>("communities"_L1);
}

QCoro::Task<Community> ApiClient::createCommunity(QString name)
{
    // The description is always sent as an empty string; this operation offers no way to set it.
    const QByteArray body = JsonBody().add("name"_L1, name).add("description"_L1, u""_s).toJson();
    co_return Community::fromJson(co_await _requestObject("POST", u"/communities"_s, body));
}

QCoro::Task<> ApiClient::deleteCommunity(QString communityId)
{
    // This is not a coroutine: seg runs during the call itself. A "." or ".." identifier therefore
    // throws FormatError straight from deleteCommunity, not when the task is awaited. The other
    // non-coroutine operations in this file behave the same way.
    return _requestNone("DELETE", "/communities/"_L1 + seg(communityId));
}

QCoro::Task<QList<Channel>> ApiClient::listChannels(QString communityId)
{
    const QJsonObject body = co_await _requestObject("GET", "/communities/"_L1 + seg(communityId) + "/channels"_L1);
    co_return JsonReader(body, "ChannelList").records<Channel>("channels"_L1);
}

QCoro::Task<Channel> ApiClient::createChannel(QString communityId, ChannelKind kind, QString name)
{
    // channelKinds::wire gives the server's string for the kind, and the topic always starts
    // empty.
    const QByteArray body = JsonBody()
                                .add("name"_L1, name)
                                .add("kind"_L1, channelKinds::wire(kind))
                                .add("topic"_L1, u""_s)
                                .toJson();
    co_return Channel::fromJson(
        co_await _requestObject("POST", "/communities/"_L1 + seg(communityId) + "/channels"_L1, body));
}

QCoro::Task<Channel> ApiClient::renameChannel(QString channelId, QString name, QString topic)
{
    // Name and topic are both sent every time, so a caller that only renames must pass the current
    // topic to keep it.
    const QByteArray body = JsonBody().add("name"_L1, name).add("topic"_L1, topic).toJson();
    co_return Channel::fromJson(co_await _requestObject("PATCH", "/channels/"_L1 + seg(channelId), body));
}

QCoro::Task<> ApiClient::deleteChannel(QString channelId)
{
    return _requestNone("DELETE", "/channels/"_L1 + seg(channelId));
}

QCoro::Task<QList<Member>> ApiClient::listMembers(QString communityId)
{
    const QJsonObject body = co_await _requestObject("GET", "/communities/"_L1 + seg(communityId) + "/members"_L1);
    co_return JsonReader(body, "MemberList").records<Member>("members"_L1);
}

QCoro::Task<> ApiClient::inviteToCommunity(QString communityId, QString userId)
{
    return _requestNone("POST", "/communities/"_L1 + seg(communityId) + "/members"_L1,
                        JsonBody().add("user_id"_L1, userId).toJson());
}

QCoro::Task<> ApiClient::removeMember(QString communityId, QString userId)
{
    return _requestNone("DELETE", "/communities/"_L1 + seg(communityId) + "/members/"_L1 + seg(userId));
}

QCoro::Task<> ApiClient::setMemberRole(QString communityId, QString userId, Role role)
{
    // roles::wire converts the Role enum into the string the server expects.
    return _requestNone("PATCH", "/communities/"_L1 + seg(communityId) + "/members/"_L1 + seg(userId),
                        JsonBody().add("role"_L1, roles::wire(role)).toJson());
}

QCoro::Task<QList<Invite>> ApiClient::listInvites(QString communityId)
{
    const QJsonObject body = co_await _requestObject("GET", "/communities/"_L1 + seg(communityId) + "/invites"_L1);
    co_return JsonReader(body, "InviteList").records<Invite>("invites"_L1);
}

QCoro::Task<Invite> ApiClient::createInvite(QString communityId, int maxUses)
{
    // Invites always expire a week after creation.
    constexpr int expiresInHours = 168;
    const QString path = "/communities/"_L1 + seg(communityId) + "/invites"_L1;
    // Trace: maxUses 5 sends expires_in_hours 168 and max_uses 5. If that gets a 400 whose message
    // mentions max_uses, the code below sends it again without max_uses, which yields a single-use
    // invite. A maxUses of 1 or less skips straight to that single-use request.
    if (maxUses > 1) {
        const QByteArray body =
            JsonBody().add("expires_in_hours"_L1, expiresInHours).add("max_uses"_L1, maxUses).toJson();
        try {
            co_return Invite::fromJson(co_await _requestObject("POST", path, body));
        } catch (const ApiException &error) {
            // A server without multi-use invites: fall back to a single-use one.
            if (error.statusCode() != 400 || !error.message().contains("max_uses"_L1))
                throw;
        }
    }
    // Reached when maxUses is 1 or less, or after the fallback above; any other error from the
    // first attempt has already been rethrown.
    const QByteArray body = JsonBody().add("expires_in_hours"_L1, expiresInHours).toJson();
    co_return Invite::fromJson(co_await _requestObject("POST", path, body));
}

QCoro::Task<> ApiClient::deleteInvite(QString communityId, QString inviteId)
{
    return _requestNone("DELETE", "/communities/"_L1 + seg(communityId) + "/invites/"_L1 + seg(inviteId));
}

QCoro::Task<QList<CommunityInvitation>> ApiClient::listInvitations()
{
    const QJsonObject body = co_await _requestObject("GET", u"/me/invitations"_s);
    co_return JsonReader(body, "InvitationList").records<CommunityInvitation>("invitations"_L1);
}

QCoro::Task<Community> ApiClient::acceptInvitation(QString invitationId)
{
    // Accepting answers with the community that was joined.
    co_return Community::fromJson(
        co_await _requestObject("POST", "/me/invitations/"_L1 + seg(invitationId) + "/accept"_L1));
}

QCoro::Task<> ApiClient::declineInvitation(QString invitationId)
{
    return _requestNone("POST", "/me/invitations/"_L1 + seg(invitationId) + "/decline"_L1);
}

QCoro::Task<> ApiClient::setNotificationPreference(QString level, QString targetId)
{
    // The target identifier becomes the path segment and the level is the only body field;
    // clearNotificationPreference deletes the same path.
    return _requestNone("PUT", "/me/notifications/"_L1 + seg(targetId), JsonBody().add("level"_L1, level).toJson());
}

QCoro::Task<> ApiClient::clearNotificationPreference(QString targetId)
{
    return _requestNone("DELETE", "/me/notifications/"_L1 + seg(targetId));
}

} // namespace velmora
