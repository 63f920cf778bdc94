/*
 * Declares adapters that put the room's generic participant, publication and track interfaces on
 * top of a JanusRoom. Publications enter and leave the participant lists through addPublication
 * and removePublication. The lists hold raw pointers, and neither call creates or deletes an
 * object. Each object keeps a plain pointer to its room and uses it without null checks, so the
 * room has to outlive it.
 */
#pragma once

// The media room's participants, publications and tracks as the Janus room
// keeps them. Operations are forwarded to the room, which owns the media.

#include "data/media/room/media_room.h"

#include <gst/gst.h>

namespace velmora::media {

class JanusRoom;

class JanusLocalTrack : public LocalTrack {
    Q_OBJECT
public:
    JanusLocalTrack(JanusRoom *room, QString sid, TrackKind kind, TrackSource source, GstElement *volume,
                    QObject *parent);
    QCoro::Task<QList<StatsReport>> statistics() override;
    void setVolume(double volume) override;
    [[nodiscard]] double volume() const override { return m_volume; }
    QCoro::Task<> switchDevice(QString deviceId) override;
    // The own share's picture, as the preview last received it.
    [[nodiscard]] QImage lastFrame() const override;
    void setPreviewEnabled(bool enabled) override;

private:
    [[nodiscard]] bool isScreen() const;

    // Dereferenced without a null check by every forwarding method.
    JanusRoom *m_room;
    // May be null; setVolume then only stores the value.
    GstElement *m_volumeElement;
    double m_volume = 1.0;
};

class JanusRemoteTrack : public RemoteTrack {
    Q_OBJECT
public:
    JanusRemoteTrack(JanusRoom *room, QString mid, TrackKind kind, TrackSource source, QObject *parent);
    QCoro::Task<QList<StatsReport>> statistics() override;
    void setVolume(double volume) override;
    [[nodiscard]] double volume() const override { return m_volume; }
    void setEnabled(bool enabled) override;
    [[nodiscard]] bool isEnabled() const override { return m_enabled; }
    [[nodiscard]] QImage lastFrame() const override;
    [[nodiscard]] const QString &mid() const { return m_mid; }

private:
    JanusRoom *m_room;
    // The same mid is also given to the base class as its sid.
    QString m_mid;
    double m_volume = 1.0;
    bool m_enabled = true;
};

class JanusRemotePublication : public RemoteTrackPublication {
    Q_OBJECT
public:
    // feedMid becomes the publication's sid, which lookups through publication() compare against.
    JanusRemotePublication(JanusRoom *room, QString feedMid, TrackKind kind, TrackSource source, QObject *parent)
        : RemoteTrackPublication(std::move(feedMid), kind, source, parent), m_room(room) {}
    QCoro::Task<> subscribe() override;

signals:
    void subscribed();

private:
    JanusRoom *m_room;
};

class JanusRemoteParticipant : public RemoteParticipant {
    Q_OBJECT
public:
    using RemoteParticipant::RemoteParticipant;
    [[nodiscard]] QList<RemoteTrackPublication *> publications() const override;
    [[nodiscard]] JanusRemotePublication *publication(const QString &feedMid) const;
    // No duplicate check is made; a pointer added twice is listed twice, and removePublication
    // drops every copy because it uses removeAll.
    void addPublication(JanusRemotePublication *publication) { m_publications.append(publication); }
    void removePublication(JanusRemotePublication *publication) { m_publications.removeAll(publication); }
    [[nodiscard]] const QList<JanusRemotePublication *> &janusPublications() const { return m_publications; }

private:
    QList<JanusRemotePublication *> m_publications;
};

class JanusLocalParticipant : public LocalParticipant {
    Q_OBJECT
public:
    JanusLocalParticipant(JanusRoom *room, QString identity, QObject *parent)
        : LocalParticipant(std::move(identity), parent), m_room(room) {}
    // Returns the list by value, so callers get a snapshot that later adds or removes do not
    // change.
    [[nodiscard]] QList<LocalTrackPublication *> publications() const override { return m_publications; }
    QCoro::Task<> setMicrophoneEnabled(bool enabled, std::optional<AudioCaptureOptions> options) override;
    QCoro::Task<> setScreenShareEnabled(bool enabled, std::optional<ScreenShareCaptureOptions> options) override;

    void addPublication(LocalTrackPublication *publication) { m_publications.append(publication); }
    void removePublication(LocalTrackPublication *publication) { m_publications.removeAll(publication); }

private:
    JanusRoom *m_room;
    QList<LocalTrackPublication *> m_publications;
};

} // namespace velmora::media
