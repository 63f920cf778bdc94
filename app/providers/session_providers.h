#pragma once

// The session: the credential store, the REST client and the signed-in user.

#include "core/provider_container.h"
#include "data/api/api_client.h"
#include "data/api/auth_store.h"
#include "data/api/current_user_notifier.h"
#include "data/platform/credential_store.h"

#include <memory>
#include <optional>

namespace velmora {

// The platform's secure credential store (tests override it with a fake).
extern const Provider<std::shared_ptr<CredentialStore>> credentialStoreProvider;
extern const Provider<std::shared_ptr<AuthStore>> authStoreProvider;
extern const Provider<std::shared_ptr<ApiClient>> apiClientProvider;

// The session user: loading while the stored session is restored, then a user or none.
extern const NotifierProvider<CurrentUserNotifier> currentUserProvider;
extern const Provider<std::optional<QString>> currentUserIdProvider;

} // namespace velmora
