#pragma once

#include "core/config.h"
#include "core/logging.h"
#include "data/api/api_errors.h"
#include "data/api/api_results.h"
#include "data/api/authenticator.h"
#include "data/api/json_body.h"
#include "data/api/rest_transport.h"
#include "domain/community.h"
#include "domain/media_policy.h"
#include "domain/message.h"
#include "domain/user.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

// The optional link preview sent with a message.
struct LinkPreviewDraft {
    QString url;
    QString title;
    QString description;
};

// Where a page of a channel's history starts; no cursor means the newest page.
// A page asked for with after/afterId comes oldest first, every other newest first.
struct MessageCursor {
    std::optional<QDateTime> before = std::nullopt;
    std::optional<QString> beforeId = std::nullopt;
    std::optional<QDateTime> after = std::nullopt;
    std::optional<QString> afterId = std::nullopt;
};

// The only way the client talks to the server's REST interface ("{server}/api/v1").
// One operation per endpoint. Every operation completes with its result or
// throws exactly one of: ApiException (the server refused: 4xx after the
// session had its chance on a 401), TransportFailure (network, time-out, 5xx,
// cancellation), TypeError / FormatError (a success answer that does not decode).
//
// The session plugs in through Authenticator (see authenticator.h), which this
// client calls for the bearer header, the refresh on a 401, the single replay
// and the sign-out when a replay is refused again. Without an Authenticator the
// client sends no credentials and passes every 401 on.
class ApiClient : public QObject {
    Q_OBJECT
public:
    ApiClient(const AppConfig &config, std::shared_ptr<Authenticator> authenticator, Logger logger,
              TransportTimeouts timeouts = {}, QObject *parent = nullptr);
    ~ApiClient() override;

    // Aborts every request in flight (they fail as cancelled). Idempotent.
    void dispose();

    [[nodiscard]] const QString &baseUrl() const;
    [[nodiscard]] QNetworkAccessManager *networkManager() const;
    // The HTTP client without session steps (shares the connection manager).
    [[nodiscard]] RestTransport transport() const { return m_transport; }
    // A path relative to the API base or an absolute URL, as requests use it.
    [[nodiscard]] QUrl resolveUrl(const QString &path) const;
    // True for addresses of the configured server's origin: only those get credentials.
    [[nodiscard]] bool isServerOrigin(const QUrl &url) const;

    // Sends a request through the session steps (authorisation, refresh, replay).
    QCoro::Task<HttpResponse> send(HttpRequest request);

    // Account and session.
    QCoro::Task<AuthResult> login(QString username, QString password);
    QCoro::Task<AuthResult> registerAccount(QString inviteCode, QString username, QString displayName,
                                            QString password); // `register` is a C++ keyword
    QCoro::Task<> logout();
    QCoro::Task<User> getMe();

    // Communities, channels, members and invites.
    QCoro::Task<QList<Community>> listCommunities();
    QCoro::Task<Community> createCommunity(QString name);
    QCoro::Task<> deleteCommunity(QString communityId);
    QCoro::Task<QList<Channel>> listChannels(QString communityId);
    QCoro::Task<Channel> createChannel(QString communityId, ChannelKind kind, QString name);
    QCoro::Task<Channel> renameChannel(QString channelId, QString name, QString topic);
    QCoro::Task<> deleteChannel(QString channelId);
    QCoro::Task<QList<Member>> listMembers(QString communityId);
    QCoro::Task<> inviteToCommunity(QString communityId, QString userId);
    QCoro::Task<> removeMember(QString communityId, QString userId);
    QCoro::Task<> setMemberRole(QString communityId, QString userId, Role role);
    QCoro::Task<QList<Invite>> listInvites(QString communityId);
    QCoro::Task<Invite> createInvite(QString communityId, int maxUses);
    QCoro::Task<> deleteInvite(QString communityId, QString inviteId);
    QCoro::Task<QList<CommunityInvitation>> listInvitations();
    QCoro::Task<Community> acceptInvitation(QString invitationId);
    QCoro::Task<> declineInvitation(QString invitationId);
    QCoro::Task<> setNotificationPreference(QString level, QString targetId);
    QCoro::Task<> clearNotificationPreference(QString targetId);

    // Direct messages and messages.
    QCoro::Task<QList<Channel>> listDirectMessages();
    QCoro::Task<Channel> openDirectMessage(QString userId);
    QCoro::Task<MessagePage> listMessages(QString channelId, MessageCursor cursor = {});
    QCoro::Task<Message> sendMessage(QString channelId, QString body, QStringList attachmentIds,
                                     std::optional<LinkPreviewDraft> linkPreview = std::nullopt);

    // Attachments.
    QCoro::Task<UploadLimits> uploadLimits();
    QCoro::Task<Attachment> uploadAttachment(QString filePath, QString fileName, ProgressCallback progress,
                                             CancelToken cancel);
    QCoro::Task<QByteArray> fetchAttachment(QString url);
    // The headers a separate media loader sends to fetch `url`: the bearer header
    // when an access token is available and url is of the server's origin,
    // otherwise none (credentials never go to another origin).
    [[nodiscard]] QHash<QByteArray, QByteArray> attachmentHeaders(const QUrl &url) const;

    // Voice.
    QCoro::Task<VoiceCredentials> getVoiceToken(QString channelId, std::optional<QString> platform = {});
    QCoro::Task<QList<VoiceParticipant>> listVoiceParticipants(QString channelId);
    QCoro::Task<> setVoiceState(QString channelId, bool muted, bool deafened);
    QCoro::Task<> leaveVoice(QString channelId);
    QCoro::Task<> muteParticipant(QString channelId, QString userId);
    QCoro::Task<> kickFromVoice(QString channelId, QString userId);
    QCoro::Task<> ringToVoice(QString channelId, QString userId);
    QCoro::Task<ScreenShareAllowance> checkScreenShare(QString channelId);
    QCoro::Task<MediaPolicy> getMediaPolicy();

    // Call diagnostics. Samples and events arrive already encoded (their key order is fixed).
    QCoro::Task<> startCallSession(QString callId, QString channelId, QString clientPlatform,
                                   QString clientVersion, QDateTime startedAt);
    QCoro::Task<std::optional<CallVerdict>> endCallSession(QString callId, QDateTime endedAt);
    QCoro::Task<> ingestDiagnostics(std::optional<QString> callId, QList<JsonBody> events,
                                    QList<JsonBody> samples);

    // Throws ApiException for any status outside 200-299.
    static void _throwIfError(const HttpResponse &response);

private:
    QCoro::Task<HttpResponse> _request(QByteArray method, QString path, std::optional<QByteArray> body = {},
                                       QList<std::pair<QString, QString>> query = {});
    QCoro::Task<QJsonObject> _requestObject(QByteArray method, QString path,
                                            std::optional<QByteArray> body = {},
                                            QList<std::pair<QString, QString>> query = {});
    QCoro::Task<> _requestNone(QByteArray method, QString path, std::optional<QByteArray> body = {});

    QNetworkAccessManager *m_manager;
    RestTransport m_transport;
    std::shared_ptr<Authenticator> m_authenticator;
    Logger m_logger;
};

} // namespace velmora
