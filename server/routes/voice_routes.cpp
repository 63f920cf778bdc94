/*
 * Exposes voice channel calls: joining for a media token, setting one's own state, muting,
 * kicking, ringing a member, checking screen sharing, listing and leaving. The in-memory call list
 * in s.voice.calls is the state clients see, and changes to it are mirrored to the media server
 * through s.voice.janus. Most media server failures are logged rather than undoing the list.
 * Presence and mute changes are published to the whole community through the hub. Every route
 * first resolves a voice channel the caller can open, and moderator actions also check the
 * caller's community rank.
 */
#include "auth/crypto.h"
#include "core/media_policy.h"
#include "http/json_body.h"
#include "routes/access.h"
#include "routes/routes.h"

#include <QTextStream>
#include <QUrl>
#include <QUrlQuery>

namespace devserver {

namespace {

// Used when the media policy lacks a usable number for the call size or for the screen-share
// viewers.
constexpr int kDefaultMaxParticipants = 10;
constexpr int kDefaultMaxViewers = 5;

HttpError voiceUnavailable()
{
    // Returned rather than thrown, so callers write throw voiceUnavailable(); the same 503 covers
    // an unconfigured and a failing media server.
    return HttpError(503, QStringLiteral("voice_unavailable"), QStringLiteral("Voice is not available on this server."));
}

void logFailure(const QString &what, const std::exception &e)
{
    // Writes one line to stderr naming the failed step and the exception text.
    QTextStream(stderr) << "devserver: voice: " << what << ": " << e.what() << Qt::endl;
}

access::ChannelRef requireVoiceChannel(Services &s, const Request &req)
{
    // Access is checked before the kind, so a channel the caller cannot open fails there rather
    // than as not voice.
    const auto ref = access::requireChannel(s.db, req.param(QStringLiteral("channelId")), req.me().userId);
    if (ref.kind != QLatin1String("voice"))
        throw HttpError::badRequest(QStringLiteral("That is not a voice channel."));
    return ref;
}

VoiceCall &requireCall(Services &s, const access::ChannelRef &ref)
{
    // A missing call entry for the channel becomes a 409 not_in_call.
    VoiceCall *call = s.voice.calls.call(ref.id);
    if (!call)
        throw HttpError::conflict(QStringLiteral("not_in_call"), QStringLiteral("Nobody is in this call."));
    return *call;
}

VoiceParticipant &requireParticipant(VoiceCall &call, const QString &userId, const QString &message)
{
    VoiceParticipant *p = call.find(userId);
    if (!p)
        throw HttpError::conflict(QStringLiteral("not_in_call"), message);
    return *p;
}

int policyNumber(const QJsonObject &object, const QString &key, int fallback)
{
    const QJsonValue v = object.value(key);
    // Accepts only non-negative JSON numbers, truncated: 7.9 gives 7, while -1, a string or a
    // missing key gives fallback.
    return v.isDouble() && v.toDouble() >= 0 ? int(v.toDouble()) : fallback;
}

void announceOccupants(Services &s, const QString &communityId, const QString &channelId)
{
    // Sends the full participant list, or an empty one once the call has ended, so clients can
    // replace their view rather than patch it.
    const VoiceCall *call = s.voice.calls.call(channelId);
    s.hub.toCommunity(communityId, events::kVoicePresence,
                      QJsonObject{{QStringLiteral("channel_id"), channelId},
                                  {QStringLiteral("participants"), call ? call->participantsJson() : QJsonArray()}});
}

void announceState(Services &s, const VoiceCall &call, const VoiceParticipant &p)
{
    s.hub.toCommunity(call.communityId, events::kVoiceState,
                      QJsonObject{{QStringLiteral("channel_id"), call.channelId},
                                  {QStringLiteral("user_id"), p.userId},
                                  {QStringLiteral("muted"), p.muted},
                                  {QStringLiteral("deafened"), p.deafened}});
}

// Takes the user out of the channel's call: their media token stops working,
// and the room goes (with its key) when the last one leaves. Media server
// failures are logged; the call list is what clients see, so it always changes.
bool removeFromCall(Services &s, const QString &channelId, const QString &userId, bool kick)
{
    VoiceCall *call = s.voice.calls.call(channelId);
    if (!call)
        return false;
    // These values are copied before the removal, so the media server calls and the announcement
    // below do not read from call after the list has changed.
    const QString room = call->room, roomSecret = call->roomSecret, communityId = call->communityId;
    bool ended = false;
    // ended reports whether this was the last participant; removed holds the leaving participant,
    // whose token is revoked below.
    const auto removed = s.voice.calls.remove(channelId, userId, &ended);
    if (!removed)
        return false;
    try {
        // A kick also removes the user from the media room; a plain leave only revokes the token
        // and, for the last participant, destroys the room.
        if (kick)
            s.voice.janus.kick(room, roomSecret, userId);
        s.voice.janus.removeToken(removed->token);
        if (ended)
            s.voice.janus.destroyRoom(room, roomSecret);
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("could not release a participant"), e);
    }
    // The call entry ends even when destroying the room failed, keeping the list in step with what
    // clients are told.
    if (ended)
        s.voice.calls.end(channelId);
    announceOccupants(s, communityId, channelId);
    return true;
}

// A new call: a room that requires end-to-end encryption and a fresh key.
VoiceCall &startCall(Services &s, const access::ChannelRef &ref, int maxParticipants)
{
    // The room is named after the channel id, and its secret and end-to-end key are fresh for each
    // call.
    VoiceCall call;
    call.channelId = ref.id;
    call.communityId = ref.communityId;
    call.room = ref.id;
    call.roomSecret = QString::fromLatin1(crypto::newToken());
    call.e2eeKey = QString::fromLatin1(crypto::newToken());
    // The room is created on the media server before the call enters the list, so a failure there
    // leaves no call entry.
    s.voice.janus.createRoom(call.room, call.roomSecret, maxParticipants);
    return s.voice.calls.start(std::move(call));
}

Response join(Services &s, Request &req)
{
    const auto ref = requireVoiceChannel(s, req);
    const Caller &me = req.me();
    // Checked before any call state changes.
    if (!s.voice.janus.configured())
        throw voiceUnavailable();
    const QJsonObject policy = mediapolicy::load(s.config);
    const int maxParticipants =
        policyNumber(policy, QStringLiteral("max_voice_participants"), kDefaultMaxParticipants);

    VoiceCall *call = s.voice.calls.call(ref.id);
    // A rejoin is let in even when the call is full, since it takes no new seat. Example with the
    // default of 10: a tenth participant fills the call, an eleventh user gets room_full, and one
    // of the ten rejoining does not.
    const bool rejoin = call && call->find(me.userId);
    if (!rejoin && call && call->participants.size() >= maxParticipants)
        throw HttpError::conflict(QStringLiteral("room_full"), QStringLiteral("That voice channel is full."));
    // One call at a time: joining here leaves the call elsewhere.
    if (const auto elsewhere = s.voice.calls.channelOf(me.userId); elsewhere && *elsewhere != ref.id)
        removeFromCall(s, *elsewhere, me.userId, false);

    // A fresh token is made on every join, including a rejoin.
    const QString token = QString::fromLatin1(crypto::newToken());
    try {
        // Only a JanusError is caught. On one, a call with no participants, such as one just
        // started here, is ended so that no empty call lingers, and the caller gets a 503.
        if (!call)
            call = &startCall(s, ref, maxParticipants);
        s.voice.janus.addToken(token);
        s.voice.janus.allowToken(call->room, call->roomSecret, token, true);
    } catch (const JanusError &e) {
        logFailure(QStringLiteral("join failed"), e);
        if (call && call->participants.isEmpty())
            s.voice.calls.end(ref.id);
        throw voiceUnavailable();
    }

    if (VoiceParticipant *existing = call->find(me.userId)) {
        // A rejoin (another device, a reconnect) replaces the earlier token,
        // and the earlier publisher leaves the room: the media server admits
        // one publisher per identity, so the new seat could not be taken
        // while the old one is there.
        const QString old = existing->token;
        // The new token is stored first; failures while revoking the old one are only logged, so
        // the rejoin still succeeds.
        existing->token = token;
        try {
            s.voice.janus.kick(call->room, call->roomSecret, me.userId);
        } catch (const JanusError &e) {
            logFailure(QStringLiteral("could not remove the earlier publisher"), e);
        }
        try {
            s.voice.janus.allowToken(call->room, call->roomSecret, old, false);
            s.voice.janus.removeToken(old);
        } catch (const JanusError &e) {
            logFailure(QStringLiteral("could not remove a replaced token"), e);
        }
    } else {
        VoiceParticipant p;
        p.userId = me.userId;
        p.username = me.username;
        p.displayName = me.displayName;
        p.token = token;
        call->participants.append(p);
        // Presence is announced only for a new participant, because a rejoin leaves the list
        // unchanged.
        announceOccupants(s, ref.communityId, ref.id);
    }

    // The room and the identity to join it with travel in the address.
    QUrl address = s.voice.janus.url();
    QUrlQuery query;
    // Both values are added through QUrlQuery so they are encoded as query items on the media
    // server address.
    query.addQueryItem(QStringLiteral("room"), call->room);
    query.addQueryItem(QStringLiteral("identity"), me.userId);
    address.setQuery(query);
    // can_screen_share is always true here; the viewer limit is applied by checkScreenShare.
    return Response::json(QJsonObject{{QStringLiteral("token"), token},
                                      {QStringLiteral("url"), address.toString()},
                                      {QStringLiteral("e2ee_key"), call->e2eeKey},
                                      {QStringLiteral("room"), call->room},
                                      {QStringLiteral("policy"), policy},
                                      {QStringLiteral("can_screen_share"), true}});
}

Response setState(Services &s, Request &req)
{
    const auto ref = requireVoiceChannel(s, req);
    JsonBody body(req.body);
    const auto muted = body.optBool(QStringLiteral("muted"));
    const auto deafened = body.optBool(QStringLiteral("deafened"));
    body.finish();
    // Both flags must arrive as booleans in the same request; sending only one is a 400.
    if (!muted || !deafened)
        throw HttpError::badRequest(QStringLiteral("Both muted and deafened are required."));
    // The call and the seat are looked up after parsing, so a bad body fails before not_in_call.
    VoiceCall &call = requireCall(s, ref);
    VoiceParticipant &p = requireParticipant(call, req.me().userId, QStringLiteral("You are not in this call."));
    p.muted = *muted;
    p.deafened = *deafened;
    announceState(s, call, p);
    return Response::noContent();
}

// Muting and removing others is for moderators of the community.
void requireModerator(Services &s, const access::ChannelRef &ref, const QString &userId)
{
    const auto m = access::requireMember(s.db, ref.communityId, userId);
    access::requireRank(m, access::Moderator, QStringLiteral("Only moderators can do that."));
}

Response muteParticipant(Services &s, Request &req)
{
    const auto ref = requireVoiceChannel(s, req);
    requireModerator(s, ref, req.me().userId);
    VoiceCall &call = requireCall(s, ref);
    VoiceParticipant &p =
        requireParticipant(call, req.param(QStringLiteral("userId")), QStringLiteral("That user is not in this call."));
    // Only the flag in the call list changes and is announced; nothing is sent to the media
    // server, and the user can still unmute through setState.
    p.muted = true;
    announceState(s, call, p);
    return Response::noContent();
}

Response kickParticipant(Services &s, Request &req)
{
    const auto ref = requireVoiceChannel(s, req);
    requireModerator(s, ref, req.me().userId);
    VoiceCall &call = requireCall(s, ref);
    const QString userId = req.param(QStringLiteral("userId"));
    // Checked first for its error message; removeFromCall is then asked to kick the user from the
    // media room as well.
    requireParticipant(call, userId, QStringLiteral("That user is not in this call."));
    removeFromCall(s, ref.id, userId, true);
    return Response::noContent();
}

Response ring(Services &s, Request &req)
{
    const auto ref = requireVoiceChannel(s, req);
    JsonBody body(req.body);
    const QString userId = body.string(QStringLiteral("user_id"));
    body.finish();
    // The target must be a member of the channel's community; the caller need not be in a call,
    // and no call needs to exist.
    if (!s.db.scalar(QStringLiteral("SELECT 1 FROM members WHERE community_id = ? AND user_id = ?"),
                     {ref.communityId, userId})
             .isValid())
        throw HttpError::notFound(QStringLiteral("That member"));
    const QString channelName =
        s.db.scalar(QStringLiteral("SELECT name FROM channels WHERE id = ?"), {ref.id}).toString();
    // Only the named user receives the ring.
    s.hub.toUsers({userId}, events::kVoiceRing,
                  QJsonObject{{QStringLiteral("channel_id"), ref.id},
                              {QStringLiteral("community_id"), ref.communityId},
                              {QStringLiteral("channel_name"), channelName},
                              {QStringLiteral("from_display_name"), req.me().displayName}});
    return Response::noContent();
}

// Sharing is allowed to someone in the call while the others fit the policy's viewer ceiling.
Response checkScreenShare(Services &s, Request &req)
{
    const auto ref = requireVoiceChannel(s, req);
    VoiceCall &call = requireCall(s, ref);
    requireParticipant(call, req.me().userId, QStringLiteral("Join the call to share your screen."));
    const QJsonObject share = mediapolicy::load(s.config).value(QStringLiteral("screen_share")).toObject();
    const int maxViewers = policyNumber(share, QStringLiteral("max_viewers"), kDefaultMaxViewers);
    // Everyone but the sharer counts as a viewer: with the default of 5, six participants pass and
    // seven are refused.
    const int viewers = int(call.participants.size()) - 1;
    if (viewers > maxViewers)
        throw HttpError::conflict(QStringLiteral("too_many_viewers"),
                                  QStringLiteral("Too many people are in the call to share a screen."));
    return Response::json(QJsonObject{{QStringLiteral("allowed"), true},
                                      {QStringLiteral("viewers"), viewers},
                                      {QStringLiteral("max_viewers"), maxViewers}});
}

} // namespace

void addVoiceRoutes(Router &router, Services &s)
{
    // Wraps a handler that takes Services into the Request-only callable the router stores,
    // capturing s by reference.
    const auto bind = [&s](Response (*handler)(Services &, Request &)) {
        return [&s, handler](Request &req) { return handler(s, req); };
    };
    router.add(Method::Post, QStringLiteral("/channels/{channelId}/voice/token"), Access::SignedIn, bind(join));
    router.add(Method::Post, QStringLiteral("/channels/{channelId}/voice/state"), Access::SignedIn, bind(setState));
    router.add(Method::Post, QStringLiteral("/channels/{channelId}/voice/participants/{userId}/mute"),
               Access::SignedIn, bind(muteParticipant));
    router.add(Method::Post, QStringLiteral("/channels/{channelId}/voice/participants/{userId}/kick"),
               Access::SignedIn, bind(kickParticipant));
    router.add(Method::Post, QStringLiteral("/channels/{channelId}/voice/ring"), Access::SignedIn, bind(ring));
    router.add(Method::Post, QStringLiteral("/channels/{channelId}/voice/screenshare/check"), Access::SignedIn,
               bind(checkScreenShare));
    router.add(Method::Get, QStringLiteral("/channels/{channelId}/voice/participants"), Access::SignedIn,
               [&s](Request &req) {
                   const auto ref = requireVoiceChannel(s, req);
                   // A channel with no call lists no participants rather than failing.
                   const VoiceCall *call = s.voice.calls.call(ref.id);
                   return Response::json(QJsonObject{
                       {QStringLiteral("participants"), call ? call->participantsJson() : QJsonArray()}});
               });
    // Leaving twice, or without having joined, is fine.
    router.add(Method::Post, QStringLiteral("/channels/{channelId}/voice/leave"), Access::SignedIn,
               [&s](Request &req) {
                   const auto ref = requireVoiceChannel(s, req);
                   // The list goes out either way, so a client that missed its own leave catches up.
                   if (!removeFromCall(s, ref.id, req.me().userId, false))
                       announceOccupants(s, ref.communityId, ref.id);
                   return Response::noContent();
               });
}

} // namespace devserver
