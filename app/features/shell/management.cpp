/*
 * Builds the community and channel context-menu entries, checks channel names, and runs the
 * create, rename and delete flows behind those menus. Each flow first asks through a dialog, then
 * calls the API client read from the screen's container. The channel flows then invalidate the
 * community's channel list. A guard is taken from the screen before the first await and checked
 * afterwards, so nothing is shown on a screen that has gone meanwhile. An ApiException is turned
 * into a sentence by refusalMessage. askChannelName uses channelNameProblem as its validator, so
 * the dialog and the check apply one rule.
 */
#include "features/shell/management.h"

#include "core/ask_text.h"
#include "core/async/guard.h"
#include "core/choose.h"
#include "core/confirm.h"
#include "data/api/api_errors.h"
#include "providers/list_providers.h"
#include "providers/session_providers.h"
#include "providers/unread_providers.h"

#include <QRegularExpression>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// Also passed as the dialog's maxLength, so the field and channelNameProblem use the same limit;
// the error text spells out 48 and has to change along with it.
constexpr int maxChannelName = 48;

} // namespace

// Each entry's value is dropped: a menu answers with an index, which the caller maps back to the
// MenuEntry list by position. That only works because both lists keep the same order.
QList<ChoiceEntry> choicesOf(const QList<MenuEntry> &entries)
{
    QList<ChoiceEntry> out;
    out.reserve(entries.size());
    for (const MenuEntry &e : entries)
        out.append({.title = e.title,
                    .subtitle = e.subtitle,
                    .destructive = e.destructive,
                    .icon = e.icon,
                    .dividerBefore = e.dividerBefore});
    return out;
}

// Five entries in a fixed order, and only the mute entry varies. When muted, its subtitle is the
// given description of the mute in force; otherwise it is a fixed sentence. Both variants carry
// the value "mute", so the value alone does not say which way the toggle goes.
QList<MenuEntry> communityMenuEntries(bool muted, const QString &muteDescription)
{
    return {
        {.value = u"text"_s, .title = u"New text channel"_s, .icon = u"tag"_s},
        {.value = u"voice"_s, .title = u"New voice channel"_s, .icon = u"volume_up"_s},
        {.value = u"manage"_s, .title = u"Manage community"_s, .dividerBefore = true},
        muted ? MenuEntry{.value = u"mute"_s,
                          .title = u"Unmute community"_s,
                          .subtitle = muteDescription,
                          .dividerBefore = true}
              : MenuEntry{.value = u"mute"_s,
                          .title = u"Mute community"_s,
                          .subtitle = u"Silences every channel in it"_s,
                          .dividerBefore = true},
        {.value = u"delete"_s, .title = u"Delete community"_s, .destructive = true, .dividerBefore = true},
    };
}

// Example: a text channel that is not muted, with 3 unread, gives mute, read, rename (with a
// divider) and delete. A voice channel gives only rename and delete. A muted text channel offers
// "unmute" instead, with the mute's description as its subtitle.
QList<MenuEntry> channelMenuEntries(bool voice, bool muted, const QString &muteDescription, int unread)
{
    QList<MenuEntry> entries;
    if (!voice) {
        entries.append(
            muted ? MenuEntry{.value = u"unmute"_s, .title = u"Unmute channel"_s, .subtitle = muteDescription}
                  : MenuEntry{.value = u"mute"_s,
                              .title = u"Mute channel"_s,
                              .subtitle = u"Keeps counting, stops drawing attention"_s});
        if (unread > 0)
            entries.append({.value = u"read"_s, .title = u"Mark as read"_s, .dividerBefore = true});
    }
    // A divider appears only when a mute or read entry sits above it, which happens only for text
    // channels.
    entries.append({.value = u"rename"_s, .title = u"Rename channel"_s, .dividerBefore = !entries.isEmpty()});
    entries.append({.value = u"delete"_s, .title = u"Delete channel"_s, .destructive = true});
    return entries;
}

// The name is checked as it will be sent, trimmed and lower-cased, so "  General " passes as
// "general". Checks run in order and the first failure wins: empty, then over 48 characters, then
// any character outside a-z, 0-9, _ and -. For example, "my chan" fails the pattern because of its
// space.
QString channelNameProblem(const QString &typed)
{
    static const QRegularExpression allowed(u"^[a-z0-9_-]+$"_s);
    const QString name = typed.trimmed().toLower();
    if (name.isEmpty())
        return u"A name is required"_s;
    if (name.size() > maxChannelName)
        return u"At most 48 characters"_s;
    if (!allowed.match(name).hasMatch())
        return u"Only lowercase letters, digits, _ and -"_s;
    return {};
}

// Both sides are trimmed and case-folded, so typing "  my guild " confirms a community named "My
// Guild".
bool confirmsCommunityName(const QString &typed, const QString &name)
{
    return typed.trimmed().toCaseFolded() == name.trimmed().toCaseFolded();
}

// Only 403 gets a sentence specific to the action; any other status, such as 404 or 500, passes
// the server's message through unchanged. The final return covers a value outside the enum's four
// cases.
QString refusalMessage(ManagementAction action, int statusCode, const QString &serverMessage)
{
    if (statusCode != 403)
        return serverMessage;
    switch (action) {
    case ManagementAction::createChannel:
        return u"Only moderators and admins can create channels here."_s;
    case ManagementAction::renameChannel:
        return u"Only moderators and admins can rename channels."_s;
    case ManagementAction::deleteChannel:
        return u"Only moderators and admins can delete channels."_s;
    case ManagementAction::deleteCommunity:
        return u"Only the owner can delete a community."_s;
    }
    return serverMessage;
}

// The validator keeps a bad name from being confirmed. The result mapping returns the same
// trimmed, lower-cased form that channelNameProblem checked. Voice channels get no "#" prefix, and
// the initial text is the current name when renaming, else empty.
QCoro::Task<std::optional<QString>> askChannelName(const QObject *context, ChannelKind kind,
                                                   std::optional<QString> currentName)
{
    TextQuestion question;
    question.title = currentName
                         ? u"Rename channel"_s
                         : (kind == ChannelKind::voice ? u"New voice channel"_s : u"New text channel"_s);
    question.label = u"Name"_s;
    question.helper = u"Lowercase letters, digits, underscore and hyphen."_s;
    question.prefix = kind == ChannelKind::voice ? QString() : u"#"_s;
    question.initialText = currentName.value_or(QString());
    question.maxLength = maxChannelName;
    question.confirmLabel = currentName ? u"Rename"_s : u"Create"_s;
    question.validate = channelNameProblem;
    question.result = [](const QString &text) { return text.trimmed().toLower(); };
    co_return co_await askText(context, std::move(question));
}

// The guard is taken before the dialog opens, because the screen may be gone once it returns; in
// that case nothing further happens. The container is also read only after the dialog.
QCoro::Task<> createChannel(ScreenState *screen, QString communityId, ChannelKind kind)
{
    const auto guard = guardOf(screen);
    const std::optional<QString> name = co_await askChannelName(screen, kind);
    if (!name || !guard || !screen->container())
        co_return;
    Container *c = screen->container();
    const std::shared_ptr<ApiClient> api = c->read(apiClientProvider);
    try {
        co_await api->createChannel(communityId, kind, *name);
    } catch (const ApiException &e) {
        if (guard)
            screen->show(refusalMessage(ManagementAction::createChannel, e.statusCode(), e.message()));
        co_return;
    } catch (...) {
        // No answer from the server: the network, a timeout, a cancelled request.
        if (guard)
            screen->show(u"Could not create the channel."_s);
        co_return;
    }
    // Invalidating the community's channel list makes anything listening to it load it again, now
    // with the new channel.
    if (guard)
        c->invalidate(channelsProvider(communityId));
}

QCoro::Task<> renameChannel(ScreenState *screen, Channel channel, QString communityId)
{
    const auto guard = guardOf(screen);
    const std::optional<QString> name = co_await askChannelName(screen, channel.kind(), channel.name());
    // Nothing is sent when the dialog is cancelled, the screen has gone, or the name is unchanged
    // after trimming and lower-casing. For example, typing "General" for a channel already named
    // "general" sends nothing.
    if (!name || !guard || *name == channel.name() || !screen->container())
        co_return;
    Container *c = screen->container();
    const std::shared_ptr<ApiClient> api = c->read(apiClientProvider);
    try {
        // The topic goes back as it was: renaming never clears it.
        co_await api->renameChannel(channel.id(), *name, channel.topic());
    } catch (const ApiException &e) {
        if (guard)
            screen->show(refusalMessage(ManagementAction::renameChannel, e.statusCode(), e.message()));
        co_return;
    }
    if (guard)
        c->invalidate(channelsProvider(communityId));
}

// Returns false on a cancel, a gone screen or a refusal. Returns true once the server has deleted
// the channel, even if the screen went away before the local cleanup below.
QCoro::Task<bool> deleteChannel(ScreenState *screen, Channel channel, QString communityId)
{
    const auto guard = guardOf(screen);
    const bool voice = channel.kind() == ChannelKind::voice;
    ConfirmOptions options;
    options.destructive = true;
    const std::optional<bool> sure = co_await confirm(
        screen, u"Delete #%1?"_s.arg(channel.name()),
        voice ? u"The channel goes for everyone. Anyone currently in the call is disconnected."_s
              : u"The channel and every message in it go, for everyone. This cannot be undone."_s,
        u"Delete"_s, options);
    // value_or(false) treats a dismissed dialog, which gives no answer, the same as a "no".
    if (!sure.value_or(false) || !guard || !screen->container())
        co_return false;
    Container *c = screen->container();
    const std::shared_ptr<ApiClient> api = c->read(apiClientProvider);
    try {
        co_await api->deleteChannel(channel.id());
    } catch (const ApiException &e) {
        if (guard)
            screen->show(refusalMessage(ManagementAction::deleteChannel, e.statusCode(), e.message()));
        co_return false;
    }
    // The server has already deleted the channel, so the result is true; only the local cleanup
    // needs the screen to still be there.
    if (!guard)
        co_return true;
    // Clears the selection if it points at the deleted channel, so no selection stays on a channel
    // that no longer exists. The channel is also marked read so it stops counting as unread.
    if (c->read(selectedChannelProvider) == channel.id())
        c->set(selectedChannelProvider, std::nullopt);
    c->notifier(unreadProvider).markRead(channel.id());
    c->invalidate(channelsProvider(communityId));
    co_return true;
}

// Returns true only after the server accepts the deletion; a cancel, a gone screen or a refusal
// give false. No list is invalidated here.
QCoro::Task<bool> deleteCommunity(ScreenState *screen, Community community)
{
    const auto guard = guardOf(screen);
    TextQuestion question;
    question.title = u"Delete this community?"_s;
    question.message = u"Every channel, and every message anyone has ever sent in them, is deleted for all "
                       "members. There is no undo and no backup you can restore from here.\n\n"
                       "Type %1 to confirm."_s.arg(community.name());
    question.confirmLabel = u"Delete for everyone"_s;
    question.destructive = true;
    question.outlined = true;
    // The dialog has no validator. Instead, enabledWhen allows confirming only once the
    // community's name has been typed, ignoring case and surrounding spaces.
    question.enabledWhen = [name = community.name()](const QString &typed) {
        return confirmsCommunityName(typed, name);
    };
    const std::optional<QString> typed = co_await askText(screen, std::move(question));
    if (!typed || !guard || !screen->container())
        co_return false;
    const std::shared_ptr<ApiClient> api = screen->container()->read(apiClientProvider);
    try {
        co_await api->deleteCommunity(community.id());
    } catch (const ApiException &e) {
        if (guard)
            screen->show(refusalMessage(ManagementAction::deleteCommunity, e.statusCode(), e.message()));
        co_return false;
    }
    co_return true;
}

} // namespace velmora
