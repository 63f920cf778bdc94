#pragma once

// The signed-in window's navigation: which community is selected, which
// channel or conversation is open, whether the direct-message list replaces
// the channel list, which community the realtime connection follows, the
// layout for the width, and the prompts that live events raise.

#include "core/async/guard.h"
#include "core/screen/screen_state.h"
#include "data/realtime/realtime_events.h"
#include "domain/community.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cmath>
#include <optional>

namespace velmora {

enum class ShellLayout { compact, medium, wide };

// Compact below 700 logical pixels, medium to 999, wide from 1000 (and for a
// width that is not a number).
ShellLayout shellLayoutFor(double width);

class AppShellState : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY layoutChanged)
    Q_PROPERTY(Layout layout READ layout NOTIFY layoutChanged)
    Q_PROPERTY(QString selectedCommunityId READ selectedCommunityId NOTIFY navigationChanged)
    Q_PROPERTY(bool communitySelected READ communitySelected NOTIFY navigationChanged)
    Q_PROPERTY(bool directMessagesOpen READ directMessagesOpen NOTIFY navigationChanged)
    Q_PROPERTY(QString selectedChannelId READ selectedChannelId NOTIFY navigationChanged)
    Q_PROPERTY(QString channelTitle READ channelTitle NOTIFY navigationChanged)
    Q_PROPERTY(QString contentPage READ contentPage NOTIFY navigationChanged)

public:
    enum class Layout { Compact, Medium, Wide };
    Q_ENUM(Layout)

    using ScreenState::ScreenState;

    [[nodiscard]] qreal availableWidth() const { return m_width; }
    void setAvailableWidth(qreal width);
    [[nodiscard]] Layout layout() const;

    [[nodiscard]] QString selectedCommunityId() const { return m_community.value_or(QString()); }
    [[nodiscard]] bool communitySelected() const { return m_community.has_value(); }
    [[nodiscard]] bool directMessagesOpen() const { return m_dmOpen; }
    [[nodiscard]] QString selectedChannelId() const { return m_channel.value_or(QString()); }
    // The compact title bar: "Velmora", a voice channel's name, or "#name".
    [[nodiscard]] const QString &channelTitle() const { return m_title; }
    // The page of the content pane: "empty", "chat" or "voice".
    [[nodiscard]] const QString &contentPage() const { return m_page; }

    // The view calls it once after the first frame.
    Q_INVOKABLE void initialise();
    Q_INVOKABLE void selectCommunity(const QString &communityId);
    Q_INVOKABLE void showDirectMessages();
    Q_INVOKABLE void selectChannel(const QString &channelId);

    // The same, awaitable (tests and the prompts).
    QCoro::Task<> initialiseAsync();
    QCoro::Task<> selectCommunityAsync(QString communityId, std::optional<QString> preferChannelId = {});
    QCoro::Task<> showDirectMessagesAsync();
    QCoro::Task<> goToChannel(QString channelId, std::optional<QString> communityId);
    QCoro::Task<> askAboutPendingInvitations();
    // A community this user deleted: when it is the selected one, it stops
    // being followed (subscription, voice roster) and nothing stays selected;
    // another community's deletion leaves the view alone.
    void forgetCommunity(const QString &communityId);
    QCoro::Task<> showInvitation(CommunityInvitation invitation);
    QCoro::Task<> showRingPrompt(VoiceRing ring, std::optional<QString> communityId);
    [[nodiscard]] bool ringPromptOpen() const { return m_ringPromptOpen; }

signals:
    void layoutChanged();
    void navigationChanged();
    // The selected channel changed (the compact layout closes its drawers).
    void channelChosen();

protected:
    void onAttached() override;

private:
    QCoro::Task<> subscribeAndSelectFirstChannel(QString communityId, std::optional<QString> preferChannelId);
    void restoreChannelAfterDms(const QString &communityId);
    // The selection is kept across sign-outs; at the start of the shell, and
    // whenever the user's communities change, a selected community the user no
    // longer has is dropped for the first one they have.
    void reconcileSelection(const QList<Community> &communities);
    void onEvent(const RealtimeEvent &event);
    void update();
    void unsubscribeSelected();
    [[nodiscard]] const QList<Channel> *loadedChannels(const QString &communityId) const;

    qreal m_width = 1280;
    std::optional<QString> m_community;
    std::optional<QString> m_channel;
    bool m_dmOpen = false;
    QString m_title = QStringLiteral("Velmora");
    QString m_page = QStringLiteral("empty");
    std::optional<QString> m_channelBeforeDirectMessages;
    bool m_ringPromptOpen = false;
    bool m_initialised = false;
    Subscription m_tapSubscription;
    // The community whose realtime events this shell follows.
    std::optional<QString> m_subscribed;
    // Bumped by every community switch and by opening the direct-message
    // list: a channel list that arrives for an earlier choice changes nothing.
    Generation m_navigation;
};

} // namespace velmora
