#include "core/media_policy.h"
#include "routes/routes.h"

namespace devserver {

void addMediaRoutes(Router &router, Services &s)
{
    // Read on every request, so an operator's edit applies without a restart.
    router.add(Method::Get, QStringLiteral("/media/policy"), Access::SignedIn,
               [&s](Request &) { return Response::json(mediapolicy::load(s.config)); });
}

} // namespace devserver
