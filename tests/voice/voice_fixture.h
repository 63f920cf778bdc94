#pragma once

// Calls through the real dev server and Janus (scripts/with-test-env starts
// both around the test): accounts on the server, tone microphones on the
// sound server, and voice services built the way the application builds them.

#include "dev_server_fixture.h"
#include "janus_fixture.h"

#include "data/api/api_client.h"
#include "data/media/voice_service.h"
#include "data/platform/wake_lock.h"

#include <QList>

#include <memory>

namespace velmora::test {

// The session's side of the API client: one fixed access token.
class TokenAuthenticator : public Authenticator {
public:
    explicit TokenAuthenticator(QString token) : m_token(std::move(token)) {}
    [[nodiscard]] std::optional<QString> accessToken() const override { return m_token; }
    QCoro::Task<bool> refresh(RestTransport) override { co_return false; }
    QCoro::Task<> onSessionRejected() override { co_return; }
    QCoro::Task<> saveTokens(AuthTokens) override { co_return; }
    QCoro::Task<std::optional<QString>> storedRefreshToken() override { co_return std::nullopt; }
    QCoro::Task<> clearSession() override { co_return; }

private:
    QString m_token;
};

// One user's voice service with what it was told.
struct VoiceClient {
    QString userId;
    std::shared_ptr<ApiClient> api;
    std::shared_ptr<platform::MemoryWakeLock> wakeLock = std::make_shared<platform::MemoryWakeLock>();
    AudioSettings settings;
    std::unique_ptr<VoiceService> service;
    QList<VoiceState> states;

    [[nodiscard]] bool connected() const { return service->state().kind == VoiceState::Kind::connected; }
    // The heard level of `userId`'s microphone (inbound-rtp audioLevel); -1 when not received.
    double levelOf(const QString &userId) const;
    bool hears(const QString &userId, int timeoutMs = 10000) const;
    bool hearsNothingFrom(const QString &userId, int timeoutMs) const;
    [[nodiscard]] QStringList remoteIdentities() const;
};

class VoiceFixture {
public:
    VoiceFixture();
    // Empty when Janus, its admin API or the sound server is missing; else why not.
    static QString unavailableReason();
    bool start();
    [[nodiscard]] QString errorString() { return m_server.errorString() + m_server.serverOutput(); }

    DevServerFixture &server() { return m_server; }
    JanusFixture &janus() { return m_janus; }
    [[nodiscard]] QString channel() const { return m_server.voiceChannelId(); }

    DevServerFixture::Account account(const QString &name);
    // A voice service for `who`, on `microphone`, playing nowhere audible,
    // with the processing off (pure tones are what it removes first).
    std::unique_ptr<VoiceClient> client(const DevServerFixture::Account &who, const QString &microphone);
    // The user ids the chat server lists in the channel's call.
    QStringList seated();

private:
    DevServerFixture m_server;
    JanusFixture m_janus;
    QHash<QString, DevServerFixture::Account> m_accounts;
};

} // namespace velmora::test
