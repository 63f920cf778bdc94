#pragma once

// The three endpoints the network collector talks to. The REST client is the
// real one (apiDiagnostics); tests put a fake in its place to stage outages.

#include "data/api/json_body.h"
#include "domain/media_policy.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace velmora {

class ApiClient;

class DiagnosticsApi {
public:
    virtual ~DiagnosticsApi() = default;
    virtual QCoro::Task<> startCallSession(QString callId, QString channelId, QString clientPlatform,
                                           QString clientVersion, QDateTime startedAt) = 0;
    virtual QCoro::Task<> ingestDiagnostics(std::optional<QString> callId, QList<JsonBody> events,
                                            QList<JsonBody> samples) = 0;
    virtual QCoro::Task<std::optional<CallVerdict>> endCallSession(QString callId, QDateTime endedAt) = 0;
};

std::shared_ptr<DiagnosticsApi> apiDiagnostics(std::shared_ptr<ApiClient> api);

} // namespace velmora
