/*
 * Turns one community's member list into rows for the view: members are split into online and
 * offline, sorted by role rank then name, and framed by heading rows. update() reads the member
 * list, the voice roster and presence from the container and rebuilds the rows. A change to the
 * member list rebuilds at once. Presence and roster changes go through a zero-interval single-shot
 * timer, so a burst of them causes one rebuild. setCommunityId and onAttached both call follow(),
 * which moves the member subscription to the current community. A member's context menu then runs
 * the message, ring, invite and remove flows against the API client.
 */
#include "features/shell/member_sidebar.h"

#include "core/async/provider_await.h"
#include "core/choose.h"
#include "core/confirm.h"
#include "core/messages.h"
#include "core/task.h"
#include "data/api/api_errors.h"
#include "providers/list_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"

#include <algorithm>

namespace velmora {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Order of precedence: being in any voice channel counts as online. Otherwise a presence entry,
// whether true or false, overrides the member's stored flag. Example: presence says false but the
// user is in a call, so the member is online.
bool memberOnline(const Member &member, const QSet<QString> &inVoice, const QHash<QString, bool> &presence)
{
    if (inVoice.contains(member.userId()))
        return true;
    if (auto it = presence.find(member.userId()); it != presence.end())
        return it.value();
    return member.online();
}

// Higher rank comes first, then names compared lower-cased. sortByRoleThenName must produce this
// same order.
bool byRoleThenName(const Member &a, const Member &b)
{
    const int ra = roles::rank(a.role());
    const int rb = roles::rank(b.role());
    if (ra != rb)
        return ra > rb;
    return a.displayName().toLower() < b.displayName().toLower();
}

namespace {

void sortByRoleThenName(QList<Member> &members)
{
    // The order of byRoleThenName, with each name lowered once instead of at
    // every comparison (a list of thousands is sorted on every presence burst).
    struct Key {
        int rank;
        QString name;
        // The member's position in the input, so each sorted key can pick up the Member it came
        // from.
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(members.size()));
    for (qsizetype i = 0; i < members.size(); ++i)
        keys.push_back({roles::rank(members[i].role()), members[i].displayName().toLower(), i});
    // A stable sort keeps members with equal rank and equal lowered name in their input order, so
    // two identical display names do not swap places between rebuilds.
    std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        if (a.rank != b.rank)
            return a.rank > b.rank;
        return a.name < b.name;
    });
    QList<Member> sorted;
    sorted.reserve(members.size());
    for (const Key &k : keys)
        sorted.append(members[k.index]);
    members = std::move(sorted);
}

} // namespace

// Every user found in any of the roster's channel lists; a user listed in two channels is counted
// once.
QSet<QString> voiceSet(const VoiceRosterState &roster)
{
    QSet<QString> ids;
    for (const auto &occupants : roster.channels)
        for (const VoiceParticipant &p : occupants)
            ids.insert(p.userId());
    return ids;
}

// Disabled members are left out and are not counted. Example: 2 online and 1 offline give "ONLINE
// — 2", two member rows, "OFFLINE — 1" with gapBefore, then one member row. With 0 online and 3
// offline, the online heading is still shown, followed by the nobody row. The offline heading
// appears only when at least one member is offline.
QList<MemberRow> memberRows(const QList<Member> &members, const QSet<QString> &inVoice,
                            const QHash<QString, bool> &presence)
{
    QList<Member> online;
    QList<Member> offline;
    for (const Member &m : members) {
        if (m.disabled())
            continue;
        (memberOnline(m, inVoice, presence) ? online : offline).append(m);
    }
    sortByRoleThenName(online);
    sortByRoleThenName(offline);

    const auto row = [](const Member &m, bool isOnline) {
        MemberRow r;
        r.kind = MemberRow::Kind::member;
        // The "m:" prefix means a member key can never equal "h:online", "h:offline" or "nobody",
        // since the model identifies rows by key.
        r.key = u"m:"_s + m.userId();
        r.text = m.displayName();
        r.userId = m.userId();
        r.initials = m.initials();
        r.role = m.role();
        // Plain members get no label, so only the higher roles show one.
        r.roleLabel = m.role() == Role::member ? QString() : roles::label(m.role());
        r.online = isOnline;
        return r;
    };
    QList<MemberRow> rows;
    // At most three extra rows: the two headings and the nobody row.
    rows.reserve(members.size() + 3);
    rows.append({.kind = MemberRow::Kind::heading,
                 .key = u"h:online"_s,
                 .text = u"ONLINE — %1"_s.arg(online.size())});
    if (online.isEmpty())
        rows.append({.kind = MemberRow::Kind::nobody, .key = u"nobody"_s, .text = u"Nobody else is here."_s});
    for (const Member &m : online)
        rows.append(row(m, true));
    if (!offline.isEmpty()) {
        rows.append({.kind = MemberRow::Kind::heading,
                     .key = u"h:offline"_s,
                     .text = u"OFFLINE — %1"_s.arg(offline.size()),
                     .gapBefore = true});
        for (const Member &m : offline)
            rows.append(row(m, false));
    }
    return rows;
}

// For yourself, the menu is a single disabled entry with no value. For anyone else there are four
// entries in a fixed order. "ring" and "add" stay listed but are disabled, with a reason, when
// there is no voice channel or no other community. Removal is disabled, and not marked
// destructive, for the owner.
QList<MemberMenuEntry> memberMenuEntries(bool self, Role role, bool hasVoiceChannel, bool hasOtherCommunity)
{
    if (self)
        return {{.title = u"This is you"_s,
                 .subtitle = u"Your own volume and mute are in the call controls"_s,
                 .enabled = false}};
    QList<MemberMenuEntry> entries;
    entries.append({.value = u"message"_s, .title = u"Message"_s});
    entries.append({.value = u"ring"_s,
                    .title = u"Ask to join voice"_s,
                    .subtitle = hasVoiceChannel ? u"Sends a quiet nudge, nothing rings"_s
                                                : u"This community has no voice channel"_s,
                    .enabled = hasVoiceChannel});
    entries.append({.value = u"add"_s,
                    .title = u"Add to another community"_s,
                    .subtitle = hasOtherCommunity ? QString() : u"You are only in this one"_s,
                    .enabled = hasOtherCommunity});
    entries.append({.value = u"remove"_s,
                    .title = u"Remove from community"_s,
                    .subtitle = role == Role::owner ? u"The owner cannot be removed"_s : QString(),
                    .enabled = role != Role::owner,
                    .destructive = role != Role::owner});
    return entries;
}

// The channel of the call the user is in wins, even one in another community; otherwise a lone
// voice channel is used. needsChoice is set only with two or more voice channels, and with none
// the result is empty and needsChoice is false. Example: a text channel and two voice channels
// with no call give no target and needsChoice true.
std::optional<QString> ringTarget(const std::optional<QString> &currentCallChannel,
                                  const QList<Channel> &communityChannels, bool &needsChoice)
{
    needsChoice = false;
    if (currentCallChannel)
        return currentCallChannel;
    QList<Channel> voice;
    for (const Channel &c : communityChannels)
        if (c.kind() == ChannelKind::voice)
            voice.append(c);
    if (voice.size() == 1)
        return voice.first().id();
    needsChoice = voice.size() > 1;
    return std::nullopt;
}

// The first function gives each row's identity key. Each named role exposes one MemberRow field
// for QML delegates to read.
MemberSidebarState::MemberSidebarState(QObject *parent)
    : ScreenState(parent),
      m_model([](const MemberRow &r) { return r.key; },
              {{"kind", [](const MemberRow &r) { return QVariant(static_cast<int>(r.kind)); }},
               {"title", [](const MemberRow &r) { return QVariant(r.text); }},
               {"userId", [](const MemberRow &r) { return QVariant(r.userId); }},
               {"initials", [](const MemberRow &r) { return QVariant(r.initials); }},
               {"roleLabel", [](const MemberRow &r) { return QVariant(r.roleLabel); }},
               {"role", [](const MemberRow &r) { return QVariant(static_cast<int>(r.role)); }},
               {"online", [](const MemberRow &r) { return QVariant(r.online); }},
               {"gapBefore", [](const MemberRow &r) { return QVariant(r.gapBefore); }}},
              this)
{
    // With a zero interval the rebuild runs on a later event-loop turn, after the presence and
    // roster changes already queued, so a burst produces one update.
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(0);
    connect(&m_coalesce, &QTimer::timeout, this, [this] { update(); });
}

// Any role without its own colour, which here means Role::member, falls back to the given muted
// colour.
QColor MemberSidebarState::roleColor(int role, const QColor &muted)
{
    switch (static_cast<Role>(role)) {
    case Role::owner:
        return QColor(0xFF, 0xA0, 0x00);
    case Role::admin:
        return QColor(0xFF, 0x57, 0x22);
    case Role::moderator:
        return QColor(0x21, 0x96, 0xF3);
    case Role::member:
        break;
    }
    return muted;
}

void MemberSidebarState::setCommunityId(const QString &id)
{
    // Setting the same id again neither notifies nor resubscribes.
    if (id == m_communityId)
        return;
    m_communityId = id;
    emit communityChanged();
    follow();
}

void MemberSidebarState::onAttached()
{
    // Presence and roster changes only schedule a rebuild because they can arrive in bursts. The
    // members subscription made in follow() calls update() directly.
    watch(presenceProvider, [this](const auto &) { scheduleUpdate(); });
    watch(voiceRosterProvider, [this](const auto &) { scheduleUpdate(); });
    follow();
}

void MemberSidebarState::follow()
{
    // The old subscription is dropped first, so a previous community's list no longer triggers
    // updates. Without a container nothing can be read; onAttached calls follow() again.
    m_members.cancel();
    if (!container())
        return;
    if (!m_communityId.isEmpty())
        m_members = container()->listen(membersProvider(m_communityId), [this](const auto &) { update(); });
    // This also runs with an empty id, and then the rows are cleared.
    update();
}

void MemberSidebarState::scheduleUpdate()
{
    // A timer that is already pending keeps running, so later changes in the same burst do not
    // postpone the rebuild.
    if (!m_coalesce.isActive())
        m_coalesce.start();
}

void MemberSidebarState::update()
{
    // A pending scheduled rebuild is stopped because this one already covers it.
    m_coalesce.stop();
    if (!container())
        return;
    QList<MemberRow> rows;
    bool loading = false;
    bool failed = false;
    if (!m_communityId.isEmpty()) {
        const AsyncValue<QList<Member>> &list = read(membersProvider(m_communityId));
        // These flags are set only when there is no value. With a value present, rows are built
        // from it even during a reload or after an error.
        loading = list.isLoadingWithoutValue();
        failed = list.hasErrorWithoutValue();
        if (const QList<Member> *members = list.valueOrNull()) {
            rows = memberRows(*members, voiceSet(read(voiceRosterProvider)), read(presenceProvider));
            ++m_rebuilds;
        }
    }
    m_model.setItems(std::move(rows));
    // changed is emitted only when one of the two flags actually differs from before.
    if (loading != m_loading || failed != m_failed) {
        m_loading = loading;
        m_failed = failed;
        emit changed();
    }
}

void MemberSidebarState::retry()
{
    // Invalidating asks for the member list to be loaded again; without a container or a community
    // nothing is done.
    if (container() && !m_communityId.isEmpty())
        container()->invalidate(membersProvider(m_communityId));
}

// Searches only the currently loaded list; a list that is missing or not yet loaded gives none.
std::optional<Member> MemberSidebarState::memberWithId(const QString &userId) const
{
    if (m_communityId.isEmpty())
        return std::nullopt;
    if (const QList<Member> *members = read(membersProvider(m_communityId)).valueOrNull())
        for (const Member &m : *members)
            if (m.userId() == userId)
                return m;
    return std::nullopt;
}

void MemberSidebarState::openMenu(const QString &userId, qreal x, qreal y)
{
    startAction(openMenuAsync(userId, QPointF(x, y)));
}

// Everything the entries depend on is read before the menu opens. If the member is no longer in
// the loaded list, no menu is shown.
QCoro::Task<> MemberSidebarState::openMenuAsync(QString userId, QPointF at)
{
    const std::optional<Member> member = memberWithId(userId);
    if (!member || !container())
        co_return;
    const auto guard = guardOf(this);
    const QString communityId = m_communityId;
    const std::optional<QString> me = read(currentUserIdProvider);
    bool hasVoice = false;
    if (const QList<Channel> *channels = read(channelsProvider(communityId)).valueOrNull())
        hasVoice = std::any_of(channels->begin(), channels->end(),
                               [](const Channel &c) { return c.kind() == ChannelKind::voice; });
    QList<Community> others;
    if (const QList<Community> *communities = read(communitiesProvider).valueOrNull())
        for (const Community &c : *communities)
            if (c.id() != communityId)
                others.append(c);
    // me is compared as an optional: with no current user id the comparison is false, so the full
    // menu is shown.
    const QList<MemberMenuEntry> entries =
        memberMenuEntries(me == member->userId(), member->role(), hasVoice, !others.isEmpty());
    QList<ChoiceEntry> shown;
    for (const MemberMenuEntry &e : entries)
        shown.append(
            {.title = e.title, .subtitle = e.subtitle, .enabled = e.enabled, .destructive = e.destructive});
    const std::optional<int> choice = co_await showMenu(this, shown, at);
    if (!choice || !guard)
        co_return;
    // The index maps into entries, which shown mirrors one to one. The disabled self entry has an
    // empty value and matches none of the branches.
    const QString value = entries[*choice].value;
    if (value == u"message"_s)
        co_await message(*member);
    else if (value == u"ring"_s)
        co_await ring(*member);
    else if (value == u"add"_s)
        co_await addToCommunity(*member, others);
    else if (value == u"remove"_s)
        co_await remove(*member);
}

QCoro::Task<> MemberSidebarState::message(Member member)
{
    const auto guard = guardOf(this);
    Container *c = container();
    try {
        // Opening the conversation returns its channel. The direct-message list is invalidated so
        // the channel appears there, and then it is selected.
        const Channel conversation = co_await read(apiClientProvider)->openDirectMessage(member.userId());
        c->invalidate(directMessagesProvider);
        c->set(selectedChannelProvider, std::optional<QString>(conversation.id()));
    } catch (const ApiException &e) {
        if (guard)
            show(e.message());
    }
}

QCoro::Task<> MemberSidebarState::ring(Member member)
{
    const auto guard = guardOf(this);
    const QString communityId = m_communityId;
    QList<Channel> channels;
    if (const QList<Channel> *loaded = read(channelsProvider(communityId)).valueOrNull())
        channels = *loaded;
    // currentCallChannel is an optional callback; when it is unset, the user counts as being in no
    // call.
    const std::optional<QString> call = currentCallChannel ? currentCallChannel() : std::nullopt;
    bool needsChoice = false;
    std::optional<QString> target = ringTarget(call, channels, needsChoice);
    // With several voice channels the user picks one. voice and entries are filled together, so
    // the picked index names the right channel. Cancelling leaves target empty and ends the flow.
    if (needsChoice) {
        QList<Channel> voice;
        QList<ChoiceEntry> entries;
        for (const Channel &ch : channels)
            if (ch.kind() == ChannelKind::voice) {
                voice.append(ch);
                entries.append({.title = u"#"_s + ch.name()});
            }
        const std::optional<int> picked =
            co_await choose(this, u"Ask %1 to join…"_s.arg(member.displayName()), QString(), entries);
        if (picked)
            target = voice[*picked].id();
    }
    if (!target || !guard)
        co_return;
    // The answer is shown even if this row has gone meanwhile.
    const AppMessenger messenger = AppMessenger::of(this);
    // The 404 sentence is only true of this community's channels: ringing
    // into a call elsewhere reports what the server said instead.
    const bool channelOfThisCommunity =
        std::any_of(channels.begin(), channels.end(), [&](const Channel &ch) { return ch.id() == *target; });
    try {
        co_await read(apiClientProvider)->ringToVoice(*target, member.userId());
        messenger.show(u"Asked %1 to join."_s.arg(member.displayName()));
    } catch (const ApiException &e) {
        messenger.show(e.statusCode() == 404 && channelOfThisCommunity
                           ? u"This server cannot send invitations to voice yet."_s
                           : e.message());
    }
}

// communities is the list built when the menu opened, already without this community, and entries
// follows its order. On failure, 404 and 403 get their own sentences and every message is shown
// for 6s.
QCoro::Task<> MemberSidebarState::addToCommunity(Member member, QList<Community> communities)
{
    const auto guard = guardOf(this);
    QList<ChoiceEntry> entries;
    for (const Community &c : communities)
        entries.append({.title = c.name()});
    const std::optional<int> picked =
        co_await choose(this, u"Add %1 to…"_s.arg(member.displayName()), QString(), entries);
    if (!picked || !guard)
        co_return;
    const Community community = communities[*picked];
    const std::optional<bool> sure = co_await confirm(
        this, u"Invite to %1?"_s.arg(community.name()),
        u"%1 is asked whether they want to join. They see nothing posted there unless they accept."_s.arg(
            member.displayName()),
        u"Invite"_s);
    if (!sure.value_or(false) || !guard)
        co_return;
    const AppMessenger messenger = AppMessenger::of(this);
    try {
        co_await read(apiClientProvider)->inviteToCommunity(community.id(), member.userId());
        messenger.show(u"%1 has been invited to %2."_s.arg(member.displayName(), community.name()));
    } catch (const ApiException &e) {
        const QString text =
            e.statusCode() == 404
                ? u"This server cannot invite people directly yet. Send them an invite code instead."_s
            : e.statusCode() == 403
                ? u"You need to be an admin of %1 to invite people to it."_s.arg(community.name())
                : e.message();
        messenger.show(text, 6s);
    }
}

QCoro::Task<> MemberSidebarState::remove(Member member)
{
    const auto guard = guardOf(this);
    const QString communityId = m_communityId;
    // The community id is captured before the dialog, so the removal targets the community shown
    // when the flow started, even if the sidebar switches meanwhile.
    const ConfirmOptions options{.destructive = true};
    const std::optional<bool> sure = co_await confirm(
        this, u"Remove %1?"_s.arg(member.displayName()),
        u"They lose access to this community immediately. They can be invited back."_s, u"Remove"_s, options);
    if (!sure.value_or(false) || !guard)
        co_return;
    Container *c = container();
    try {
        co_await read(apiClientProvider)->removeMember(communityId, member.userId());
        // Reloading the member list is what drops the removed member from the rows.
        c->invalidate(membersProvider(communityId));
    } catch (const ApiException &e) {
        if (guard)
            show(e.statusCode() == 403 ? u"Only moderators and admins can remove people here."_s
                                       : e.message());
    }
}

} // namespace velmora
