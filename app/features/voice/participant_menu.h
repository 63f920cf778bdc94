#pragma once

// The participant menu's state: what its slider shows for one person of one
// voice channel, and its choices (their volume for this user only, the
// user's own microphone level, mute for everyone, remove from call). Opened
// from the voice panel's cards and from the occupant rows of the channel
// sidebar, so it knows the channel it acts in rather than following one.

#include "core/screen/screen_state.h"

#include <QHash>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmora {

class ParticipantMenuState : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit ParticipantMenuState(QObject *parent = nullptr) : ScreenState(parent) {}

    // {self, userId, name ("You" for oneself), channelId, value, percent}.
    Q_INVOKABLE QVariantMap menuFor(const QString &userId, const QString &name,
                                    const QString &channelId) const;
    Q_INVOKABLE void setParticipantVolume(const QString &userId, double volume);
    Q_INVOKABLE void setMicGain(double gain);
    Q_INVOKABLE void muteForEveryone(const QString &userId, const QString &name, const QString &channelId)
    {
        startAction(muteForEveryoneAsync(userId, name, channelId));
    }
    Q_INVOKABLE void removeFromCall(const QString &userId, const QString &name, const QString &channelId)
    {
        startAction(removeFromCallAsync(userId, name, channelId));
    }
    // "100%": the value times 100, rounded.
    Q_INVOKABLE static QString percentText(double value);

    // The same, awaitable (tests).
    QCoro::Task<> muteForEveryoneAsync(QString userId, QString name, QString channelId);
    QCoro::Task<> removeFromCallAsync(QString userId, QString name, QString channelId);

private:
    [[nodiscard]] QString selfId() const;

    // The last value moved in this session, shown until the saved one catches up.
    std::optional<double> m_micGain;
    QHash<QString, double> m_volumes;
};

} // namespace velmora
