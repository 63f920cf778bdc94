#include "routes/access.h"
#include "routes/routes.h"

namespace devserver {

namespace {

// Calls need the media server, which this server does not provision yet.
HttpError voiceUnavailable()
{
    return HttpError(501, QStringLiteral("not_implemented"),
                     QStringLiteral("Voice is not available on this server yet."));
}

access::ChannelRef requireVoiceChannel(Services &s, const Request &req)
{
    const auto ref = access::requireChannel(s.db, req.param(QStringLiteral("channelId")), req.me().userId);
    if (ref.kind != QLatin1String("voice"))
        throw HttpError::badRequest(QStringLiteral("That is not a voice channel."));
    return ref;
}

// Who is in the channel's call, as the participant list shows them.
QJsonArray participantsOf(Services &, const access::ChannelRef &)
{
    return QJsonArray(); // nobody can be in a call yet
}

// Every change of a call's occupants (join, leave, kick) tells the community the whole list.
void announceOccupants(Services &s, const access::ChannelRef &ref)
{
    s.hub.toCommunity(ref.communityId, events::kVoicePresence,
                      QJsonObject{{QStringLiteral("channel_id"), ref.id},
                                  {QStringLiteral("participants"), participantsOf(s, ref)}});
}

} // namespace

void addVoiceRoutes(Router &router, Services &s)
{
    const auto unavailable = [&s](Request &req) -> Response {
        requireVoiceChannel(s, req);
        throw voiceUnavailable();
    };
    router.add(Method::Post, QStringLiteral("/channels/{channelId}/voice/token"), Access::SignedIn,
               unavailable);
    router.add(Method::Post, QStringLiteral("/channels/{channelId}/voice/state"), Access::SignedIn,
               unavailable);
    router.add(Method::Post, QStringLiteral("/channels/{channelId}/voice/participants/{userId}/mute"),
               Access::SignedIn, unavailable);
    router.add(Method::Post, QStringLiteral("/channels/{channelId}/voice/participants/{userId}/kick"),
               Access::SignedIn, unavailable);
    router.add(Method::Post, QStringLiteral("/channels/{channelId}/voice/ring"), Access::SignedIn,
               unavailable);
    router.add(Method::Post, QStringLiteral("/channels/{channelId}/voice/screenshare/check"),
               Access::SignedIn, unavailable);

    router.add(Method::Get, QStringLiteral("/channels/{channelId}/voice/participants"), Access::SignedIn,
               [&s](Request &req) {
                   const auto ref = requireVoiceChannel(s, req);
                   return Response::json(QJsonObject{{QStringLiteral("participants"), participantsOf(s, ref)}});
               });
    router.add(Method::Post, QStringLiteral("/channels/{channelId}/voice/leave"), Access::SignedIn,
               [&s](Request &req) {
                   const auto ref = requireVoiceChannel(s, req);
                   announceOccupants(s, ref);
                   return Response::noContent();
               });
}

} // namespace devserver
