#pragma once

// The one observable holder of the unread state: fed the realtime events and
// the opening of conversations by the shell, changed by the mute dialog and
// the menus, saved through the unread store.

#include "core/provider_container.h"
#include "data/realtime/realtime_events.h"
#include "data/unread/unread_state.h"
#include "data/unread/unread_store.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class UnreadNotifier : public QObject, public StateNotifier<UnreadState> {
    Q_OBJECT
public:
    // Mirrors a mute to the server (permanent mutes, and every unmute); nobody waits for it.
    using MuteSync = std::function<void(const QString &id, MuteLevel level)>;
    // The current local time (tests inject their own).
    using Clock = std::function<QDateTime()>;

    // A burst of messages is saved once, this long after its first change.
    static constexpr std::chrono::milliseconds saveDelay{500};

    // Reads the stored state at once; when it cannot be read, works in memory
    // and tries again before the first save.
    UnreadNotifier(std::optional<QString> sessionUserId, std::shared_ptr<UnreadStore> store,
                   MuteSync onMuteChanged, Clock clock = {}, QObject *parent = nullptr);
    ~UnreadNotifier() override;
    UnreadNotifier(const UnreadNotifier &) = delete;
    UnreadNotifier &operator=(const UnreadNotifier &) = delete;
    UnreadNotifier(UnreadNotifier &&) = delete;
    UnreadNotifier &operator=(UnreadNotifier &&) = delete;

    [[nodiscard]] const std::optional<QString> &sessionUserId() const { return m_sessionUserId; }
    [[nodiscard]] const std::optional<QString> &openChannelId() const { return m_openChannelId; }
    // Whether the stored state has been merged in (before that, nothing is saved).
    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] QDateTime now() const { return m_clock(); }

    // The selected conversation changed (none: nothing is open).
    void openChannel(const std::optional<QString> &id);
    void markRead(const QString &id);
    // Every realtime event: new messages count, deleted channels lose count and mute.
    void handle(const RealtimeEvent &event);
    // Mutes an id (channel or community); without a length until turned off,
    // which is also sent to the server.
    void mute(const QString &id, MuteLevel level, std::optional<std::chrono::milliseconds> length);
    void unmute(const QString &id);
    // After the channel list of a community was loaded: forgets the channels of
    // that community that are gone.
    void pruneTo(const QString &communityId, const QSet<QString> &channelIds);

    // Saves a pending change now (quitting, disposal).
    void flush();
    // Flushes and stops the timers; the provider's disposal hook calls it.
    void dispose();

    // Reads of the current state at the current time.
    [[nodiscard]] MuteLevel effectiveLevel(const QString &channelId,
                                           const std::optional<QString> &communityId) const
    {
        return state().effectiveLevel(channelId, communityId, now());
    }
    [[nodiscard]] bool isMuted(const QString &id) const { return state().isMuted(id, now()); }
    [[nodiscard]] bool showsBadge(const QString &channelId) const
    {
        return state().showsBadge(channelId, now());
    }
    [[nodiscard]] int countForCommunity(const QString &communityId) const
    {
        return state().countForCommunity(communityId, now());
    }
    [[nodiscard]] QString describeMute(const QString &id) const
    {
        return state().muteFor(id).describeAt(now());
    }

    // Observers hear of every new state value, including the fresh copy made
    // when a mute runs out (time-dependent reads change then).
    [[nodiscard]] bool updateShouldNotify(const UnreadState &previous, const UnreadState &next) const override
    {
        return !previous.sameAs(next);
    }

signals:
    // After every replacement of the state.
    void changed();

private:
    void _load();
    // The stored state under what happened in memory meanwhile (memory wins).
    [[nodiscard]] UnreadState _merged(const UnreadState &stored) const;
    void _replace(const UnreadState &next, bool persist);
    void _persist();
    void _armMuteTimer();
    void _muteTimerFired();

    std::optional<QString> m_sessionUserId;
    std::shared_ptr<UnreadStore> m_store;
    MuteSync m_onMuteChanged;
    Clock m_clock;
    std::optional<QString> m_openChannelId;
    bool m_loaded = false;
    bool m_dirty = false;
    bool m_disposed = false;
    QTimer m_saveTimer;
    QTimer m_muteTimer;
    std::optional<QDateTime> m_armedMuteEnd;
};

} // namespace velmora
