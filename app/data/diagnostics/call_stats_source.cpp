/*
 * Adapts a media room into a CallStatsSource. The constructor forwards the room's reconnect and
 * disconnect signals and turns publication changes of local screen-share video into their own
 * signals. gather collects statistics reports from local and remote tracks. The room sits in a
 * QPointer, so once it is destroyed gather finds it null and throws.
 */
#include "data/diagnostics/call_stats_source.h"

#include <stdexcept>
#include <vector>

namespace velmora {

using namespace velmora::media;

RoomStatsSource::RoomStatsSource(MediaRoom *room, QObject *parent) : CallStatsSource(parent), m_room(room)
{
    // With no room nothing is connected, and every gather throws.
    if (!room)
        return;
    QObject::connect(room, &MediaRoom::reconnecting, this, &CallStatsSource::reconnecting);
    QObject::connect(room, &MediaRoom::reconnected, this, &CallStatsSource::reconnected);
    QObject::connect(room, &MediaRoom::disconnected, this, &CallStatsSource::disconnected);
    QObject::connect(room, &MediaRoom::localTrackPublished, this, [this](LocalTrackPublication *publication) {
        // Only screen-share video counts; publishing screen-share audio emits nothing.
        if (publication->source() == TrackSource::screenShare && publication->kind() == TrackKind::video)
            emit screenSharePublished();
    });
    QObject::connect(
        room, &MediaRoom::localTrackUnpublished, this, [this](LocalTrackPublication *publication) {
            if (publication->source() == TrackSource::screenShare && publication->kind() == TrackKind::video)
                emit screenShareUnpublished();
        });
}

QCoro::Task<StatsGathering> RoomStatsSource::gather()
{
    if (!m_room)
        throw std::runtime_error("the call's room is gone");
    // Every request starts now (tasks run until their first wait), so the
    // engine answers them side by side; the waits below only collect.
    std::vector<QCoro::Task<QList<StatsReport>>> senders;
    std::vector<QCoro::Task<QList<StatsReport>>> receivers;
    // Publications whose track is null are skipped and add no list.
    if (LocalParticipant *local = m_room->localParticipant()) {
        for (LocalTrackPublication *publication : local->publications())
            if (LocalTrack *track = publication->track())
                senders.push_back(track->statistics());
    }
    for (RemoteParticipant *participant : m_room->remoteParticipants()) {
        for (RemoteTrackPublication *publication : participant->publications())
            if (RemoteTrack *track = publication->track())
                receivers.push_back(track->statistics());
    }
    StatsGathering gathering;
    // Tasks are awaited in order, and each result becomes one sender's list. A std::exception from
    // one track drops only that track's list, and the rest still arrive.
    for (auto &task : senders) {
        try {
            gathering.senders.append(co_await std::move(task));
        } catch (const std::exception &) {
            // A track that went away meanwhile has nothing to add.
        }
    }
    for (auto &task : receivers) {
        try {
            gathering.receivers.append(co_await std::move(task));
        } catch (const std::exception &) {
        }
    }
    co_return gathering;
}

} // namespace velmora
