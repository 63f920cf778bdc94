#pragma once

// A participant of a test call: a Janus room with a tone for a microphone,
// and what it has been told by the room.

#include "janus_fixture.h"

#include "data/media/room/janus_room.h"
#include "data/media/room/microphone_loopback.h"

#include <QSignalSpy>

#include <memory>

namespace velmora::test {

struct CallParticipant {
    std::unique_ptr<media::JanusRoom> room;
    QString identity;
    QList<media::DisconnectReason> disconnects;
    QStringList events; // "muted alice microphone", "published bob screen", ...
    QList<QStringList> speakers;

    media::RemoteParticipant *remote(const QString &identity) const;
    media::RemoteTrackPublication *publication(const QString &identity, media::TrackSource source) const;
    media::RemoteTrack *track(const QString &identity, media::TrackSource source) const;
    media::LocalTrack *localTrack(media::TrackSource source) const;
};

media::RoomOptions testRoomOptions(const JanusFixture &fixture, const QString &microphone);
std::unique_ptr<CallParticipant> joinCall(JanusFixture &fixture, const QString &room, const QString &identity,
                                          const media::RoomOptions &options, bool publishMicrophone = true);

// The first report of a type, or an empty map.
QVariantMap reportOf(const QList<media::StatsReport> &reports, const QString &type);
QList<media::StatsReport> statsOf(media::MediaTrack *track);
// The level a microphone loop captures (its last "media-source" audioLevel), as its meter reads it;
// not a number while it reports none.
double capturedLevel(media::MicrophoneLoopback &loop);

} // namespace velmora::test
