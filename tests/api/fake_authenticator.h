/*
 * Stands in for the session: its public fields script the answers and count the calls. refresh
 * copies tokenAfterRefresh into token only when refreshSucceeds is set, saveTokens records every
 * token pair and adopts its access token, and a rejection or clear drops the token. Tests set
 * stored before logout so a refresh token can be read.
 */
#pragma once

// The session side of ApiClient's seam, reduced to counters, for checking the
// request pipeline; the real session is tested with the credential store.

#include "data/api/authenticator.h"

#include <QList>

class FakeAuthenticator : public velmora::Authenticator {
public:
    std::optional<QString> token;
    std::optional<QString> tokenAfterRefresh;
    bool refreshSucceeds = true;
    std::optional<QString> stored;
    int refreshes = 0;
    int rejections = 0;
    int clears = 0;
    QList<velmora::AuthTokens> saved;

    [[nodiscard]] std::optional<QString> accessToken() const override { return token; }
    QCoro::Task<bool> refresh(velmora::RestTransport) override
    {
        ++refreshes;
        if (refreshSucceeds)
            token = tokenAfterRefresh;
        co_return refreshSucceeds;
    }
    QCoro::Task<> onSessionRejected() override
    {
        ++rejections;
        token.reset();
        co_return;
    }
    QCoro::Task<> saveTokens(velmora::AuthTokens tokens) override
    {
        saved.append(tokens);
        token = tokens.accessToken;
        co_return;
    }
    QCoro::Task<std::optional<QString>> storedRefreshToken() override { co_return stored; }
    QCoro::Task<> clearSession() override
    {
        ++clears;
        token.reset();
        // stored is reset too, so a second logout would find no refresh token.
        stored.reset();
        co_return;
    }
};
