#pragma once

// The content pane of a voice channel: who is in it (live, also when the user
// is not in the call), joining and leaving, mute and deafen, the call's
// sounds, the participant menu's actions, and the call's verdict after a poor
// call. The call itself lives in the voice service and outlives the panel.

#include "core/screen/list_model.h"
#include "core/screen/screen_state.h"
#include "data/media/call_sounds.h"
#include "data/media/voice_service.h"
#include "features/voice/voice_participants.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace velmora {

// One card of the grid.
struct VoiceCard {
    VoiceParticipant person;
    bool speaking = false;
    bool self = false;
};

class VoicePanelState : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString channelId READ channelId NOTIFY channelChanged)
    Q_PROPERTY(QString channelName READ channelName NOTIFY channelChanged)
    Q_PROPERTY(QString headCount READ headCount NOTIFY peopleChanged)
    Q_PROPERTY(velmora::ListModelBase *cards READ cards CONSTANT)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY callChanged)
    Q_PROPERTY(bool connectedHere READ connectedHere NOTIFY callChanged)
    Q_PROPERTY(bool joining READ joining NOTIFY callChanged)
    Q_PROPERTY(QString joinLabel READ joinLabel NOTIFY callChanged)
    Q_PROPERTY(bool muted READ muted NOTIFY callChanged)
    Q_PROPERTY(bool deafened READ deafened NOTIFY callChanged)
    Q_PROPERTY(QString muteTooltip READ muteTooltip NOTIFY callChanged)
    Q_PROPERTY(QString deafenTooltip READ deafenTooltip NOTIFY callChanged)
    Q_PROPERTY(QString policyNotice READ policyNotice NOTIFY callChanged)
    Q_PROPERTY(bool verdictShown READ verdictShown NOTIFY verdictChanged)
    Q_PROPERTY(QString verdictRating READ verdictRating NOTIFY verdictChanged)
    Q_PROPERTY(QString verdictSummary READ verdictSummary NOTIFY verdictChanged)
    Q_PROPERTY(QStringList verdictLines READ verdictLines NOTIFY verdictChanged)

public:
    static constexpr std::chrono::milliseconds infoDuration{6000};
    static constexpr std::chrono::milliseconds errorDuration{8000};
    static constexpr auto micSilentMessage =
        "Your microphone isn't sending anything. You're in the call, but nobody can hear you yet — check Options → "
        "Voice.";
    static constexpr auto micReplacedMessage =
        "Your saved microphone couldn't be opened — using this device's default microphone instead.";

    explicit VoicePanelState(QObject *parent = nullptr);
    ~VoicePanelState() override;
    VoicePanelState(const VoicePanelState &) = delete;
    VoicePanelState &operator=(const VoicePanelState &) = delete;
    VoicePanelState(VoicePanelState &&) = delete;
    VoicePanelState &operator=(VoicePanelState &&) = delete;

    [[nodiscard]] const QString &channelId() const { return m_people.channelId(); }
    [[nodiscard]] const QString &channelName() const { return m_channelName; }
    [[nodiscard]] QString headCount() const { return headCountText(m_people.participants().size()); }
    [[nodiscard]] ListModelBase *cards() { return &m_cards; }
    [[nodiscard]] const ListModel<VoiceCard> &cardList() const { return m_cards; }
    [[nodiscard]] QString emptyText() const;
    [[nodiscard]] bool connectedHere() const;
    [[nodiscard]] bool joining() const { return m_joining; }
    [[nodiscard]] QString joinLabel() const;
    [[nodiscard]] bool muted() const { return m_muted; }
    [[nodiscard]] bool deafened() const { return m_deafened; }
    [[nodiscard]] QString muteTooltip() const;
    [[nodiscard]] QString deafenTooltip() const;
    [[nodiscard]] QString policyNotice() const;
    [[nodiscard]] bool verdictShown() const { return m_verdict.has_value(); }
    [[nodiscard]] QString verdictRating() const { return m_verdict ? m_verdict->rating() : QString(); }
    [[nodiscard]] QString verdictSummary() const { return m_verdict ? m_verdict->summary() : QString(); }
    [[nodiscard]] QStringList verdictLines() const;

    // The view's actions.
    Q_INVOKABLE void join() { startAction(joinAsync()); }
    Q_INVOKABLE void leave() { startAction(leaveAsync()); }
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void toggleDeafen();
    Q_INVOKABLE void unmuteSelf();
    Q_INVOKABLE void closeVerdict();

    // A participant's display name, for the participant menu ("Someone" when not listed).
    Q_INVOKABLE QString nameOf(const QString &userId) const;

    // The same, awaitable (tests).
    QCoro::Task<> joinAsync();
    QCoro::Task<> leaveAsync();
    QCoro::Task<> reloadAsync();

    // Shows a call's verdict when it was poor (after leaving).
    void presentVerdict(const std::optional<CallVerdict> &verdict);
    // One realtime event (the panel follows the events of its channel).
    void handleEvent(const RealtimeEvent &event);

signals:
    void channelChanged();
    void peopleChanged();
    void callChanged();
    void verdictChanged();

protected:
    void onAttached() override;

private:
    void followSelectedChannel();
    void onVoiceState(const VoiceState &state);
    void onMicMuted(bool muted);
    void onScreenShare(const std::optional<ScreenShare> &share);
    void publishCards();
    void play(CallSound sound);
    void showInfo(const QString &text);
    void showError(const QString &text);
    [[nodiscard]] QString selfId() const;

    VoiceChannelPeople m_people;
    ListModel<VoiceCard> m_cards;
    QString m_channelName;
    QSet<QString> m_speaking;
    VoiceState m_voiceState;
    std::optional<ScreenShare> m_share;
    bool m_muted = false;
    bool m_deafened = false;
    bool m_joining = false;
    std::optional<CallVerdict> m_verdict;
};

} // namespace velmora
