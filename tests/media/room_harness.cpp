/*
 * Builds the participants that the call tests drive and reads their statistics. testRoomOptions
 * prepares room options for a tone-fed microphone, and joinCall creates a JanusRoom from them.
 * joinCall then records every room signal into the CallParticipant's disconnect, event and speaker
 * lists, and finally connects and optionally switches the microphone on, blocking through await
 * each time. The lookup methods walk the room's current participant and publication lists on every
 * call, so they return null until the room has reported what is asked for. reportOf, statsOf and
 * capturedLevel pick values out of statistics reports, each awaited under its own timeout.
 */
#include "room_harness.h"

#include "await_task.h"

#include <limits>

namespace velmora::test {

using namespace velmora::media;

// Linear scan by identity over the room's current list; null before anyone with that identity has
// joined and after they have left.
RemoteParticipant *CallParticipant::remote(const QString &other) const
{
    for (RemoteParticipant *p : room->remoteParticipants())
        if (p->identity() == other)
            return p;
    return nullptr;
}

// Only the first publication with a matching source counts; null when the participant is unknown
// or publishes nothing from that source.
RemoteTrackPublication *CallParticipant::publication(const QString &other, TrackSource source) const
{
    if (RemoteParticipant *p = remote(other))
        for (RemoteTrackPublication *publication : p->publications())
            if (publication->source() == source)
                return publication;
    return nullptr;
}

// Null both when no publication exists and when the publication's track() returns null, so waitFor
// loops on this until media is actually subscribed.
RemoteTrack *CallParticipant::track(const QString &other, TrackSource source) const
{
    RemoteTrackPublication *p = publication(other, source);
    return p ? p->track() : nullptr;
}

LocalTrack *CallParticipant::localTrack(TrackSource source) const
{
    // Without a local participant there is nothing to search, so null is returned rather than
    // dereferencing it.
    if (!room->localParticipant())
        return nullptr;
    for (LocalTrackPublication *publication : room->localParticipant()->publications())
        if (publication->source() == source)
            return publication->track();
    return nullptr;
}

RoomOptions testRoomOptions(const JanusFixture &fixture, const QString &microphone)
{
    RoomOptions options;
    options.audioCapture.deviceId = microphone;
    // A pure tone is what echo cancellation and noise suppression remove first.
    options.audioCapture.echoCancellation = false;
    options.audioCapture.noiseSuppression = false;
    options.audioCapture.autoGainControl = false;
    // The ICE addresses come from the fixture; the statistics test later expects the local
    // candidate's address to equal the first of them.
    options.iceAddresses = fixture.iceAddresses();
    // The test Janus listens on plain ws:// on this computer.
    options.developmentBuild = true;
    return options;
}

std::unique_ptr<CallParticipant> joinCall(JanusFixture &fixture, const QString &roomId, const QString &identity,
                                          const RoomOptions &options, bool publishMicrophone)
{
    auto p = std::make_unique<CallParticipant>();
    p->identity = identity;
    // The room belongs to the participant; raw stays valid for the handlers because moving the
    // unique_ptr around does not move the CallParticipant it points to.
    p->room = std::make_unique<JanusRoom>(options, Logger(QStringLiteral("velmora.test")));
    CallParticipant *raw = p.get();
    // Produces "<identity> <source name>", so an event reads for example "published bob
    // microphone", which is the exact text the tests search for.
    auto describe = [](TrackPublication *publication, Participant *participant) {
        return participant->identity() + QLatin1Char(' ') + trackSourceName(publication->source());
    };
    // Each handler uses the room as its context object, so its connection ends when the room is
    // destroyed; reasons are appended in order, which lets tests compare the whole list and so
    // prove exactly one disconnect.
    QObject::connect(p->room.get(), &MediaRoom::disconnected, p->room.get(),
                     [raw](DisconnectReason reason) { raw->disconnects.append(reason); });
    QObject::connect(p->room.get(), &MediaRoom::trackMuted, p->room.get(),
                     [raw, describe](TrackPublication *pub, Participant *who) {
                         raw->events.append(QStringLiteral("muted ") + describe(pub, who));
                     });
    QObject::connect(p->room.get(), &MediaRoom::trackUnmuted, p->room.get(),
                     [raw, describe](TrackPublication *pub, Participant *who) {
                         raw->events.append(QStringLiteral("unmuted ") + describe(pub, who));
                     });
    QObject::connect(p->room.get(), &MediaRoom::trackPublished, p->room.get(),
                     [raw, describe](RemoteTrackPublication *pub, RemoteParticipant *who) {
                         raw->events.append(QStringLiteral("published ") + describe(pub, who));
                     });
    QObject::connect(p->room.get(), &MediaRoom::trackUnpublished, p->room.get(),
                     [raw, describe](RemoteTrackPublication *pub, RemoteParticipant *who) {
                         raw->events.append(QStringLiteral("unpublished ") + describe(pub, who));
                     });
    QObject::connect(p->room.get(), &MediaRoom::trackSubscribed, p->room.get(),
                     [raw, describe](RemoteTrack *, RemoteTrackPublication *pub, RemoteParticipant *who) {
                         raw->events.append(QStringLiteral("subscribed ") + describe(pub, who));
                     });
    QObject::connect(p->room.get(), &MediaRoom::trackUnsubscribed, p->room.get(),
                     [raw, describe](RemoteTrack *, RemoteTrackPublication *pub, RemoteParticipant *who) {
                         raw->events.append(QStringLiteral("unsubscribed ") + describe(pub, who));
                     });
    QObject::connect(p->room.get(), &MediaRoom::participantDisconnected, p->room.get(),
                     [raw](RemoteParticipant *who) { raw->events.append(QStringLiteral("left ") + who->identity()); });
    QObject::connect(p->room.get(), &MediaRoom::reconnecting, p->room.get(),
                     [raw] { raw->events.append(QStringLiteral("reconnecting")); });
    QObject::connect(p->room.get(), &MediaRoom::reconnected, p->room.get(),
                     [raw] { raw->events.append(QStringLiteral("reconnected")); });
    // Each change appends the whole speaker list, so speakers.last() is the current set and an
    // empty last entry means nobody is speaking.
    QObject::connect(p->room.get(), &MediaRoom::activeSpeakersChanged, p->room.get(),
                     [raw](const QStringList &speakers) { raw->speakers.append(speakers); });
    // Blocks until the join completes, for at most 15 seconds; the microphone can only be enabled
    // after this, because the local participant is used on the next step.
    await(p->room->connect(fixture.roomUrl(roomId, identity), fixture.token()), 15000);
    // Listeners pass false so they join receiving only, with no microphone of their own in the
    // call.
    if (publishMicrophone)
        await(p->room->localParticipant()->setMicrophoneEnabled(true), 15000);
    return p;
}

// An empty map on no match lets callers chain value(), which then yields an invalid QVariant that
// converts to 0.
QVariantMap reportOf(const QList<StatsReport> &reports, const QString &type)
{
    for (const StatsReport &r : reports)
        if (r.type == type)
            return r.values;
    return {};
}

QList<StatsReport> statsOf(MediaTrack *track)
{
    // Waits at most 10 seconds for the track's statistics.
    return await(track->statistics(), 10000);
}

double capturedLevel(MicrophoneLoopback &loop)
{
    // Not a number until a level is reported: neither "loud" nor "silent"
    // can then hold, so a missing meter never passes for silence.
    double level = std::numeric_limits<double>::quiet_NaN();
    // If several media-source reports carry an audioLevel, the last one read wins; any without the
    // key leave the level as it was.
    for (const StatsReport &r : await(loop.senderStatistics(), 5000))
        if (r.type == QLatin1String("media-source") && r.values.contains(QStringLiteral("audioLevel")))
            level = r.values.value(QStringLiteral("audioLevel")).toDouble();
    return level;
}

} // namespace velmora::test
