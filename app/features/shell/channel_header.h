#pragma once

#include "core/screen/screen_state.h"

#include <QtQml/qqmlregistration.h>

namespace velmora {

// The open channel's name and topic, for the header of the content pane.
class ChannelHeaderState : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString channelId READ channelId NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString topic READ topic NOTIFY changed)
    Q_PROPERTY(bool voice READ voice NOTIFY changed)
    Q_PROPERTY(bool direct READ direct NOTIFY changed)

public:
    using ScreenState::ScreenState;
    [[nodiscard]] const QString &channelId() const { return m_id; }
    // A direct conversation is named by the other person.
    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] const QString &topic() const { return m_topic; }
    [[nodiscard]] bool voice() const { return m_voice; }
    [[nodiscard]] bool direct() const { return m_direct; }

signals:
    void changed();

protected:
    void onAttached() override;

private:
    void update();
    QString m_id;
    QString m_name;
    QString m_topic;
    bool m_voice = false;
    bool m_direct = false;
};

} // namespace velmora
