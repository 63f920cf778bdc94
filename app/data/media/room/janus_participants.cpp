/*
 * Implements the Janus participant, publication and track objects as thin forwarders: every
 * operation that touches media calls the JanusRoom given at construction. Volume and enable
 * changes are stored on the object first and reach the room's engine only when one exists. The
 * getters therefore report the last values set even when there is no engine.
 */
#include "data/media/room/janus_participants.h"

#include "data/media/room/janus_room.h"

#include <algorithm>

namespace velmora::media {

JanusLocalTrack::JanusLocalTrack(JanusRoom *room, QString sid, TrackKind kind, TrackSource source,
                                 GstElement *volume, QObject *parent)
    : LocalTrack(std::move(sid), kind, source, parent), m_room(room), m_volumeElement(volume)
{
}

QCoro::Task<QList<StatsReport>> JanusLocalTrack::statistics()
{
    return m_room->senderStatistics(this);
}

void JanusLocalTrack::setVolume(double volume)
{
    // Clamped to 0–10, so 12 becomes 10; the value is stored even when nothing is applied.
    m_volume = std::clamp(volume, 0.0, 10.0);
    if (m_volumeElement && m_room->engine())
        g_object_set(m_volumeElement, "volume", m_volume, nullptr);
}

QCoro::Task<> JanusLocalTrack::switchDevice(QString deviceId)
{
    // Not a coroutine, so this throws at call time, before any task is returned, for anything but
    // microphone audio.
    if (kind() != TrackKind::audio || source() != TrackSource::microphone)
        throw std::runtime_error("media room: only the microphone can switch devices");
    return m_room->switchDevice(std::move(deviceId));
}

bool JanusLocalTrack::isScreen() const
{
    return kind() == TrackKind::video && source() == TrackSource::screenShare;
}

QImage JanusLocalTrack::lastFrame() const
{
    // Only a screen share has a local preview; every other track gets a null image.
    return isScreen() && m_room->engine() ? m_room->engine()->lastFrame(MediaEngine::kLocalScreenFrames) : QImage();
}

void JanusLocalTrack::setPreviewEnabled(bool enabled)
{
    // Ignored for tracks that are not screen shares.
    if (isScreen())
        m_room->setScreenPreviewEnabled(this, enabled);
}

JanusRemoteTrack::JanusRemoteTrack(JanusRoom *room, QString mid, TrackKind kind, TrackSource source,
                                   QObject *parent)
    : RemoteTrack(mid, kind, source, parent), m_room(room), m_mid(mid)
{
}

QCoro::Task<QList<StatsReport>> JanusRemoteTrack::statistics()
{
    return m_room->receiverStatistics(this);
}

void JanusRemoteTrack::setVolume(double volume)
{
    m_volume = std::clamp(volume, 0.0, 10.0);
    // Volume and enabled are always sent together, so disabling a track keeps its volume for when
    // it is enabled again.
    if (m_room->engine())
        m_room->engine()->setReceiveVolume(m_mid, m_volume, m_enabled);
}

void JanusRemoteTrack::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (m_room->engine())
        m_room->engine()->setReceiveVolume(m_mid, m_volume, m_enabled);
}

QImage JanusRemoteTrack::lastFrame() const
{
    return m_room->engine() ? m_room->engine()->lastFrame(m_mid) : QImage();
}

QCoro::Task<> JanusRemotePublication::subscribe()
{
    return m_room->subscribe(this);
}

QList<RemoteTrackPublication *> JanusRemoteParticipant::publications() const
{
    QList<RemoteTrackPublication *> list;
    for (auto *p : m_publications)
        list.append(p);
    return list;
}

JanusRemotePublication *JanusRemoteParticipant::publication(const QString &feedMid) const
{
    // A linear search by sid, which holds the feed mid; the first match wins, and the result is
    // null when nothing matches.
    for (auto *p : m_publications)
        if (p->sid() == feedMid)
            return p;
    return nullptr;
}

QCoro::Task<> JanusLocalParticipant::setMicrophoneEnabled(bool enabled, std::optional<AudioCaptureOptions> options)
{
    return m_room->setMicrophoneEnabled(enabled, std::move(options));
}

QCoro::Task<> JanusLocalParticipant::setScreenShareEnabled(bool enabled,
                                                           std::optional<ScreenShareCaptureOptions> options)
{
    return m_room->setScreenShareEnabled(enabled, std::move(options));
}

} // namespace velmora::media
