#pragma once

// The short sounds that mark call events, played one at a time through one
// player on the output the user chose for calls.

#include "core/logging.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <gst/gst.h>

namespace velmora {

enum class CallSound { selfJoin, selfLeave, peerJoin, peerLeave, micMute, micUnmute, deafen, undeafen, screenShare };

// "selfJoin", ...
QString callSoundName(CallSound sound);
// "assets/sounds/self_join.wav", ...; the application carries them as resources below ":/".
QString callSoundAsset(CallSound sound);

class CallSounds : public QObject {
    Q_OBJECT
public:
    using OutputDevice = std::function<std::optional<QString>()>;
    static constexpr int peerSuppressionMs = 3000;

    // `outputDevice` names the calls' output when a sound starts (none: the default).
    explicit CallSounds(Logger logger, OutputDevice outputDevice = {}, QObject *parent = nullptr);
    ~CallSounds() override;

    // Plays the sound once, replacing whatever the player was playing.
    // Virtual so that screens can be checked for what they ask to hear.
    virtual void play(CallSound sound);
    // The arrival and departure sounds stay silent for the next 3 seconds.
    virtual void suppressPeerSoundsBriefly();
    void dispose();

    // The sounds started so far (for whoever must know what was heard).
    [[nodiscard]] const QList<CallSound> &played() const { return m_played; }

private:
    void _stopPlayer();

    Logger m_logger;
    OutputDevice m_outputDevice;
    GstElement *m_player = nullptr;
    std::optional<QDateTime> m_suppressPeerUntil;
    QList<CallSound> m_played;
};

} // namespace velmora
