#include "data/unread/unread_notifier.h"

#include <QCoreApplication>
#include <algorithm>

namespace velmora {

namespace {

// A QTimer interval is an int of milliseconds; far ends are re-armed on the way.
constexpr qint64 kLongestTimerMs = 24LL * 3600 * 1000;

} // namespace

UnreadNotifier::UnreadNotifier(std::optional<QString> sessionUserId, std::shared_ptr<UnreadStore> store,
                               MuteSync onMuteChanged, Clock clock, QObject *parent)
    : QObject(parent), StateNotifier(UnreadState()), m_sessionUserId(std::move(sessionUserId)),
      m_store(std::move(store)), m_onMuteChanged(std::move(onMuteChanged)),
      // In UTC: the local clock reads the time zone database on every call,
      // and every badge asks the time (mute ends compare as instants anyway).
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(saveDelay);
    connect(&m_saveTimer, &QTimer::timeout, this, &UnreadNotifier::flush);
    m_muteTimer.setSingleShot(true);
    m_muteTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_muteTimer, &QTimer::timeout, this, &UnreadNotifier::_muteTimerFired);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &UnreadNotifier::flush);
    _load();
}

UnreadNotifier::~UnreadNotifier()
{
    dispose();
}

void UnreadNotifier::_load()
{
    const std::optional<UnreadState> stored = m_store->read();
    if (!stored)
        return;
    m_loaded = true;
    const UnreadState merged = _merged(*stored);
    // The open conversation's stored count is read now: it becomes its divider.
    if (m_openChannelId && merged.countFor(*m_openChannelId) > 0) {
        UnreadState::Counts dividers = merged.dividerCounts();
        if (!dividers.contains(*m_openChannelId))
            dividers.insert(*m_openChannelId, merged.countFor(*m_openChannelId));
        _replace(merged.copyWith(std::nullopt, std::move(dividers)).cleared(*m_openChannelId), true);
        return;
    }
    _replace(merged, false);
}

UnreadState UnreadNotifier::_merged(const UnreadState &stored) const
{
    UnreadState::Counts counts = stored.counts();
    for (auto it = state().counts().cbegin(); it != state().counts().cend(); ++it)
        counts.insert(it.key(), it.value());
    UnreadState::Mutes mutes = stored.mutes();
    for (auto it = state().mutes().cbegin(); it != state().mutes().cend(); ++it)
        mutes.insert(it.key(), it.value());
    // Communities learnt from events meanwhile stay: the stored state has none.
    return UnreadState(std::move(counts), state().dividerCounts(), std::move(mutes), state().communityOf());
}

void UnreadNotifier::_replace(const UnreadState &next, bool persist)
{
    if (next.sameAs(state()))
        return;
    const bool mutesChanged = !next.mutes().isSharedWith(state().mutes());
    setState(next);
    if (mutesChanged)
        _armMuteTimer();
    if (persist)
        _persist();
    emit changed();
}

void UnreadNotifier::_persist()
{
    if (m_disposed)
        return;
    m_dirty = true;
    if (!m_saveTimer.isActive())
        m_saveTimer.start();
}

void UnreadNotifier::flush()
{
    m_saveTimer.stop();
    if (!m_dirty)
        return;
    if (!m_loaded) {
        // Nothing is written over a stored state that could not be read.
        _load();
        if (!m_loaded)
            return;
    }
    m_dirty = false;
    m_store->write(state());
}

void UnreadNotifier::dispose()
{
    if (m_disposed)
        return;
    flush();
    m_disposed = true;
    m_saveTimer.stop();
    m_muteTimer.stop();
}

void UnreadNotifier::openChannel(const std::optional<QString> &id)
{
    const std::optional<QString> previous = std::exchange(m_openChannelId, id);
    if (!id)
        return;
    if (id != previous) {
        const int n = state().countFor(*id);
        UnreadState::Counts dividers = state().dividerCounts();
        if (previous)
            dividers.remove(*previous);
        // A divider left from an earlier opening (with nothing open in between) is stale.
        dividers.remove(*id);
        if (n > 0)
            dividers.insert(*id, n);
        if (dividers != state().dividerCounts())
            _replace(state().copyWith(std::nullopt, std::move(dividers)), false);
    }
    markRead(*id);
}

void UnreadNotifier::markRead(const QString &id)
{
    _replace(state().cleared(id), true);
}

void UnreadNotifier::handle(const RealtimeEvent &event)
{
    switch (event.type()) {
    case RealtimeEventType::messageCreated: {
        std::optional<Message> message;
        try {
            message = event.message();
        } catch (const std::exception &) {
            return; // a payload that is no message carries nothing to count
        }
        if (!message)
            return;
        if (m_sessionUserId && *m_sessionUserId == message->authorId())
            return;
        if (m_openChannelId && *m_openChannelId == message->channelId())
            return;
        _replace(state().incremented(message->channelId(), event.communityId()), true);
        break;
    }
    case RealtimeEventType::channelDeleted: {
        std::optional<QString> channelId;
        try {
            channelId = event.deletedChannelId();
        } catch (const std::exception &) {
            return;
        }
        if (!channelId)
            return;
        _replace(state().cleared(*channelId).withMute(*channelId, Mute()), true);
        break;
    }
    default:
        break;
    }
}

void UnreadNotifier::mute(const QString &id, MuteLevel level, std::optional<std::chrono::milliseconds> length)
{
    std::optional<QDateTime> until;
    if (length)
        until = now().addMSecs(length->count());
    _replace(state().withMute(id, Mute(level, until)), true);
    if (!length && m_onMuteChanged)
        m_onMuteChanged(id, level);
}

void UnreadNotifier::unmute(const QString &id)
{
    _replace(state().withMute(id, Mute()), true);
    if (m_onMuteChanged)
        m_onMuteChanged(id, MuteLevel::none);
}

void UnreadNotifier::pruneTo(const QString &communityId, const QSet<QString> &channelIds)
{
    _replace(state().prunedTo(communityId, channelIds), true);
}

void UnreadNotifier::_armMuteTimer()
{
    if (m_disposed)
        return;
    const QDateTime t = now();
    m_armedMuteEnd = state().nextMuteEnd(t);
    if (!m_armedMuteEnd) {
        m_muteTimer.stop();
        return;
    }
    const qint64 wait = std::clamp<qint64>(t.msecsTo(*m_armedMuteEnd), 0, kLongestTimerMs);
    m_muteTimer.start(int(wait));
}

void UnreadNotifier::_muteTimerFired()
{
    if (m_armedMuteEnd && now() >= *m_armedMuteEnd) {
        // Same content, new value: badges and totals read the time again. Nothing is saved.
        setState(state().touched());
        emit changed();
    }
    _armMuteTimer();
}

} // namespace velmora
