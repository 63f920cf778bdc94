#pragma once

// The session's side of the REST client's request pipeline: the bearer token
// for outgoing requests, and the token refresh when the server refuses one.

#include "core/logging.h"
#include "core/single_flight.h"
#include "data/api/auth_store.h"
#include "data/api/authenticator.h"

#include <memory>

namespace velmora {

class SessionAuthenticator final : public Authenticator {
public:
    SessionAuthenticator(std::shared_ptr<AuthStore> store, Logger logger);

    [[nodiscard]] std::optional<QString> accessToken() const override;
    // One refresh at a time: 401 answers that arrive while it runs share its result.
    QCoro::Task<bool> refresh(RestTransport transport) override;
    QCoro::Task<> onSessionRejected() override;
    QCoro::Task<> saveTokens(AuthTokens tokens) override;
    QCoro::Task<std::optional<QString>> storedRefreshToken() override;
    QCoro::Task<> clearSession() override;

    [[nodiscard]] bool refreshRunning() const { return m_refresh.running(); }

private:
    std::shared_ptr<AuthStore> m_store;
    Logger m_logger;
    SingleFlight<bool> m_refresh;
};

} // namespace velmora
