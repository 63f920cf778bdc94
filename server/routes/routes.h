#pragma once

#include "http/router.h"
#include "routes/services.h"

namespace devserver {

// One function per resource; each adds its endpoints under /api/v1.
void addAuthRoutes(Router &router, Services &s);
void addCommunityRoutes(Router &router, Services &s);
void addMemberRoutes(Router &router, Services &s);
void addInviteRoutes(Router &router, Services &s);
void addChannelRoutes(Router &router, Services &s);
void addMessageRoutes(Router &router, Services &s);
void addDirectMessageRoutes(Router &router, Services &s);
void addUploadRoutes(Router &router, Services &s);
void addMeRoutes(Router &router, Services &s);
void addVoiceRoutes(Router &router, Services &s);
void addMediaRoutes(Router &router, Services &s);
void addDiagnosticsRoutes(Router &router, Services &s);
// Only with --test-faults: sequence gaps, dropped sockets and raw frames on demand.
void addFaultRoutes(Router &router, Services &s);

// Rows shared with the seeding command. A new community gets its owner and #general.
QString createCommunityRow(Database &db, const QString &ownerId, const QString &name,
                           const QString &description);
QString createChannelRow(Database &db, const QString &communityId, const QString &name, const QString &kind,
                         const QString &topic);
struct NewInvite {
    QString id;
    QString code; // shown once; only its hash is stored
};
NewInvite createInviteRow(Database &db, const QString &communityId, const QString &createdBy,
                          int expiresInHours, int maxUses);

inline void addAllRoutes(Router &router, Services &s)
{
    addAuthRoutes(router, s);
    addCommunityRoutes(router, s);
    addMemberRoutes(router, s);
    addInviteRoutes(router, s);
    addChannelRoutes(router, s);
    addMessageRoutes(router, s);
    addDirectMessageRoutes(router, s);
    addUploadRoutes(router, s);
    addMeRoutes(router, s);
    addVoiceRoutes(router, s);
    addMediaRoutes(router, s);
    addDiagnosticsRoutes(router, s);
    addFaultRoutes(router, s);
}

} // namespace devserver
