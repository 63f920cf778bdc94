#pragma once

// Signing in through the app's own session, as the sign-in screen does: once
// the stored session has finished restoring, then until the realtime
// connection is up.

#include "await_task.h"

#include "providers/realtime_providers.h"
#include "providers/session_providers.h"

#include <QString>
#include <QTest>

namespace velmora::test {

// False when the restore, the sign-in or the connection did not finish within `timeoutMs` each.
inline bool signInAndConnect(Container &container, const QString &username, const QString &password,
                             int timeoutMs = 20000)
{
    auto &session = container.notifier(currentUserProvider);
    if (!QTest::qWaitFor([&] { return !session.state().isLoading(); }, timeoutMs))
        return false;
    await(session.signIn(username, password), timeoutMs);
    const std::shared_ptr<RealtimeClient> realtime = container.read(realtimeClientProvider);
    return QTest::qWaitFor([&] { return realtime->state() == RealtimeConnectionState::connected; },
                           timeoutMs);
}

} // namespace velmora::test
