#pragma once

// The unread counts and mutes of the application state.

#include "core/provider_container.h"
#include "data/unread/unread_notifier.h"
#include "data/unread/unread_store.h"

#include <memory>

namespace velmora {

// One store over the application's preference store, with the application logger.
extern const Provider<std::shared_ptr<UnreadStore>> unreadStoreProvider;
// The notifier and its state. Rebuilt (and reloaded from storage) when the
// signed-in user's id changes; other changes of the user record or of the API
// client keep it. A new notifier opens the selected conversation at once.
// Mute changes reach the server through the current API client.
extern const NotifierProvider<UnreadNotifier> unreadProvider;

} // namespace velmora
