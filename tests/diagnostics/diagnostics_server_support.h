#pragma once

// The real REST client against the dev server for the collector's tests, and
// a wrapper that can hold an upload open while the test adds entries.

#include "core/config.h"
#include "data/api/api_client.h"
#include "data/api/authenticator.h"
#include "diagnostics_fakes.h"

#include <memory>

namespace velmora::test {

// A signed-in user's access token, nothing else of a session.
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

inline std::shared_ptr<ApiClient> apiClientFor(const QUrl &origin, const QString &accessToken)
{
    return std::make_shared<ApiClient>(AppConfig(origin.toString(), true),
                                       std::make_shared<TokenAuthenticator>(accessToken),
                                       Logger(QStringLiteral("velmora.test")));
}

// Passes everything to the real API; while `hold` is set, an upload waits at
// the gate before it is sent.
class HeldApi : public DiagnosticsApi {
public:
    explicit HeldApi(std::shared_ptr<DiagnosticsApi> real) : m_real(std::move(real)) {}

    Gate *hold = nullptr;
    int waiting = 0;

    QCoro::Task<> startCallSession(QString callId, QString channelId, QString clientPlatform,
                                   QString clientVersion, QDateTime startedAt) override
    {
        return m_real->startCallSession(std::move(callId), std::move(channelId), std::move(clientPlatform),
                                        std::move(clientVersion), std::move(startedAt));
    }
    QCoro::Task<> ingestDiagnostics(std::optional<QString> callId, QList<JsonBody> events,
                                    QList<JsonBody> samples) override
    {
        if (hold) {
            Gate *gate = hold;
            ++waiting;
            co_await qCoro(gate, &Gate::opened);
            --waiting;
        }
        co_await m_real->ingestDiagnostics(std::move(callId), std::move(events), std::move(samples));
    }
    QCoro::Task<std::optional<CallVerdict>> endCallSession(QString callId, QDateTime endedAt) override
    {
        return m_real->endCallSession(std::move(callId), std::move(endedAt));
    }

private:
    std::shared_ptr<DiagnosticsApi> m_real;
};

} // namespace velmora::test
