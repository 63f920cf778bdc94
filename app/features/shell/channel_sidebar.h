#pragma once

// The channel sidebar of the selected community: its text and voice channels
// with their unread badges and mutes, and who is in each voice channel.

#include "core/screen/list_model.h"
#include "core/screen/screen_state.h"
#include "domain/community.h"
#include "features/shell/management.h"

#include <QCoro/QCoroTask>
#include <QPointF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// One occupant of a voice channel, as shown under its tile.
struct OccupantRow {
    QString userId;
    QString displayName;
    QString initials;
    bool speaking = false;
    bool sharing = false;
    bool muted = false;
    bool deafened = false;
    bool operator==(const OccupantRow &) const = default;
};

// One channel tile, as shown.
struct ChannelRow {
    QString id;
    QString name;
    bool voice = false;
    bool selected = false;
    int unread = 0;
    bool showsBadge = false;
    bool muted = false;
    QList<OccupantRow> occupants;
};

class ChannelSidebarState : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString communityId READ communityId WRITE setCommunityId NOTIFY communityChanged)
    Q_PROPERTY(velmora::ListModelBase *textChannels READ textChannels CONSTANT)
    Q_PROPERTY(velmora::ListModelBase *voiceChannels READ voiceChannels CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)

public:
    explicit ChannelSidebarState(QObject *parent = nullptr);

    [[nodiscard]] const QString &communityId() const { return m_communityId; }
    void setCommunityId(const QString &id);
    [[nodiscard]] ListModelBase *textChannels() { return &m_text; }
    [[nodiscard]] ListModelBase *voiceChannels() { return &m_voice; }
    [[nodiscard]] const ListModel<ChannelRow> &textModel() const { return m_text; }
    [[nodiscard]] const ListModel<ChannelRow> &voiceModel() const { return m_voice; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool failed() const { return m_failed; }

    Q_INVOKABLE void select(const QString &channelId);
    Q_INVOKABLE void retry();
    // The channel's context menu at a window position (pointer or the tile's centre).
    Q_INVOKABLE void openMenu(const QString &channelId, qreal x, qreal y);
    // A section's add button: asks for a name and creates the channel.
    Q_INVOKABLE void createChannel(bool voice);

signals:
    void communityChanged();
    void changed();
    // The view opens the mute dialog for it ("#name" for a channel).
    void muteRequested(const QString &id, const QString &name);

protected:
    void onAttached() override;

private:
    void follow();
    void update();
    [[nodiscard]] std::optional<Channel> loadedChannel(const QString &channelId) const;
    [[nodiscard]] QString communityOf(const Channel &channel) const;
    QCoro::Task<> openMenuAsync(QString channelId, QPointF at);

    QString m_communityId;
    ListModel<ChannelRow> m_text;
    ListModel<ChannelRow> m_voice;
    bool m_loading = false;
    bool m_failed = false;
    Subscription m_channels;
};

} // namespace velmora
