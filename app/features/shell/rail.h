#pragma once

// The community rail, the direct-message list, the connection banner and the
// user menu: the navigation surfaces around the content.

#include "core/screen/list_model.h"
#include "core/screen/screen_state.h"
#include "domain/community.h"

#include <QPointF>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// The text of an unread badge: the count, "99+" from 100 on, nothing at 0.
QString badgeText(int count);
// The letter of a community's avatar: its first character (grapheme) in upper case, "?" without a name.
QString avatarLetter(const QString &name);

// One community on the rail, as shown.
struct RailCommunity {
    QString id;
    QString name;
    bool selected = false;
    int unread = 0;
};

class CommunityRailState : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::ListModelBase *communities READ communities CONSTANT)
    Q_PROPERTY(bool directMessagesOpen READ directMessagesOpen NOTIFY changed)
    Q_PROPERTY(QString directMessagesBadge READ directMessagesBadge NOTIFY changed)
    Q_PROPERTY(QString directMessagesTooltip READ directMessagesTooltip CONSTANT)
    Q_PROPERTY(bool creating READ creating NOTIFY changed)

public:
    explicit CommunityRailState(QObject *parent = nullptr);

    [[nodiscard]] ListModelBase *communities() { return &m_model; }
    [[nodiscard]] const ListModel<RailCommunity> &model() const { return m_model; }
    [[nodiscard]] bool directMessagesOpen() const { return m_dmOpen; }
    [[nodiscard]] QString directMessagesBadge() const { return badgeText(m_dmOpen ? 0 : m_dmUnread); }
    [[nodiscard]] static QString directMessagesTooltip() { return QStringLiteral("Direct messages"); }
    [[nodiscard]] bool creating() const { return m_creating; }

    Q_INVOKABLE void retry();
    // "New community": asks for a name, creates it, and selects it through `shell`.
    Q_INVOKABLE void createCommunity(QObject *shell);
    QCoro::Task<> createCommunityAsync(QObject *shell);
    // The community's context menu at a window position (the pointer, or the
    // avatar's centre from the keyboard); `shell` follows a deletion.
    Q_INVOKABLE void openMenu(const QString &communityId, qreal x, qreal y, QObject *shell);
    QCoro::Task<> openMenuAsync(QString communityId, QPointF at, class AppShellState *shell);

signals:
    void changed();
    // The view opens the mute dialog, or the administration panel, for it.
    void muteRequested(const QString &id, const QString &name);
    void manageRequested(const QString &communityId);

protected:
    void onAttached() override;

private:
    void update();
    [[nodiscard]] std::optional<Community> loadedCommunity(const QString &communityId) const;
    QCoro::Task<> createAndSelect(QString name, class AppShellState *shell);

    ListModel<RailCommunity> m_model;
    bool m_dmOpen = false;
    int m_dmUnread = 0;
    bool m_creating = false;
};

// One conversation of the direct-message list, as shown.
struct DirectMessageRow {
    QString id;
    QString title;
    bool selected = false;
    int unread = 0;
    bool muted = false;
};

class DirectMessageListState : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::ListModelBase *conversations READ conversations CONSTANT)

public:
    explicit DirectMessageListState(QObject *parent = nullptr);
    [[nodiscard]] ListModelBase *conversations() { return &m_model; }
    [[nodiscard]] const ListModel<DirectMessageRow> &model() const { return m_model; }
    Q_INVOKABLE void open(const QString &channelId);

protected:
    void onAttached() override;

private:
    void update();
    ListModel<DirectMessageRow> m_model;
};

class ConnectionBannerState : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Kind kind READ kind NOTIFY changed)
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)

public:
    enum class Kind { Hidden, Reconnecting, Disconnected };
    Q_ENUM(Kind)

    using ScreenState::ScreenState;
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] qreal availableWidth() const { return m_width; }
    void setAvailableWidth(qreal width);
    [[nodiscard]] QString text() const { return textFor(m_kind, m_width); }
    [[nodiscard]] static QString textFor(Kind kind, qreal width);

signals:
    void changed();

protected:
    void onAttached() override;

private:
    void update();

    Kind m_kind = Kind::Hidden;
    qreal m_width = 1000;
};

class UserMenuState : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool present READ present NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString username READ username NOTIFY changed)
    Q_PROPERTY(QString initials READ initials NOTIFY changed)

public:
    using ScreenState::ScreenState;
    [[nodiscard]] bool present() const { return !m_displayName.isEmpty() || !m_username.isEmpty(); }
    [[nodiscard]] const QString &displayName() const { return m_displayName; }
    [[nodiscard]] const QString &username() const { return m_username; }
    [[nodiscard]] QString initials() const;

    // Opens the menu at `x`, `y` (window coordinates) and carries out the choice.
    Q_INVOKABLE void openMenu(qreal x, qreal y);
    QCoro::Task<> openMenuAsync(QPointF at);
    Q_INVOKABLE void signOut();

signals:
    void changed();
    // "Options" was chosen: the shell opens the options dialog.
    void optionsRequested();

protected:
    void onAttached() override;

private:
    QString m_displayName;
    QString m_username;
};

} // namespace velmora
