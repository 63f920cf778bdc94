#pragma once

// The session user the whole interface follows: restored from the credential
// store at start, set by signing in or registering, cleared by signing out or
// by anything else that clears the store.

#include "core/async/guard.h"
#include "core/async_value.h"
#include "core/logging.h"
#include "core/provider_container.h"
#include "data/api/api_client.h"
#include "data/api/auth_store.h"
#include "domain/user.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

using SessionUser = AsyncValue<std::optional<User>>;

// The services a session starts and stops besides the REST client. Each is
// optional: one that is not set is skipped.
struct SessionServices {
    std::function<void()> connectRealtime;
    std::function<QCoro::Task<>()> disconnectRealtime;
    std::function<QCoro::Task<>()> leaveVoice;
    std::function<QCoro::Task<>()> startPush;
    std::function<QCoro::Task<>()> stopPush;
};

class CurrentUserNotifier : public QObject, public StateNotifier<SessionUser> {
    Q_OBJECT
public:
    // Starts loading at once: restores the stored session and follows the
    // store's sign-out signal for as long as it lives.
    CurrentUserNotifier(std::shared_ptr<AuthStore> store, std::shared_ptr<ApiClient> api, Logger logger,
                        SessionServices services = {}, QObject *parent = nullptr);

    // Rethrow what went wrong (ApiException, TransportFailure, ...) after
    // putting the state into error, so that the screen can show it.
    QCoro::Task<> signIn(QString username, QString password);
    QCoro::Task<> registerAccount(QString displayName, QString inviteCode, QString password, QString username);
    QCoro::Task<> signOut();

    // Users are equal by id; a fresh copy of the same user (a new display
    // name) is still news.
    [[nodiscard]] bool updateShouldNotify(const SessionUser &previous, const SessionUser &next) const override;

    // Loading that carries "no user": the state while signing in or registering.
    static SessionUser loadingCarryingNone();

private:
    QCoro::Task<> _restore();
    void _listenForSignOut();
    QCoro::Task<> _authenticate(QCoro::Task<AuthResult> request, bool startPush);
    void startRealtime();

    std::shared_ptr<AuthStore> m_store;
    std::shared_ptr<ApiClient> m_api;
    Logger m_logger;
    SessionServices m_services;
    // Bumped by signing in, registering and signing out: work of an earlier
    // session (a restore still waiting for the server) must not undo a later one.
    Generation m_session;
};

} // namespace velmora
