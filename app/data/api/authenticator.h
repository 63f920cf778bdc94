#pragma once

#include "data/api/auth_tokens.h"
#include "data/api/rest_transport.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace velmora {

// What ApiClient needs from the session. The session (credential store and
// token refresh) implements it; ApiClient runs the request pipeline around it:
//
//  1. Authorisation: every request to the server's own origin whose path does
//     not begin with "/auth/" gets "Authorization: Bearer <accessToken()>" when
//     accessToken() yields one. Requests to any other origin never carry it.
//  2. Refresh: a 401 answer to such a request
//       - that was already replayed once: onSessionRejected() is awaited (the
//         session clears the credential store) and the 401 goes to the caller;
//       - otherwise: refresh() is awaited; on false the 401 goes to the caller;
//         on true the request is marked retried and sent again through both
//         steps (so it picks up the new token). A replay that fails with an
//         error is logged ("failed to replay request after refresh: ...") and
//         the first 401 goes to the caller.
//
// refresh() must be single-flight: 401 answers that arrive while a refresh is
// running share its result. It gets a RestTransport with the API base URL and
// the main client's connection manager but without these steps, for its
// POST "/auth/refresh". All calls happen on the UI thread.
class Authenticator {
public:
    virtual ~Authenticator() = default;

    // The in-memory access token while it is set and not expired; never refreshes.
    [[nodiscard]] virtual std::optional<QString> accessToken() const = 0;
    // Obtains new tokens with the stored refresh token; true when they were saved.
    virtual QCoro::Task<bool> refresh(RestTransport transport) = 0;
    // A request that was replayed after a successful refresh was refused again.
    virtual QCoro::Task<> onSessionRejected() = 0;

    // login / register: keep the tokens of a successful sign-in.
    virtual QCoro::Task<> saveTokens(AuthTokens tokens) = 0;
    // logout: the stored refresh token, if any.
    virtual QCoro::Task<std::optional<QString>> storedRefreshToken() = 0;
    // logout: clear the credential store (the one sign-out signal).
    virtual QCoro::Task<> clearSession() = 0;
};

} // namespace velmora
