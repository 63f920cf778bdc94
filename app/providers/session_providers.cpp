#include "providers/session_providers.h"

#include "core/task.h"
#include "data/api/session_authenticator.h"
#include "data/platform/keychain_credential_store.h"
#include "providers/config_providers.h"
#include "providers/notification_providers.h"
#include "providers/realtime_providers.h"
#include "providers/voice_providers.h"

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<> disconnectNow(std::shared_ptr<RealtimeClient> client)
{
    client->disconnect();
    co_return;
}

// The container outlives the session that calls this.
QCoro::Task<> stopPushNow(Container *container)
{
    container->read(pushServiceProvider)->stop();
    co_return;
}

} // namespace

const Provider<std::shared_ptr<CredentialStore>>
    credentialStoreProvider(u"credentialStoreProvider"_s, [](Ref &) -> std::shared_ptr<CredentialStore> {
        return std::make_shared<KeychainCredentialStore>();
    });

const Provider<std::shared_ptr<AuthStore>> authStoreProvider(u"authStoreProvider"_s, [](Ref &ref) {
    auto store = std::make_shared<AuthStore>(ref.watch(credentialStoreProvider), ref.watch(loggerProvider));
    ref.onDispose([store] { store->dispose(); });
    return store;
});

const Provider<std::shared_ptr<ApiClient>> apiClientProvider(u"apiClientProvider"_s, [](Ref &ref) {
    const Logger logger = ref.watch(loggerProvider);
    auto authenticator = std::make_shared<SessionAuthenticator>(ref.watch(authStoreProvider), logger);
    auto api = std::make_shared<ApiClient>(ref.watch(configProvider), std::move(authenticator), logger);
    ref.onDispose([api] { api->dispose(); });
    return api;
});

const NotifierProvider<CurrentUserNotifier> currentUserProvider(u"currentUserProvider"_s, [](Ref &ref) {
    std::shared_ptr<RealtimeClient> realtime = ref.read(realtimeClientProvider);
    SessionServices services;
    services.connectRealtime = [realtime] { spawn(realtime->connect()); };
    services.disconnectRealtime = [realtime]() -> QCoro::Task<> { return disconnectNow(realtime); };
    Container &container = ref.container();
    services.leaveVoice = [&container]() -> QCoro::Task<> { return leaveCallOnSignOut(&container); };
    // Read when used: the push service is built from the API client, which this provider also feeds.
    services.startPush = [&container]() -> QCoro::Task<> {
        return container.read(pushServiceProvider)->start();
    };
    services.stopPush = [&container] { return stopPushNow(&container); };
    return std::make_unique<CurrentUserNotifier>(ref.read(authStoreProvider), ref.read(apiClientProvider),
                                                 ref.read(loggerProvider), std::move(services));
});

const Provider<std::optional<QString>>
    currentUserIdProvider(u"currentUserIdProvider"_s, [](Ref &ref) -> std::optional<QString> {
        const SessionUser &user = ref.watch(currentUserProvider);
        if (const std::optional<User> *u = user.valueOrNull(); u && *u)
            return (*u)->id();
        return std::nullopt;
    });

} // namespace velmora
