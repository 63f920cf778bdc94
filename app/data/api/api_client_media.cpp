// ApiClient: messages, attachments, voice and call diagnostics.

#include "data/api/api_client.h"
#include "data/api/api_client_p.h"
#include "domain/json_reader.h"
#include "domain/simd_json_reader.h"

#include <QJsonArray>

namespace velmora {

using namespace Qt::StringLiterals;
using apiDetail::seg;
using apiDetail::successObject;

// ---- Direct messages and messages ----

QCoro::Task<QList<Channel>> ApiClient::listDirectMessages()
{
    const QJsonObject body = co_await _requestObject("GET", u"/dms"_s);
    // The direct-message list arrives under "channels", so each entry decodes as a Channel.
    co_return JsonReader(body, "DirectMessageList").records<Channel>("channels"_L1);
}

QCoro::Task<Channel> ApiClient::openDirectMessage(QString userId)
{
    co_return Channel::fromJson(
        co_await _requestObject("POST", u"/dms"_s, JsonBody().add("user_id"_L1, userId).toJson()));
}

QCoro::Task<MessagePage> ApiClient::listMessages(QString channelId, MessageCursor cursor)
{
    // Every page asks for at most 50 messages. Each cursor field that is present adds its own
    // pair, so fields combine: before plus beforeId gives limit=50, before=<wire time>,
    // before_id=<id>.
    QList<std::pair<QString, QString>> query{{u"limit"_s, u"50"_s}};
    if (cursor.before)
        query.append({u"before"_s, toWireTimestamp(*cursor.before)});
    if (cursor.beforeId)
        query.append({u"before_id"_s, *cursor.beforeId});
    if (cursor.after)
        query.append({u"after"_s, toWireTimestamp(*cursor.after)});
    if (cursor.afterId)
        query.append({u"after_id"_s, *cursor.afterId});
    // Pages are the largest answers and come often: decoded by the fast parser.
    const HttpResponse response =
        co_await _request("GET", "/channels/"_L1 + seg(channelId) + "/messages"_L1, {}, std::move(query));
    // The raw success bytes go straight to fromJsonText without building a QJsonObject.
    // successBody still throws ApiException for a non-2xx status and FormatError for an empty
    // body.
    co_return MessagePage::fromJsonText(apiDetail::successBody(response));
}

QCoro::Task<Message> ApiClient::sendMessage(QString channelId, QString body, QStringList attachmentIds,
                                            std::optional<LinkPreviewDraft> linkPreview)
{
    JsonBody json;
    json.add("body"_L1, body);
    if (linkPreview) {
        JsonBody preview;
        preview.add("url"_L1, linkPreview->url);
        // An empty title or description is left out rather than sent as an empty string, while the
        // url is always sent.
        if (!linkPreview->title.isEmpty())
            preview.add("title"_L1, linkPreview->title);
        if (!linkPreview->description.isEmpty())
            preview.add("description"_L1, linkPreview->description);
        json.add("link_preview"_L1, preview);
    }
    // attachment_ids is left out entirely when there are no attachments.
    if (!attachmentIds.isEmpty())
        json.add("attachment_ids"_L1, QJsonArray::fromStringList(attachmentIds));
    co_return Message::fromJson(
        co_await _requestObject("POST", "/channels/"_L1 + seg(channelId) + "/messages"_L1, json.toJson()));
}

// ---- Attachments ----

QCoro::Task<UploadLimits> ApiClient::uploadLimits()
{
    co_return UploadLimits::fromJson(co_await _requestObject("GET", u"/uploads/limits"_s));
}

QCoro::Task<Attachment> ApiClient::uploadAttachment(QString filePath, QString fileName, ProgressCallback progress,
                                                    CancelToken cancel)
{
    // Built by hand rather than through _request because an upload carries a file, a progress
    // callback and the caller's token. An empty token still gets the ambient one from send.
    HttpRequest request;
    request.method = "POST";
    request.path = u"/uploads"_s;
    request.upload = UploadFile{std::move(filePath), std::move(fileName)};
    request.progress = std::move(progress);
    request.cancel = std::move(cancel);
    // successObject throws for a refused upload before anything is decoded as an Attachment.
    co_return Attachment::fromJson(successObject(co_await send(std::move(request))));
}

QCoro::Task<QByteArray> ApiClient::fetchAttachment(QString url)
{
    HttpRequest request;
    // The URL goes in as the path, so an absolute URL is accepted. runPipeline attaches the bearer
    // header only when that URL is of the server's origin.
    request.path = std::move(url);
    const HttpResponse response = co_await send(std::move(request));
    // The body of an error is not examined here: the codes are the defaults.
    if (response.statusCode < 200 || response.statusCode > 299)
        throw ApiException(response.statusCode, ApiException::defaultError, ApiException::defaultMessage);
    if (!response.hasBody())
        throw FormatError(u"the server answered %1 without a body"_s.arg(response.statusCode));
    co_return response.body;
}

QHash<QByteArray, QByteArray> ApiClient::attachmentHeaders(const QUrl &url) const
{
    // Makes the same origin and token decision as runPipeline, without the /auth/ check or any
    // refresh. A foreign origin or a missing token gives an empty map.
    if (!m_authenticator || !isServerOrigin(url))
        return {};
    const std::optional<QString> token = m_authenticator->accessToken();
    if (!token)
        return {};
    return {{"Authorization"_ba, "Bearer " + token->toUtf8()}};
}

// ---- Voice ----

QCoro::Task<VoiceCredentials> ApiClient::getVoiceToken(QString channelId, std::optional<QString> platform)
{
    QList<std::pair<QString, QString>> query;
    // The platform is added to the query only when one is given.
    if (platform)
        query.append({u"platform"_s, *platform});
    const HttpResponse response =
        co_await _request("POST", "/channels/"_L1 + seg(channelId) + "/voice/token"_L1, {}, std::move(query));
    const QJsonObject answer = successObject(response);
    // The body is read twice: once as an object for the values, and once by jsonMemberOrder for
    // the key order of the listed members, which QJsonObject does not keep.
    co_return VoiceCredentials::fromJson(
        answer, jsonMemberOrder(apiDetail::successBody(response), {"policy", "screen_share", "modes"}));
}

QCoro::Task<QList<VoiceParticipant>> ApiClient::listVoiceParticipants(QString channelId)
{
    const QJsonObject body =
        co_await _requestObject("GET", "/channels/"_L1 + seg(channelId) + "/voice/participants"_L1);
    co_return JsonReader(body, "VoiceParticipantList").records<VoiceParticipant>("participants"_L1);
}

QCoro::Task<> ApiClient::setVoiceState(QString channelId, bool muted, bool deafened)
{
    return _requestNone("POST", "/channels/"_L1 + seg(channelId) + "/voice/state"_L1,
                        JsonBody().add("muted"_L1, muted).add("deafened"_L1, deafened).toJson());
}

QCoro::Task<> ApiClient::leaveVoice(QString channelId)
{
    // The status is not examined: leaving is best effort.
    co_await _request("POST", "/channels/"_L1 + seg(channelId) + "/voice/leave"_L1);
}

QCoro::Task<> ApiClient::muteParticipant(QString channelId, QString userId)
{
    return _requestNone("POST",
                        "/channels/"_L1 + seg(channelId) + "/voice/participants/"_L1 + seg(userId) + "/mute"_L1);
}

QCoro::Task<> ApiClient::kickFromVoice(QString channelId, QString userId)
{
    return _requestNone("POST",
                        "/channels/"_L1 + seg(channelId) + "/voice/participants/"_L1 + seg(userId) + "/kick"_L1);
}

QCoro::Task<> ApiClient::ringToVoice(QString channelId, QString userId)
{
    return _requestNone("POST", "/channels/"_L1 + seg(channelId) + "/voice/ring"_L1,
                        JsonBody().add("user_id"_L1, userId).toJson());
}

QCoro::Task<ScreenShareAllowance> ApiClient::checkScreenShare(QString channelId)
{
    const HttpResponse response =
        co_await _request("POST", "/channels/"_L1 + seg(channelId) + "/voice/screenshare/check"_L1);
    // 409: the channel already has a share; not an error.
    if (response.statusCode == 409)
        co_return ScreenShareAllowance::refused();
    // Any other non-2xx status still throws ApiException through successObject.
    co_return ScreenShareAllowance::fromJson(successObject(response));
}

QCoro::Task<MediaPolicy> ApiClient::getMediaPolicy()
{
    const HttpResponse response = co_await _request("GET", u"/media/policy"_s);
    const QJsonObject answer = successObject(response);
    // The same double read as getVoiceToken, keeping the member order of "screen_share" and
    // "modes".
    co_return MediaPolicy::fromJson(answer,
                                    jsonMemberOrder(apiDetail::successBody(response), {"screen_share", "modes"}));
}

// ---- Call diagnostics ----

QCoro::Task<> ApiClient::startCallSession(QString callId, QString channelId, QString clientPlatform,
                                          QString clientVersion, QDateTime startedAt)
{
    // started_at uses the same wire timestamp format as the message cursors.
    const QByteArray body = JsonBody()
                                .add("call_id"_L1, callId)
                                .add("channel_id"_L1, channelId)
                                .add("started_at"_L1, toWireTimestamp(startedAt))
                                .add("client_version"_L1, clientVersion)
                                .add("client_platform"_L1, clientPlatform)
                                .toJson();
    // The status is not examined, so a refused start still completes normally; only exceptions
    // from the request itself reach the caller.
    co_await _request("POST", u"/diagnostics/calls"_s, body);
}

QCoro::Task<std::optional<CallVerdict>> ApiClient::endCallSession(QString callId, QDateTime endedAt)
{
    const QByteArray body = JsonBody().add("ended_at"_L1, toWireTimestamp(endedAt)).toJson();
    const HttpResponse response = co_await _request("POST", "/diagnostics/calls/"_L1 + seg(callId) + "/end"_L1, body);
    // Anything but a 200 with a body, including a 204 or a refusal, yields no verdict rather than
    // an error.
    if (response.statusCode != 200 || !response.hasBody())
        co_return std::nullopt;
    const QJsonObject object = successObject(response);
    const QJsonValue verdict = object.value("verdict"_L1);
    // When a body is present, it must hold an object under "verdict"; anything else is a TypeError
    // that names the JSON type found.
    if (!verdict.isObject()) {
        throw TypeError(
            u"CallVerdict answer.verdict: expected an object, got %1"_s.arg(JsonReader::typeName(verdict)));
    }
    co_return CallVerdict::fromJson(verdict.toObject());
}

QCoro::Task<> ApiClient::ingestDiagnostics(std::optional<QString> callId, QList<JsonBody> events,
                                           QList<JsonBody> samples)
{
    JsonBody body;
    // call_id is left out for diagnostics that are not tied to a call.
    if (callId)
        body.add("call_id"_L1, *callId);
    // Events and samples are nested as bodies that are already encoded, so their fixed key order
    // is kept. The status of the ingest request is not examined.
    body.add("samples"_L1, samples).add("events"_L1, events);
    co_await _request("POST", u"/diagnostics/ingest"_s, body.toJson());
}

} // namespace velmora
