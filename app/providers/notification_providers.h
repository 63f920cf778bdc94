#pragma once

// Desktop notifications, window focus, push messages, and the fan-out of
// realtime events to unread counts and notifications.

#include "core/provider_container.h"
#include "data/notifications/notification_fan_out.h"
#include "data/notifications/notification_service.h"
#include "data/platform/window_focus.h"
#include "data/push/push_service.h"

#include <memory>

namespace velmora {

// The one notification service, over the platform's desktop notifications.
// Start-up starts its initialise() without waiting for it.
extern const Provider<std::shared_ptr<NotificationService>> notificationServiceProvider;
// True while the application's window has focus.
extern const NotifierProvider<WindowFocus> windowFocusProvider;
extern const Provider<std::shared_ptr<PushService>> pushServiceProvider;
// What the shell calls for every realtime event (after refreshing its lists):
// unread counts, then the desktop notification the event deserves.
extern const Provider<std::shared_ptr<NotificationFanOut>> notificationFanOutProvider;

} // namespace velmora
