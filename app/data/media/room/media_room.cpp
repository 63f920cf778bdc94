/*
 * Converts the room's enums to the names diagnostics and track metadata use, and back;
 * trackSourceFromName inverts trackSourceName by trying each known source in turn.
 */
#include "data/media/room/media_room.h"

namespace velmora::media {

QString disconnectReasonName(DisconnectReason reason)
{
    switch (reason) {
    case DisconnectReason::clientInitiated: return QStringLiteral("clientInitiated");
    case DisconnectReason::disconnected: return QStringLiteral("disconnected");
    case DisconnectReason::duplicateIdentity: return QStringLiteral("duplicateIdentity");
    case DisconnectReason::joinFailure: return QStringLiteral("joinFailure");
    case DisconnectReason::participantRemoved: return QStringLiteral("participantRemoved");
    case DisconnectReason::reconnectAttemptsExceeded: return QStringLiteral("reconnectAttemptsExceeded");
    case DisconnectReason::roomDeleted: return QStringLiteral("roomDeleted");
    case DisconnectReason::serverShutdown: return QStringLiteral("serverShutdown");
    case DisconnectReason::signalingConnectionFailure: return QStringLiteral("signalingConnectionFailure");
    case DisconnectReason::stateMismatch: return QStringLiteral("stateMismatch");
    // Shares the fallback below with any value outside the enum, so both give "unknown".
    case DisconnectReason::unknown: break;
    }
    return QStringLiteral("unknown");
}

QString trackSourceName(TrackSource source)
{
    switch (source) {
    case TrackSource::microphone: return QStringLiteral("microphone");
    case TrackSource::screenShare: return QStringLiteral("screen");
    case TrackSource::screenShareAudio: return QStringLiteral("screen-audio");
    case TrackSource::unknown: break;
    }
    return QStringLiteral("unknown");
}

TrackSource trackSourceFromName(const QString &name)
{
    // The list leaves out unknown, so "unknown", an empty name or any unmatched name all come back
    // as TrackSource::unknown; matching is exact and case-sensitive, e.g. "Screen" finds nothing
    // while "screen" gives screenShare.
    for (TrackSource s : {TrackSource::microphone, TrackSource::screenShare, TrackSource::screenShareAudio})
        if (trackSourceName(s) == name)
            return s;
    return TrackSource::unknown;
}

} // namespace velmora::media
