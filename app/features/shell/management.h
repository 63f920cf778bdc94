#pragma once

// Managing a community from its menus: the community and channel menus'
// entries, the channel-name rule, the create/rename/delete flows with their
// dialogs, and what a refusal says. Shared by the rail (community menu) and
// the channel sidebar (channel menu, the sections' add buttons).

#include "core/choose.h"
#include "core/screen/screen_state.h"
#include "domain/community.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// One entry of a context menu, by what choosing it does.
struct MenuEntry {
    QString value; // what the choice means ("mute", "rename", "text"...)
    QString title;
    QString subtitle;
    QString icon;
    bool destructive = false;
    bool dividerBefore = false;
    bool operator==(const MenuEntry &) const = default;
};
[[nodiscard]] QList<ChoiceEntry> choicesOf(const QList<MenuEntry> &entries);

// "text", "voice", "manage", "mute", "delete"; the mute entry by whether the
// community's own mute is in force now.
[[nodiscard]] QList<MenuEntry> communityMenuEntries(bool muted, const QString &muteDescription);
// A voice channel has no mute entry and no "Mark as read"; "Mark as read"
// only with something unread.
[[nodiscard]] QList<MenuEntry> channelMenuEntries(bool voice, bool muted, const QString &muteDescription,
                                                  int unread);

// A channel name typed in the create and rename dialogs: the error for it, or
// empty when it is acceptable (after trimming and lower-casing).
[[nodiscard]] QString channelNameProblem(const QString &typed);
// Whether the text typed under "Type {name} to confirm." names the community
// (spaces around and letter case do not matter).
[[nodiscard]] bool confirmsCommunityName(const QString &typed, const QString &name);

enum class ManagementAction { createChannel, renameChannel, deleteChannel, deleteCommunity };
// What a refused request says: the action's own sentence for 403, else the
// server's message.
[[nodiscard]] QString refusalMessage(ManagementAction action, int statusCode, const QString &serverMessage);

// The name dialog: "New text channel", "New voice channel", or "Rename
// channel" when a current name is given. The trimmed, lower-cased name, or
// none when cancelled.
QCoro::Task<std::optional<QString>> askChannelName(const QObject *context, ChannelKind kind,
                                                   std::optional<QString> currentName = std::nullopt);

// The flows. Each reports through `screen` while it is still there and
// refreshes the lists it changed.
QCoro::Task<> createChannel(ScreenState *screen, QString communityId, ChannelKind kind);
// `communityId` is the channel's community (whose list is refreshed).
QCoro::Task<> renameChannel(ScreenState *screen, Channel channel, QString communityId);
// True when the channel was deleted.
QCoro::Task<bool> deleteChannel(ScreenState *screen, Channel channel, QString communityId);
// Asks for the typed confirmation; true when the community was deleted.
QCoro::Task<bool> deleteCommunity(ScreenState *screen, Community community);

} // namespace velmora
