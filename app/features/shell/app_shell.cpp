/*
 * Drives the signed-in window's navigation from shared providers. onAttached watches the selection
 * providers and funnels them into update, which recomputes the published ids, title and page. The
 * actions (choosing a community, opening direct messages, jumping to a channel) write those
 * providers, and the watches republish. A community switch unsubscribes the old realtime
 * subscription, subscribes the new one, refetches its channels and selects a text channel once the
 * list settles. m_navigation is bumped before each switch so that a list arriving for an earlier
 * choice is dropped. initialise must run before the communities watch reconciles anything, and
 * realtime events raise the ring and invitation prompts as awaited dialogs.
 */
#include "features/shell/app_shell.h"

#include "core/async/provider_await.h"
#include "core/confirm.h"
#include "core/messages.h"
#include "core/screen/pages.h"
#include "core/task.h"
#include "data/api/api_errors.h"
#include "data/push/push_service.h"
#include "providers/list_providers.h"
#include "providers/notification_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"
#include "providers/unread_providers.h"

#include <QJsonObject>

VELMORA_PAGE(shell, "qrc:/qt/qml/Velmora/Shell/AppShell.qml")
VELMORA_PAGE(empty, "qrc:/qt/qml/Velmora/Shell/EmptyState.qml")
VELMORA_PAGE(channelPlaceholder, "qrc:/qt/qml/Velmora/Shell/ChannelPlaceholder.qml")

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// Returns prefer when it names any channel in the list, voice included, otherwise the first
// non-voice channel in list order, otherwise nullopt. For example, [v1 voice, t1, t2] with prefer
// t2 gives t2; with no prefer or an unknown one it gives t1; an all-voice list gives nullopt.
std::optional<QString> firstTextChannel(const QList<Channel> &channels, const std::optional<QString> &prefer)
{
    if (prefer) {
        for (const Channel &c : channels)
            if (c.id() == *prefer)
                return c.id();
    }
    for (const Channel &c : channels)
        if (c.kind() != ChannelKind::voice)
            return c.id();
    return std::nullopt;
}

// Collects the voice channel ids in list order, used both to load and to forget their rosters.
QStringList voiceChannelIds(const QList<Channel> &channels)
{
    QStringList ids;
    for (const Channel &c : channels)
        if (c.kind() == ChannelKind::voice)
            ids << c.id();
    return ids;
}

} // namespace

// Works by comparison: 699.9 gives compact, 700 and 999.9 give medium, and 1000 gives wide. NaN
// fails every comparison, so without the isnan test it would fall through to medium.
ShellLayout shellLayoutFor(double width)
{
    if (std::isnan(width) || width >= 1000)
        return ShellLayout::wide;
    return width < 700 ? ShellLayout::compact : ShellLayout::medium;
}

// Stores every new width but signals only when the width crosses into another band. For example,
// 800 to 900 stays medium and emits nothing, while 900 to 1100 emits layoutChanged.
void AppShellState::setAvailableWidth(qreal width)
{
    if (width == m_width)
        return;
    const Layout before = layout();
    m_width = width;
    if (layout() != before)
        emit layoutChanged();
}

// Maps the free function's band onto the QML-facing enum; wide, and any value the switch does not
// list, ends at Wide.
AppShellState::Layout AppShellState::layout() const
{
    switch (shellLayoutFor(m_width)) {
    case ShellLayout::compact:
        return Layout::Compact;
    case ShellLayout::medium:
        return Layout::Medium;
    case ShellLayout::wide:
        break;
    }
    return Layout::Wide;
}

void AppShellState::onAttached()
{
    // Every watch calls update, which compares against the cached fields, so a trigger that brings
    // nothing new emits nothing.
    watch(selectedCommunityProvider, [this](const auto &) { update(); });
    watch(selectedChannelProvider, [this](const auto &) { update(); });
    watch(directMessagesOpenProvider, [this](const auto &) { update(); });
    watch(selectedChannelObjectProvider, [this](const auto &) { update(); });
    // Community lists are reconciled here only once initialiseAsync has marked the shell
    // initialised. The first list is handled there, and later refetches (for example after a
    // memberLeft event invalidates the list) land here.
    watch(communitiesProvider, [this](const AsyncValue<QList<Community>> &value) {
        if (m_initialised && value.kind() == AsyncValue<QList<Community>>::Kind::Data)
            reconcileSelection(*value.value());
    });
    watch(realtimeEventsProvider, [this](const AsyncValue<RealtimeEvent> &value) {
        if (value.kind() == AsyncValue<RealtimeEvent>::Kind::Data)
            onEvent(*value.value());
    });
    // Publishes the current selection at once instead of waiting for the first provider change.
    update();
}

void AppShellState::update()
{
    const std::optional<QString> community = read(selectedCommunityProvider);
    const std::optional<QString> channel = read(selectedChannelProvider);
    const bool dmOpen = read(directMessagesOpenProvider);
    const std::optional<Channel> object = read(selectedChannelObjectProvider);

    // A channel id that is not in the selected community's loaded list, or a list that is not
    // loaded yet, leaves the title at Velmora.
    QString title = u"Velmora"_s;
    if (community && channel) {
        if (const QList<Channel> *channels = loadedChannels(*community)) {
            for (const Channel &c : *channels) {
                if (c.id() == *channel) {
                    title = c.kind() == ChannelKind::voice ? c.name() : u"#"_s + c.name();
                    break;
                }
            }
        }
    }
    // With no resolved channel object the page is empty, whatever id is selected.
    const QString page =
        !object ? u"empty"_s : (object->kind() == ChannelKind::voice ? u"voice"_s : u"chat"_s);
    // Nothing is emitted when all five values match the cache. channelChosen fires only when the
    // channel id itself changed, not for a title or page change.
    const bool channelChanged = channel != m_channel;
    if (community == m_community && channelChanged == false && dmOpen == m_dmOpen && title == m_title
        && page == m_page)
        return;
    m_community = community;
    m_channel = channel;
    m_dmOpen = dmOpen;
    m_title = title;
    m_page = page;
    emit navigationChanged();
    if (channelChanged)
        emit channelChosen();
}

// Callers treat null as the community's channel list not being loaded yet, and skip their work.
const QList<Channel> *AppShellState::loadedChannels(const QString &communityId) const
{
    return read(channelsProvider(communityId)).valueOrNull();
}

void AppShellState::initialise()
{
    startAction(initialiseAsync());
}

// Runs at most once: m_initialised is set before the first await, so a second call while this one
// is suspended returns at once.
QCoro::Task<> AppShellState::initialiseAsync()
{
    if (!container() || m_initialised)
        co_return;
    m_initialised = true;
    const auto guard = guardOf(this);
    // The realtime connection is started without being awaited, so loading the communities
    // proceeds alongside it.
    spawn(read(realtimeClientProvider)->connect());
    // Taps on notifications arrive the same way on every platform; a desktop
    // build's push service carries none, so nothing opens from one yet.
    const std::shared_ptr<PushService> push = read(pushServiceProvider);
    // Cancelling before reassigning drops any earlier tap listener. The tap pending from launch is
    // taken and discarded.
    m_tapSubscription.cancel();
    m_tapSubscription = push->listenTaps([](const PushTap &) {});
    (void)push->takePendingTap();

    QList<Community> communities;
    // On failure the selection is left as it is. Because m_initialised is already true, a later
    // successful list still reaches reconcileSelection through the watch in onAttached.
    try {
        communities = co_await settled(container(), &communitiesProvider);
    } catch (...) {
        // The rail shows the failure with its retry button.
        co_return;
    }
    // Checked after the await because this state may have gone away while the list loaded.
    if (!guard)
        co_return;
    reconcileSelection(communities);
    // Invitations are asked about only once the user has at least one community.
    if (communities.isEmpty())
        co_return;
    co_await askAboutPendingInvitations();
}

// Handles three cases. If the selected community is still listed, it is followed again unless
// already subscribed. If it is no longer listed, the subscription and every selection are cleared.
// If nothing is selected, there is nothing to clear. The last two cases then select the first
// community: selected c2 with list [c1, c3] ends with c1 selected and subscribed with no preferred
// channel, and an empty list ends with nothing selected.
void AppShellState::reconcileSelection(const QList<Community> &communities)
{
    const std::optional<QString> selected = read(selectedCommunityProvider);
    const bool listed = selected
                        && std::any_of(communities.begin(), communities.end(),
                                       [&](const Community &c) { return c.id() == *selected; });
    if (selected && listed) {
        // Still one of theirs: follow it, and resolve its channel again (after
        // a sign-in the channel list is fetched afresh).
        if (m_subscribed != selected)
            spawn(subscribeAndSelectFirstChannel(*selected, read(selectedChannelProvider)));
        return;
    }
    if (selected) {
        // Another user signed in, the user was removed, or the community is gone.
        unsubscribeSelected();
        // The bump comes before clearing, so any channel load still running for the dropped
        // community discards its result.
        m_navigation.bump();
        container()->set(selectedCommunityProvider, std::nullopt);
        container()->set(selectedChannelProvider, std::nullopt);
        container()->set(directMessagesOpenProvider, false);
    }
    if (communities.isEmpty())
        return;
    container()->set(selectedCommunityProvider, std::optional<QString>(communities.first().id()));
    spawn(subscribeAndSelectFirstChannel(communities.first().id(), std::nullopt));
}

// Rosters are forgotten while the loaded channel list can still name the voice channels.
// m_subscribed is reset last because both earlier steps read it. With nothing subscribed the call
// does nothing.
void AppShellState::unsubscribeSelected()
{
    if (!m_subscribed)
        return;
    read(realtimeClientProvider)->unsubscribe(*m_subscribed);
    if (const QList<Channel> *channels = loadedChannels(*m_subscribed))
        notifier(voiceRosterProvider).forget(voiceChannelIds(*channels));
    m_subscribed.reset();
}

void AppShellState::forgetCommunity(const QString &communityId)
{
    if (!container() || read(selectedCommunityProvider) != communityId)
        return;
    if (m_subscribed == communityId)
        unsubscribeSelected();
    // The bump stops a channel load still pending for this community from reselecting inside it.
    // The channel is cleared before the community.
    m_navigation.bump();
    container()->set(selectedChannelProvider, std::nullopt);
    container()->set(selectedCommunityProvider, std::nullopt);
}

void AppShellState::selectCommunity(const QString &communityId)
{
    startAction(selectCommunityAsync(communityId));
}

// Direct messages are always closed first. A different community is switched to, and the call
// awaits until its channel is chosen. The same community with direct messages open gets its
// earlier channel back. The same community with them closed changes nothing.
QCoro::Task<> AppShellState::selectCommunityAsync(QString communityId, std::optional<QString> preferChannelId)
{
    if (!container())
        co_return;
    const bool wasOpen = read(directMessagesOpenProvider);
    container()->set(directMessagesOpenProvider, false);
    if (read(selectedCommunityProvider) != communityId) {
        unsubscribeSelected();
        // The bump precedes the provider writes, so a pending subscribeAndSelectFirstChannel for
        // the previous community finds its generation outdated.
        m_navigation.bump();
        container()->set(selectedCommunityProvider, std::optional<QString>(communityId));
        container()->set(selectedChannelProvider, std::nullopt);
        co_await subscribeAndSelectFirstChannel(communityId, preferChannelId);
    } else if (wasOpen) {
        m_navigation.bump();
        restoreChannelAfterDms(communityId);
    }
}

// The subscription and m_subscribed are set before the await, so an unsubscribe during the load
// still finds this community. Both the channel and member lists are invalidated so they are
// fetched afresh.
QCoro::Task<> AppShellState::subscribeAndSelectFirstChannel(QString communityId,
                                                            std::optional<QString> preferChannelId)
{
    // The generation is captured before any await, so any later bump makes the settled list be
    // ignored.
    const auto current = guardOf(this, m_navigation);
    read(realtimeClientProvider)->subscribe(communityId);
    m_subscribed = communityId;
    container()->invalidate(channelsProvider(communityId));
    container()->invalidate(membersProvider(communityId));

    QList<Channel> channels;
    try {
        channels = co_await settled(container(), &channelsProvider(communityId));
    } catch (...) {
        // The sidebar shows the failure with its retry button.
        co_return;
    }
    // A list for a community that is no longer the one chosen changes nothing.
    if (!current)
        co_return;
    // Counts and mutes of channels that are gone go before one is opened.
    QSet<QString> ids;
    for (const Channel &channel : channels)
        ids.insert(channel.id());
    // Pruning to the fetched ids drops counts and mutes kept for channels that no longer exist.
    container()->notifier(unreadProvider).pruneTo(communityId, ids);
    const std::optional<QString> chosen = firstTextChannel(channels, preferChannelId);
    // With no text channel and no matching preference, the selection becomes nullopt.
    container()->set(selectedChannelProvider, chosen);
    // Rosters for every voice channel load in the background; nothing waits for them.
    spawn(notifier(voiceRosterProvider).load(voiceChannelIds(channels)));
}

void AppShellState::showDirectMessages()
{
    startAction(showDirectMessagesAsync());
}

QCoro::Task<> AppShellState::showDirectMessagesAsync()
{
    // Returns when the list is already open, so the remembered channel is not overwritten by a
    // conversation id.
    if (!container() || read(directMessagesOpenProvider))
        co_return;
    m_channelBeforeDirectMessages = read(selectedChannelProvider);
    m_navigation.bump();
    container()->set(directMessagesOpenProvider, true);
    // Captured after this call's own bump, so only a later switch makes it stale.
    const auto current = guardOf(this, m_navigation);

    QList<Channel> conversations;
    try {
        conversations = co_await settled(container(), &directMessagesProvider);
    } catch (...) {
        // The list shows that there is nothing to open.
        co_return;
    }
    // Closing the list during the load also discards the result, not only a newer navigation.
    if (!current || !read(directMessagesOpenProvider))
        co_return;
    // Opens the first conversation, or none when the list is empty.
    container()->set(selectedChannelProvider, conversations.isEmpty()
                                                  ? std::nullopt
                                                  : std::optional<QString>(conversations.first().id()));
}

// Reselects the channel that was open before direct messages if it is still in the loaded list,
// otherwise the first text channel. With no loaded list the selection is left untouched.
void AppShellState::restoreChannelAfterDms(const QString &communityId)
{
    const QList<Channel> *channels = loadedChannels(communityId);
    if (!channels)
        return;
    container()->set(selectedChannelProvider, firstTextChannel(*channels, m_channelBeforeDirectMessages));
}

void AppShellState::selectChannel(const QString &channelId)
{
    if (container())
        container()->set(selectedChannelProvider, std::optional<QString>(channelId));
}

// Without a community, communities are searched in order, each channel list awaited in turn, and
// the first that lists the id is used. A failed communities fetch leaves the list empty, so the
// search ends with the not-found message.
QCoro::Task<> AppShellState::goToChannel(QString channelId, std::optional<QString> communityId)
{
    const auto guard = guardOf(this);
    if (!communityId) {
        QList<Community> communities;
        try {
            communities = co_await settled(container(), &communitiesProvider);
        } catch (...) {
        }
        for (const Community &community : communities) {
            if (!guard)
                co_return;
            try {
                const QList<Channel> channels =
                    co_await settled(container(), &channelsProvider(community.id()));
                if (std::any_of(channels.begin(), channels.end(),
                                [&](const Channel &c) { return c.id() == channelId; })) {
                    communityId = community.id();
                    break;
                }
            } catch (...) {
                // One community that cannot list its channels does not end the search.
            }
        }
    }
    if (!guard)
        co_return;
    if (!communityId) {
        show(u"That channel is not one you can open."_s);
        co_return;
    }
    // Within the selected community only the channel changes. Otherwise the switch passes the id
    // as preferred, so firstTextChannel picks it once the list settles, even when it is a voice
    // channel.
    if (read(selectedCommunityProvider) == communityId) {
        // Leaving the direct-message list, if it was open, for the community's channel.
        if (read(directMessagesOpenProvider)) {
            m_navigation.bump();
            container()->set(directMessagesOpenProvider, false);
        }
        container()->set(selectedChannelProvider, std::optional<QString>(channelId));
    } else
        co_await selectCommunityAsync(*communityId, channelId);
}

// Shows invitations strictly one after another, awaiting each dialog before the next. A failure in
// the fetch or in any dialog ends the whole pass.
QCoro::Task<> AppShellState::askAboutPendingInvitations()
{
    const auto guard = guardOf(this);
    try {
        const QList<CommunityInvitation> invitations = co_await settled(container(), &invitationsProvider);
        for (const CommunityInvitation &invitation : invitations) {
            if (!guard)
                co_return;
            co_await showInvitation(invitation);
        }
    } catch (...) {
        // Nothing to ask about: the loop ends quietly.
    }
}

QCoro::Task<> AppShellState::showInvitation(CommunityInvitation invitation)
{
    const auto guard = guardOf(this);
    // The invitation list is invalidated before the dialog and, only while the state is still
    // alive, again after the answer is handled.
    container()->invalidate(invitationsProvider);
    // Named first: g++ 12 destroys a braced temporary twice inside co_await.
    const ConfirmOptions options{.cancelLabel = u"No thanks"_s};
    const std::optional<bool> answer = co_await confirm(
        this, u"Join %1?"_s.arg(invitation.communityName()),
        u"%1 invited you. You will be able to read and post there, and other members will see you in "
        "the list."_s.arg(invitation.fromDisplayName()),
        u"Join"_s, options);
    // A dismissed dialog gives no answer and makes no request.
    if (!answer || !guard)
        co_return;
    // The container and API client are taken once, before the request awaits.
    Container *c = container();
    std::shared_ptr<ApiClient> api = read(apiClientProvider);
    try {
        if (*answer) {
            const Community joined = co_await api->acceptInvitation(invitation.id());
            // Communities are invalidated without a guard check; selecting the joined community
            // and the confirmation message need the state to be alive.
            c->invalidate(communitiesProvider);
            if (guard) {
                co_await selectCommunityAsync(joined.id());
                if (guard)
                    show(u"You joined %1."_s.arg(joined.name()));
            }
        } else {
            co_await api->declineInvitation(invitation.id());
        }
    } catch (const ApiException &e) {
        // A 404 gets a fixed message; any other failure shows the server's message.
        if (guard)
            show(e.statusCode() == 404 ? u"That invitation is no longer valid."_s : e.message());
    }
    if (guard)
        c->invalidate(invitationsProvider);
}

QCoro::Task<> AppShellState::showRingPrompt(VoiceRing ring, std::optional<QString> communityId)
{
    // Only one ring prompt is shown at a time. Rings that arrive while one is open are dropped,
    // not queued.
    if (m_ringPromptOpen)
        co_return;
    const auto guard = guardOf(this);
    m_ringPromptOpen = true;
    const ConfirmOptions options{.cancelLabel = u"Not now"_s, .icon = u"call"_s};
    const std::optional<bool> answer =
        co_await confirm(this, u"%1 asked you to join"_s.arg(ring.fromName),
                         u"They are in #%1."_s.arg(ring.channelName), u"Go there"_s, options);
    if (!guard)
        co_return;
    m_ringPromptOpen = false;
    // A dismissed dialog counts as declining.
    if (answer.value_or(false))
        co_await goToChannel(ring.channelId, communityId);
}

// Acts only on rings, invitations and the current user's own departure; every other event type is
// ignored.
void AppShellState::onEvent(const RealtimeEvent &event)
{
    switch (event.type()) {
    case RealtimeEventType::voiceRing:
        if (const auto ring = event.voiceRing())
            startAction(showRingPrompt(*ring, event.communityId()));
        break;
    case RealtimeEventType::communityInvited:
        if (const auto invitation = event.communityInvitation())
            startAction(showInvitation(*invitation));
        break;
    case RealtimeEventType::memberLeft: {
        // Removed from the selected community: the list no longer holds it,
        // and the refreshed list moves the selection on.
        const QString userId = event.data().toObject().value(u"user_id"_s).toString();
        const std::optional<QString> me = read(currentUserIdProvider);
        if (me && userId == *me)
            container()->invalidate(communitiesProvider);
        break;
    }
    default:
        break;
    }
}

} // namespace velmora
