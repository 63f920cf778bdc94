/*
 * Adapts ApiClient to the DiagnosticsApi interface. Each of the three calls moves its arguments
 * into the ApiClient method of the same name and returns that task unchanged. Failures and
 * verdicts therefore come straight from the client, and this layer adds no retries or error
 * mapping.
 */
#include "data/diagnostics/diagnostics_api.h"

#include "data/api/api_client.h"

namespace velmora {

namespace {

class RestDiagnosticsApi : public DiagnosticsApi {
public:
    explicit RestDiagnosticsApi(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

    QCoro::Task<> startCallSession(QString callId, QString channelId, QString clientPlatform,
                                   QString clientVersion, QDateTime startedAt) override
    {
        return m_api->startCallSession(std::move(callId), std::move(channelId), std::move(clientPlatform),
                                       std::move(clientVersion), std::move(startedAt));
    }
    QCoro::Task<> ingestDiagnostics(std::optional<QString> callId, QList<JsonBody> events,
                                    QList<JsonBody> samples) override
    {
        return m_api->ingestDiagnostics(std::move(callId), std::move(events), std::move(samples));
    }
    QCoro::Task<std::optional<CallVerdict>> endCallSession(QString callId, QDateTime endedAt) override
    {
        return m_api->endCallSession(std::move(callId), std::move(endedAt));
    }

private:
    std::shared_ptr<ApiClient> m_api;
};

} // namespace

// The returned adapter shares ownership of the client, so the client lives at least as long as the
// adapter does.
std::shared_ptr<DiagnosticsApi> apiDiagnostics(std::shared_ptr<ApiClient> api)
{
    return std::make_shared<RestDiagnosticsApi>(std::move(api));
}

} // namespace velmora
