#pragma once

// What the network collector reads a call from: the statistics of every
// sender and receiver, and the few room events it records. A media room is
// the real source (RoomStatsSource); tests script their own.

#include "data/media/room/media_room.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

namespace velmora {

// The reports of one reading: one list per sender, one per receiver.
struct StatsGathering {
    QList<QList<media::StatsReport>> senders;
    QList<QList<media::StatsReport>> receivers;
};

class CallStatsSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Asks every sender and receiver at once and waits for all of them. A
    // sender or receiver that cannot answer is left out; throws only when
    // there is nothing to ask (the call is gone).
    virtual QCoro::Task<StatsGathering> gather() = 0;

signals:
    void reconnecting();
    void reconnected();
    void disconnected(velmora::media::DisconnectReason reason);
    // This client's screen-share video was published or unpublished.
    void screenSharePublished();
    void screenShareUnpublished();
};

// A media room as the collector's source: the sender statistics of every
// published local track and the receiver statistics of every received
// remote track. Does not own the room.
class RoomStatsSource : public CallStatsSource {
    Q_OBJECT
public:
    explicit RoomStatsSource(media::MediaRoom *room, QObject *parent = nullptr);

    QCoro::Task<StatsGathering> gather() override;

private:
    QPointer<media::MediaRoom> m_room;
};

} // namespace velmora
