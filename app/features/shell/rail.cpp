/*
 * Builds the rows and menus of the navigation panels from provider state. CommunityRailState and
 * DirectMessageListState watch several providers and, on any change, rebuild their whole list from
 * fresh reads and hand it to a list model keyed by id. ConnectionBannerState turns the realtime
 * connection state into one of three banner kinds and emits only when the kind or width changes.
 * UserMenuState copies the signed-in user's names. The menus are coroutines that take a guard on
 * this (and on the shell) and check it once the menu or dialog returns, because the object may be
 * destroyed while it is open.
 */
#include "features/shell/rail.h"

#include "core/ask_text.h"
#include "core/choose.h"
#include "core/task.h"
#include "data/api/api_errors.h"
#include "domain/initials.h"
#include "features/shell/app_shell.h"
#include "features/shell/management.h"
#include "providers/list_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"
#include "providers/unread_providers.h"

#include <QTextBoundaryFinder>

namespace velmora {

using namespace Qt::StringLiterals;

QString badgeText(int count)
{
    // Zero and negative counts give an empty string, so no badge shows; 7 gives "7", 100 gives
    // "99+".
    if (count <= 0)
        return {};
    return count >= 100 ? u"99+"_s : QString::number(count);
}

QString avatarLetter(const QString &name)
{
    if (name.isEmpty())
        return u"?"_s;
    // The first grapheme cluster is taken rather than the first code unit, so a surrogate pair or
    // a letter followed by a combining accent stays whole; if no boundary past 0 is found, one
    // code unit is used.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : 1).toUpper();
}

// Rows are keyed by community id so the model can match them across rebuilds; letter, badge and
// tooltip are worked out from the row on each read, so they follow its name and unread count
// without being stored.
CommunityRailState::CommunityRailState(QObject *parent)
    : ScreenState(parent),
      m_model([](const RailCommunity &c) { return c.id; },
              {{"communityId", [](const RailCommunity &c) { return QVariant(c.id); }},
               {"name", [](const RailCommunity &c) { return QVariant(c.name); }},
               {"letter", [](const RailCommunity &c) { return QVariant(avatarLetter(c.name)); }},
               {"selected", [](const RailCommunity &c) { return QVariant(c.selected); }},
               {"unread", [](const RailCommunity &c) { return QVariant(c.unread); }},
               {"badge", [](const RailCommunity &c) { return QVariant(badgeText(c.unread)); }},
               // Also the avatar's accessible name: "Book club · 3 unread".
               {"tooltip",
                [](const RailCommunity &c) {
                    // With name "Book club" and unread 3 this gives "Book club · 3 unread"; with
                    // unread 0 it is just "Book club".
                    return QVariant(c.unread > 0 ? u"%1 · %2 unread"_s.arg(c.name).arg(c.unread) : c.name);
                }}},
              this)
{
}

void CommunityRailState::onAttached()
{
    // A change in any of the five providers rebuilds the whole rail; the direct call afterwards
    // fills it before the first change arrives.
    watch(communitiesProvider, [this](const auto &) { update(); });
    watch(selectedCommunityProvider, [this](const auto &) { update(); });
    watch(directMessagesOpenProvider, [this](const auto &) { update(); });
    watch(unreadProvider, [this](const auto &) { update(); });
    watch(directMessagesProvider, [this](const auto &) { update(); });
    update();
}

void CommunityRailState::update()
{
    const AsyncValue<QList<Community>> &communities = read(communitiesProvider);
    const std::optional<QString> selected = read(selectedCommunityProvider);
    m_dmOpen = read(directMessagesOpenProvider);
    const UnreadNotifier &unread = container()->notifier(unreadProvider);
    QStringList conversationIds;
    if (const QList<Channel> *conversations = read(directMessagesProvider).valueOrNull())
        for (const Channel &c : *conversations)
            conversationIds.append(c.id());
    // The direct-message total covers every loaded conversation; with none loaded the id list is
    // empty.
    m_dmUnread = unread.state().countForChannels(conversationIds);
    QList<RailCommunity> rows;
    if (const QList<Community> *list = communities.valueOrNull()) {
        rows.reserve(list->size());
        for (const Community &c : *list) {
            // A community counts as selected only while the direct-message view is closed, and the
            // selected one is given 0 unread so it carries no badge.
            const bool isSelected = !m_dmOpen && selected == c.id();
            rows.append({c.id(), c.name(), isSelected, isSelected ? 0 : unread.countForCommunity(c.id())});
        }
    }
    // An error keeps the rows built from any earlier value; loading with no value yet shows the
    // loading state; loading while a value exists falls through to data, so a refresh keeps the
    // current rows on screen.
    AsyncValue<QList<RailCommunity>> shown =
        communities.hasError()
            ? AsyncValue<QList<RailCommunity>>::error(communities.error(), rows)
            : (communities.isLoadingWithoutValue() ? AsyncValue<QList<RailCommunity>>::loading()
                                                   : AsyncValue<QList<RailCommunity>>::data(rows));
    m_model.setAsync(shown);
    emit changed();
}

void CommunityRailState::retry()
{
    // Invalidating the communities provider causes the reload; its watch then calls update with
    // the new state.
    if (container())
        container()->invalidate(communitiesProvider);
}

void CommunityRailState::createCommunity(QObject *shell)
{
    spawn(createCommunityAsync(shell));
}

QCoro::Task<> CommunityRailState::createCommunityAsync(QObject *shell)
{
    // m_creating refuses a new creation while one is running.
    if (!container() || m_creating)
        co_return;
    const auto guard = guardOf(this);
    TextQuestion question;
    question.title = u"New community"_s;
    question.label = u"Name"_s;
    question.helper = u"A #general and a #voice are created with it."_s;
    question.maxLength = 64;
    question.confirmLabel = u"Create"_s;
    // Validation and result both trim, so "  Book club " is accepted and stored as "Book club",
    // and a name of only spaces is rejected.
    question.validate = [](const QString &text) {
        const QString name = text.trimmed();
        if (name.isEmpty())
            return u"A name is required"_s;
        if (name.size() > 64)
            return u"At most 64 characters"_s;
        return QString();
    };
    question.result = [](const QString &text) { return text.trimmed(); };
    const std::optional<QString> name = co_await askText(this, question);
    // No value means the dialog was dismissed; a null guard means this state was destroyed while
    // it was open, so no member may be touched.
    if (!name || !guard)
        co_return;
    m_creating = true;
    emit changed();
    ActionOptions options;
    options.fallbackMessage = u"Could not create the community."_s;
    // runAction shows the fallback message on failure; qobject_cast gives null when `shell` is not
    // an AppShellState.
    co_await runAction(createAndSelect(*name, qobject_cast<AppShellState *>(shell)), options);
    if (!guard)
        co_return;
    m_creating = false;
    emit changed();
}

QCoro::Task<> CommunityRailState::createAndSelect(QString name, AppShellState *shell)
{
    // The container and API client are read before the await; after it only the captured pointer c
    // is used.
    const auto target = guardOf(shell);
    Container *c = container();
    std::shared_ptr<ApiClient> api = read(apiClientProvider);
    const Community created = co_await api->createCommunity(name);
    // The list is invalidated before the selection so the rail reloads with the new community; the
    // selection is skipped if the shell went away during the request.
    c->invalidate(communitiesProvider);
    if (target)
        co_await target->selectCommunityAsync(created.id());
}

// Looks only at what is already loaded: no container, a list still loading or an unknown id all
// give nullopt.
std::optional<Community> CommunityRailState::loadedCommunity(const QString &communityId) const
{
    if (!container())
        return std::nullopt;
    if (const QList<Community> *list = read(communitiesProvider).valueOrNull())
        for (const Community &c : *list)
            if (c.id() == communityId)
                return c;
    return std::nullopt;
}

void CommunityRailState::openMenu(const QString &communityId, qreal x, qreal y, QObject *shell)
{
    if (container())
        startAction(openMenuAsync(communityId, QPointF(x, y), qobject_cast<AppShellState *>(shell)));
}

QCoro::Task<> CommunityRailState::openMenuAsync(QString communityId, QPointF at, AppShellState *shell)
{
    const auto guard = guardOf(this);
    const auto target = guardOf(shell);
    // Shown from what is loaded: the menu never waits on the network.
    const UnreadNotifier &unread = notifier(unreadProvider);
    const QList<MenuEntry> entries =
        communityMenuEntries(unread.isMuted(communityId), unread.describeMute(communityId));
    const QList<ChoiceEntry> shown = choicesOf(entries);
    const std::optional<int> choice = co_await showMenu(this, shown, at);
    if (!guard || !choice || !container())
        co_return;
    // QList::value returns a default entry for an index out of range, and its empty value matches
    // none of the branches below.
    const QString value = entries.value(*choice).value;
    if (value == u"manage"_s) {
        emit manageRequested(communityId);
    } else if (value == u"mute"_s) {
        // Mute needs the loaded record for its name; if the community left the list while the menu
        // was open, nothing happens.
        const std::optional<Community> community = loadedCommunity(communityId);
        if (!community)
            co_return;
        // Read again: the mute may have ended while the menu was open.
        if (notifier(unreadProvider).isMuted(communityId))
            notifier(unreadProvider).unmute(communityId);
        else
            emit muteRequested(communityId, community->name());
    } else if (value == u"delete"_s) {
        const std::optional<Community> community = loadedCommunity(communityId);
        if (!community)
            co_return;
        // The container is captured before awaiting the deletion dialog, and only c is used after
        // it.
        Container *c = container();
        const bool deleted = co_await deleteCommunity(this, *community);
        if (!deleted)
            co_return;
        // The shell forgets the community, if it still exists, before the list is reloaded.
        if (target)
            target->forgetCommunity(communityId);
        c->invalidate(communitiesProvider);
    } else if (value == u"text"_s || value == u"voice"_s) {
        // "text" and "voice" both create a channel in this community and differ only in its kind.
        co_await createChannel(this, communityId,
                               value == u"voice"_s ? ChannelKind::voice : ChannelKind::text);
    }
}

DirectMessageListState::DirectMessageListState(QObject *parent)
    : ScreenState(parent),
      m_model([](const DirectMessageRow &r) { return r.id; },
              {{"channelId", [](const DirectMessageRow &r) { return QVariant(r.id); }},
               {"title", [](const DirectMessageRow &r) { return QVariant(r.title); }},
               {"selected", [](const DirectMessageRow &r) { return QVariant(r.selected); }},
               {"unread", [](const DirectMessageRow &r) { return QVariant(r.unread); }},
               {"badge", [](const DirectMessageRow &r) { return QVariant(badgeText(r.unread)); }},
               {"muted", [](const DirectMessageRow &r) { return QVariant(r.muted); }}},
              this)
{
}

void DirectMessageListState::onAttached()
{
    watch(directMessagesProvider, [this](const auto &) { update(); });
    watch(selectedChannelProvider, [this](const auto &) { update(); });
    watch(currentUserIdProvider, [this](const auto &) { update(); });
    watch(unreadProvider, [this](const auto &) { update(); });
    update();
}

// Unlike the rail there is no loading state: loading without a value shows data with no rows, and
// an error carries the rows of any earlier value. Titles depend on the current user, which is why
// that provider is watched too.
void DirectMessageListState::update()
{
    const AsyncValue<QList<Channel>> &list = read(directMessagesProvider);
    const std::optional<QString> selected = read(selectedChannelProvider);
    const std::optional<QString> me = read(currentUserIdProvider);
    const UnreadNotifier &unread = container()->notifier(unreadProvider);
    QList<DirectMessageRow> rows;
    if (const QList<Channel> *conversations = list.valueOrNull()) {
        for (const Channel &c : *conversations)
            rows.append({c.id(), c.titleFor(me), selected == c.id(), unread.state().countFor(c.id()),
                         unread.isMuted(c.id())});
    }
    m_model.setAsync(list.hasError() ? AsyncValue<QList<DirectMessageRow>>::error(list.error(), rows)
                                     : AsyncValue<QList<DirectMessageRow>>::data(rows));
}

void DirectMessageListState::open(const QString &channelId)
{
    // Selection goes through the shared provider; this list's own watch then marks the row
    // selected.
    if (container())
        container()->set(selectedChannelProvider, std::optional<QString>(channelId));
}

void ConnectionBannerState::onAttached()
{
    watch(realtimeStateProvider, [this](const auto &) { update(); });
    update();
}

void ConnectionBannerState::update()
{
    Kind kind = Kind::Hidden;
    // No value yet (loading or error) and the connected state both leave the banner hidden;
    // connecting and reconnecting look the same.
    if (const RealtimeConnectionState *state = read(realtimeStateProvider).valueOrNull()) {
        switch (*state) {
        case RealtimeConnectionState::connecting:
        case RealtimeConnectionState::reconnecting:
            kind = Kind::Reconnecting;
            break;
        case RealtimeConnectionState::disconnected:
            kind = Kind::Disconnected;
            break;
        case RealtimeConnectionState::connected:
            break;
        }
    }
    // A repeat of the same kind emits nothing.
    if (kind == m_kind)
        return;
    m_kind = kind;
    emit changed();
}

void ConnectionBannerState::setAvailableWidth(qreal width)
{
    if (width == m_width)
        return;
    m_width = width;
    emit changed();
}

QString ConnectionBannerState::textFor(Kind kind, qreal width)
{
    switch (kind) {
    case Kind::Hidden:
        return {};
    case Kind::Reconnecting:
        return u"Reconnecting…"_s;
    case Kind::Disconnected:
        // At width 300 the long text is shown; at 200 only "Disconnected".
        return width >= 260 ? u"Disconnected — new messages will not appear"_s : u"Disconnected"_s;
    }
    return {};
}

void UserMenuState::onAttached()
{
    // Keeps the names in step with later session changes; a loading or signed-out session clears
    // both, which makes present() false.
    watch(currentUserProvider, [this](const SessionUser &user) {
        const std::optional<User> *current = user.valueOrNull();
        m_displayName = current && *current ? (*current)->displayName() : QString();
        m_username = current && *current ? (*current)->username() : QString();
        emit changed();
    });
    // Fills the names from the current session at attach; with no user they stay empty.
    const SessionUser &user = read(currentUserProvider);
    if (const std::optional<User> *current = user.valueOrNull(); current && *current) {
        m_displayName = (*current)->displayName();
        m_username = (*current)->username();
    }
    emit changed();
}

QString UserMenuState::initials() const
{
    return initialsOf(m_displayName);
}

void UserMenuState::openMenu(qreal x, qreal y)
{
    spawn(openMenuAsync(QPointF(x, y)));
}

QCoro::Task<> UserMenuState::openMenuAsync(QPointF at)
{
    const auto guard = guardOf(this);
    // Index 0 is a disabled header showing the user, so the actions start at 1 and the switch
    // below depends on this order.
    const QList<ChoiceEntry> entries{
        {.title = m_displayName, .subtitle = u"@"_s + m_username, .enabled = false, .header = true},
        {.title = u"Options"_s, .icon = u"settings"_s},
        {.title = u"Connection quality"_s, .icon = u"network_check"_s},
        {.title = u"Sign out"_s, .icon = u"logout"_s}};
    const std::optional<int> choice = co_await showMenu(this, entries, at);
    if (!choice || !guard)
        co_return;
    // 1 is Options, 2 Connection quality, 3 Sign out; the header (0) ends in default.
    switch (*choice) {
    case 1:
        emit optionsRequested();
        break;
    case 2:
        show(u"Connection quality view is coming soon."_s);
        break;
    case 3:
        co_await runAction(notifier(currentUserProvider).signOut());
        break;
    default:
        break;
    }
}

void UserMenuState::signOut()
{
    // Without a container there is no notifier to sign out through.
    if (container())
        startAction(notifier(currentUserProvider).signOut());
}

} // namespace velmora
