/*
 * Builds the channel sidebar's two row models, text and voice, from the community's channel list,
 * the selected channel, unread state and the voice roster. follow listens to the current
 * community's channel list, replacing the previous listener. Every watched provider funnels into
 * update, which rebuilds all rows and leaves it to the models to republish only the rows that
 * differ. The menu, retry, select and create actions read the same loaded list and write back
 * through providers or shared channel operations.
 */
#include "features/shell/channel_sidebar.h"

#include "features/shell/rail.h"
#include "providers/list_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"
#include "providers/unread_providers.h"

#include "core/choose.h"

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// Rows are keyed by channel id, so the models can match old and new rows across rebuilds.
ListModel<ChannelRow>::IdOf rowId()
{
    return [](const ChannelRow &r) { return r.id; };
}

// Flattens each occupant into a map so QML can read its fields by name, keeping roster order.
QVariantList occupantsOf(const ChannelRow &r)
{
    QVariantList list;
    for (const OccupantRow &o : r.occupants)
        list.append(QVariantMap{{u"userId"_s, o.userId},
                                {u"displayName"_s, o.displayName},
                                {u"initials"_s, o.initials},
                                {u"speaking"_s, o.speaking},
                                {u"sharing"_s, o.sharing},
                                {u"muted"_s, o.muted},
                                {u"deafened"_s, o.deafened}});
    return list;
}

// bold holds for the selected channel, or for any channel with a badge even when muted, while the
// badge text is blank for muted channels. For example, a muted channel with 3 unread shows in bold
// with no number.
QList<ListModel<ChannelRow>::Role> rowRoles()
{
    return {{"channelId", [](const ChannelRow &r) { return QVariant(r.id); }},
            {"name", [](const ChannelRow &r) { return QVariant(r.name); }},
            {"voice", [](const ChannelRow &r) { return QVariant(r.voice); }},
            {"selected", [](const ChannelRow &r) { return QVariant(r.selected); }},
            {"bold", [](const ChannelRow &r) { return QVariant(r.selected || r.showsBadge); }},
            {"muted", [](const ChannelRow &r) { return QVariant(r.muted); }},
            {"badge",
             [](const ChannelRow &r) {
                 return QVariant(r.showsBadge && !r.muted ? badgeText(r.unread) : QString());
             }},
            {"occupants", [](const ChannelRow &r) { return QVariant(occupantsOf(r)); }}};
}

} // namespace

// Both models share the same key and roles, and the comparer below decides whether a row with an
// unchanged id is republished.
ChannelSidebarState::ChannelSidebarState(QObject *parent)
    : ScreenState(parent), m_text(rowId(), rowRoles(), this), m_voice(rowId(), rowRoles(), this)
{
    // Occupants are compared as rows so that one person starting to speak
    // republishes one tile.
    const auto same = [](const ChannelRow &a, const ChannelRow &b) {
        // voice is not compared because a row's model already fixes its kind.
        return a.name == b.name && a.selected == b.selected && a.unread == b.unread
               && a.showsBadge == b.showsBadge && a.muted == b.muted && a.occupants == b.occupants;
    };
    m_text.setSame(same);
    m_voice.setSame(same);
}

// A changed id re-follows at once, so the rows switch to the new community's list.
void ChannelSidebarState::setCommunityId(const QString &id)
{
    if (id == m_communityId)
        return;
    m_communityId = id;
    emit communityChanged();
    follow();
}

void ChannelSidebarState::onAttached()
{
    watch(selectedChannelProvider, [this](const auto &) { update(); });
    watch(voiceRosterProvider, [this](const auto &) { update(); });
    watch(unreadProvider, [this](const auto &) { update(); });
    follow();
}

void ChannelSidebarState::follow()
{
    // The previous listener is cancelled first, so only the current community's list triggers
    // updates. With an empty id, nothing is listened to and update empties the rows.
    m_channels.cancel();
    if (!container())
        return;
    if (!m_communityId.isEmpty())
        m_channels = container()->listen(channelsProvider(m_communityId), [this](const auto &) { update(); });
    update();
}

void ChannelSidebarState::update()
{
    if (!container())
        return;
    QList<ChannelRow> text;
    QList<ChannelRow> voice;
    bool loading = false;
    bool failed = false;
    // With an empty community id both models are emptied and both flags read false.
    if (!m_communityId.isEmpty()) {
        const AsyncValue<QList<Channel>> &list = read(channelsProvider(m_communityId));
        loading = list.isLoadingWithoutValue();
        failed = list.hasError();
        const std::optional<QString> selected = read(selectedChannelProvider);
        const VoiceRosterState &roster = read(voiceRosterProvider);
        const UnreadNotifier &unread = container()->notifier(unreadProvider);
        // A list with an error shows no rows, even when an earlier value is still held.
        if (const QList<Channel> *channels = list.valueOrNull(); channels && !failed) {
            for (const Channel &c : *channels) {
                ChannelRow row{.id = c.id(),
                               .name = c.name(),
                               .voice = c.kind() == ChannelKind::voice,
                               .selected = selected == c.id(),
                               .unread = unread.state().countFor(c.id()),
                               .showsBadge = unread.showsBadge(c.id()),
                               .muted = unread.isMuted(c.id())};
                // Rows keep the list's order within each kind, and voice rows also carry their
                // current occupants.
                if (row.voice) {
                    for (const VoiceParticipant &p : roster.occupants(c.id()))
                        row.occupants.append({.userId = p.userId(),
                                              .displayName = p.displayName(),
                                              .initials = p.initials(),
                                              .sharing = p.sharing(),
                                              .muted = p.muted(),
                                              .deafened = p.deafened()});
                    voice.append(std::move(row));
                } else {
                    text.append(std::move(row));
                }
            }
        }
    }
    m_text.setItems(std::move(text));
    m_voice.setItems(std::move(voice));
    // changed covers only the loading and failed flags; row changes are published by the models
    // themselves.
    if (loading != m_loading || failed != m_failed) {
        m_loading = loading;
        m_failed = failed;
        emit changed();
    }
}

void ChannelSidebarState::select(const QString &channelId)
{
    if (container())
        container()->set(selectedChannelProvider, std::optional<QString>(channelId));
}

void ChannelSidebarState::retry()
{
    if (container() && !m_communityId.isEmpty())
        container()->invalidate(channelsProvider(m_communityId));
}

// Looks only in the current community's loaded list. Returns nullopt when no list is loaded or the
// id is not in it.
std::optional<Channel> ChannelSidebarState::loadedChannel(const QString &channelId) const
{
    if (!container() || m_communityId.isEmpty())
        return std::nullopt;
    if (const QList<Channel> *channels = read(channelsProvider(m_communityId)).valueOrNull())
        for (const Channel &c : *channels)
            if (c.id() == channelId)
                return c;
    return std::nullopt;
}

void ChannelSidebarState::openMenu(const QString &channelId, qreal x, qreal y)
{
    startAction(openMenuAsync(channelId, QPointF(x, y)));
}

QCoro::Task<> ChannelSidebarState::openMenuAsync(QString channelId, QPointF at)
{
    // A channel that is not in the loaded list opens no menu.
    const std::optional<Channel> channel = loadedChannel(channelId);
    if (!channel)
        co_return;
    const auto guard = guardOf(this);
    UnreadNotifier &unread = container()->notifier(unreadProvider);
    const bool voice = channel->kind() == ChannelKind::voice;
    const QList<MenuEntry> entries = channelMenuEntries(
        voice, unread.isMuted(channelId), unread.describeMute(channelId), unread.state().countFor(channelId));
    const QList<ChoiceEntry> shown = choicesOf(entries);
    const std::optional<int> choice = co_await showMenu(this, shown, at);
    if (!guard || !choice)
        co_return;
    // The chosen index maps back into entries. An index past the end gives an empty value, which
    // matches no action.
    const QString value = entries.value(*choice).value;
    // Muting goes out through muteRequested with a "#"-prefixed label, while unmute and mark-read
    // act on the unread notifier directly.
    if (value == u"mute"_s)
        emit muteRequested(channelId, u"#"_s + channel->name());
    else if (value == u"unmute"_s)
        container()->notifier(unreadProvider).unmute(channelId);
    else if (value == u"read"_s)
        container()->notifier(unreadProvider).markRead(channelId);
    else if (value == u"rename"_s)
        co_await renameChannel(this, *channel, communityOf(*channel));
    else if (value == u"delete"_s)
        co_await deleteChannel(this, *channel, communityOf(*channel));
}

// A channel without its own community id falls back to the sidebar's current community.
QString ChannelSidebarState::communityOf(const Channel &channel) const
{
    return channel.communityId().isEmpty() ? m_communityId : channel.communityId();
}

void ChannelSidebarState::createChannel(bool voice)
{
    // Does nothing without a container or a community.
    if (container() && !m_communityId.isEmpty())
        startAction(
            velmora::createChannel(this, m_communityId, voice ? ChannelKind::voice : ChannelKind::text));
}

} // namespace velmora
