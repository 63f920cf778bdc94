#include "features/shell/channel_sidebar.h"

#include "features/shell/rail.h"
#include "providers/list_providers.h"
#include "providers/realtime_providers.h"
#include "providers/unread_providers.h"

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

ListModel<ChannelRow>::IdOf rowId()
{
    return [](const ChannelRow &r) { return r.id; };
}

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

QList<ListModel<ChannelRow>::Role> rowRoles()
{
    return {{"channelId", [](const ChannelRow &r) { return QVariant(r.id); }},
            {"name", [](const ChannelRow &r) { return QVariant(r.name); }},
            {"voice", [](const ChannelRow &r) { return QVariant(r.voice); }},
            {"selected", [](const ChannelRow &r) { return QVariant(r.selected); }},
            {"bold", [](const ChannelRow &r) { return QVariant(r.selected || r.showsBadge); }},
            {"muted", [](const ChannelRow &r) { return QVariant(r.muted); }},
            {"badge", [](const ChannelRow &r) { return QVariant(r.showsBadge && !r.muted ? badgeText(r.unread) : QString()); }},
            {"occupants", [](const ChannelRow &r) { return QVariant(occupantsOf(r)); }}};
}

} // namespace

ChannelSidebarState::ChannelSidebarState(QObject *parent)
    : ScreenState(parent), m_text(rowId(), rowRoles(), this), m_voice(rowId(), rowRoles(), this)
{
    // Occupants are compared as rows so that one person starting to speak
    // republishes one tile.
    const auto same = [](const ChannelRow &a, const ChannelRow &b) {
        return a.name == b.name && a.selected == b.selected && a.unread == b.unread && a.showsBadge == b.showsBadge
            && a.muted == b.muted && a.occupants == b.occupants;
    };
    m_text.setSame(same);
    m_voice.setSame(same);
}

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
    if (!m_communityId.isEmpty()) {
        const AsyncValue<QList<Channel>> &list = read(channelsProvider(m_communityId));
        loading = list.isLoading() && !list.hasValue();
        failed = list.hasError();
        const std::optional<QString> selected = read(selectedChannelProvider);
        const VoiceRosterState &roster = read(voiceRosterProvider);
        const UnreadNotifier &unread = container()->notifier(unreadProvider);
        if (const QList<Channel> *channels = list.valueOrNull(); channels && !failed) {
            for (const Channel &c : *channels) {
                ChannelRow row{.id = c.id(),
                               .name = c.name(),
                               .voice = c.kind() == ChannelKind::voice,
                               .selected = selected == c.id(),
                               .unread = unread.state().countFor(c.id()),
                               .showsBadge = unread.showsBadge(c.id()),
                               .muted = unread.isMuted(c.id())};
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

} // namespace velmora
