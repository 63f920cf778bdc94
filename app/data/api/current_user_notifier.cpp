/*
 * Drives the SessionUser state the interface follows. The constructor listens for the store's
 * sign-out signal and spawns a restore of the stored session. signIn, registerAccount and signOut
 * bump the m_session generation, so work of an earlier session stops changing state. Each
 * coroutine copies its dependencies, then checks a guard on that generation after every await
 * before touching the notifier.
 */
#include "data/api/current_user_notifier.h"

#include "core/task.h"

#include <QPointer>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

bool sameUser(const std::optional<User> &a, const std::optional<User> &b)
{
    // When either is absent, they are equal only if both are absent.
    if (!a || !b)
        return a.has_value() == b.has_value();
    // All five fields are compared, so the same id with a new display name still counts as a
    // change.
    return a->id() == b->id() && a->username() == b->username() && a->displayName() == b->displayName()
        && a->isAdmin() == b->isAdmin() && a->createdAt() == b->createdAt();
}

SessionUser signedOut()
{
    return SessionUser::data(std::nullopt);
}

// Runs one optional step of signing in or out; its failure is logged and the
// remaining steps go on.
QCoro::Task<> runStep(std::function<QCoro::Task<>()> step, Logger logger, QString what)
{
    // An unset service is skipped without logging.
    if (!step)
        co_return;
    try {
        co_await step();
    } catch (...) {
        logger.warning(what, std::current_exception());
    }
}

} // namespace

CurrentUserNotifier::CurrentUserNotifier(std::shared_ptr<AuthStore> store, std::shared_ptr<ApiClient> api,
                                         Logger logger, SessionServices services, QObject *parent)
    : QObject(parent),
      StateNotifier<SessionUser>(SessionUser::loading()),
      m_store(std::move(store)),
      m_api(std::move(api)),
      m_logger(std::move(logger)),
      m_services(std::move(services))
{
    // Connected before the restore is spawned, so a store cleared during the restore is seen.
    _listenForSignOut();
    spawn(_restore());
}

SessionUser CurrentUserNotifier::loadingCarryingNone()
{
    // The outer optional is engaged and holds no user, so this loading state carries the value "no
    // user".
    return SessionUser::loading(std::optional<std::optional<User>>(std::in_place, std::nullopt));
}

bool CurrentUserNotifier::updateShouldNotify(const SessionUser &previous, const SessionUser &next) const
{
    // Any change of kind, error or presence of a value notifies.
    if (previous.kind() != next.kind() || previous.error() != next.error()
        || previous.hasValue() != next.hasValue())
        return true;
    // Otherwise, only two values that both carry users are compared. Loading to loading with
    // nothing carried does not notify.
    return previous.hasValue() && !sameUser(*previous.value(), *next.value());
}

void CurrentUserNotifier::startRealtime()
{
    if (m_services.connectRealtime)
        m_services.connectRealtime();
}

QCoro::Task<> CurrentUserNotifier::_restore()
{
    // alive() turns false once the notifier is destroyed or unmounted, or once a later sign-in,
    // registration or sign-out bumps m_session.
    const auto session = guardOf(this, m_session);
    const auto alive = [&session] { return session && session->mounted(); };
    const auto &self = session;
    const auto store = m_store;
    const auto api = m_api;

    // No stored refresh token means signed out, with no network call.
    if (!co_await store->hasSession()) {
        if (alive())
            self->setState(signedOut());
        co_return;
    }
    if (!alive())
        co_return;

    const std::optional<User> cached = co_await store->cachedUser();
    if (!alive())
        co_return;
    if (cached) // the shell can appear without waiting for the network
        self->setState(SessionUser::data(cached));

    std::optional<User> fresh;
    bool refused = false;
    try {
        fresh = co_await api->getMe();
    } catch (const ApiException &e) {
        // A 401 here means the refresh step has already tried and failed.
        refused = e.statusCode() == 401;
    } catch (...) {
        // Offline or a broken answer: keep what the cache gave.
    }
    if (!alive())
        co_return;

    // The fresh user is cached before the state changes, then realtime starts.
    if (fresh) {
        co_await store->saveUser(*fresh);
        if (!alive())
            co_return;
        self->setState(SessionUser::data(fresh));
        self->startRealtime();
    } else if (refused) {
        // The clear also emits authStateChanged(false), which the listener turns into the same
        // signed-out state.
        co_await store->clear();
        if (alive())
            self->setState(signedOut());
    } else if (!cached) {
        self->setState(signedOut());
    }
}

void CurrentUserNotifier::_listenForSignOut()
{
    // With this as the context object, Qt drops the connection when the notifier is destroyed.
    // Only false is acted on, because signing in sets its own state.
    connect(m_store.get(), &AuthStore::authStateChanged, this, [this](bool signedIn) {
        if (!signedIn && mounted())
            setState(signedOut());
    });
}

QCoro::Task<> CurrentUserNotifier::signIn(QString username, QString password)
{
    // Bumped before the state changes, so a restore still waiting for the server cannot overwrite
    // it.
    m_session.bump();
    setState(loadingCarryingNone());
    co_await _authenticate(m_api->login(std::move(username), std::move(password)), true);
}

QCoro::Task<> CurrentUserNotifier::registerAccount(QString displayName, QString inviteCode, QString password,
                                                   QString username)
{
    m_session.bump();
    setState(loadingCarryingNone());
    // ApiClient takes the fields in a different order (invite code, username, display name,
    // password). No push service is started after registering.
    co_await _authenticate(
        m_api->registerAccount(std::move(inviteCode), std::move(username), std::move(displayName), std::move(password)),
        false);
}

QCoro::Task<> CurrentUserNotifier::_authenticate(QCoro::Task<AuthResult> request, bool startPush)
{
    const auto session = guardOf(this, m_session);
    const auto alive = [&session] { return session && session->mounted(); };
    const auto &self = session;
    const auto store = m_store;
    const SessionServices services = m_services;

    std::exception_ptr failure;
    try {
        // The request task was created by the caller, so the login or registration runs from this
        // await.
        const AuthResult result = co_await std::move(request); // the tokens are saved by now
        co_await store->saveUser(result.user);
        if (alive()) {
            self->setState(SessionUser::data(result.user));
            self->startRealtime();
        }
        // A failure of startPush also puts the state into error and is rethrown, even though the
        // user was already shown as signed in.
        if (startPush && services.startPush)
            co_await services.startPush();
    } catch (...) {
        failure = std::current_exception();
    }
    // The error state is set only while alive, but the failure is always rethrown to the caller.
    if (failure) {
        if (alive())
            self->setState(SessionUser::error(failure));
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> CurrentUserNotifier::signOut()
{
    m_session.bump();
    const auto self = guardOf(this, m_session);
    const SessionServices services = m_services;
    const auto api = m_api;
    const Logger logger = m_logger;

    // The voice channel is left, then push and realtime stop, each failure only logged. A failure
    // of logout itself reaches the caller before the state becomes signed out.
    co_await runStep(services.leaveVoice, logger, u"could not leave the voice channel while signing out"_s);
    co_await runStep(services.stopPush, logger, u"could not stop the push service while signing out"_s);
    co_await runStep(services.disconnectRealtime, logger, u"realtime: could not disconnect while signing out"_s);
    co_await api->logout(); // revokes the refresh token if one is stored, then clears the store
    if (self && self->mounted())
        self->setState(signedOut());
}

} // namespace velmora
