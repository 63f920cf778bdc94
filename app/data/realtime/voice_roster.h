#pragma once

// Who is in which voice channel, from the server's participant lists and the
// realtime voice events (never from the media room).

#include "core/async/guard.h"
#include "core/provider_container.h"
#include "data/realtime/realtime_events.h"
#include "domain/user.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace velmora {

class ApiClient;

// Voice channel id -> its occupants. Deliberately without ==: participants
// compare by user id only, so a mute change would look like no change.
struct VoiceRosterState {
    QHash<QString, QList<VoiceParticipant>> channels;

    [[nodiscard]] QList<VoiceParticipant> occupants(const QString &channelId) const
    {
        return channels.value(channelId);
    }
};

class VoiceRoster : public StateNotifier<VoiceRosterState> {
public:
    // The occupants of one voice channel as the server lists them.
    using FetchParticipants = std::function<QCoro::Task<QList<VoiceParticipant>>(QString channelId)>;

    explicit VoiceRoster(FetchParticipants fetch);
    // Fetches through the REST client (`api` must outlive the roster).
    explicit VoiceRoster(ApiClient &api);
    ~VoiceRoster() override;
    VoiceRoster(const VoiceRoster &) = delete;
    VoiceRoster &operator=(const VoiceRoster &) = delete;
    VoiceRoster(VoiceRoster &&) = delete;
    VoiceRoster &operator=(VoiceRoster &&) = delete;

    // Fetches, one after another, the channels not loaded or being loaded yet.
    QCoro::Task<> load(QStringList channelIds);
    void forget(const QStringList &channelIds);
    // Applies one realtime event; a payload of the wrong shape throws TypeError
    // and leaves the state as it was.
    void handle(const RealtimeEvent &event);

    [[nodiscard]] bool isLoaded(const QString &channelId) const { return m_loaded.contains(channelId); }

private:
    void _applyPresence(const VoicePresenceUpdate &update);
    void _applyVoiceState(const VoiceStateChange &change);

    FetchParticipants m_fetch;
    QSet<QString> m_loaded;
    // Expires with the roster: a fetch that finishes later stops there.
    Lifetime m_life;
};

} // namespace velmora
