#pragma once

// The content pane of a voice channel: who is in it (live, also when the user
// is not in the call), joining and leaving, mute and deafen, the call's
// sounds, the participant menu's actions, and the call's verdict after a poor
// call. The call itself lives in the voice service and outlives the panel.

#include "core/screen/list_model.h"
#include "core/screen/screen_state.h"
#include "data/media/call_sounds.h"
#include "data/media/voice_service.h"
#include "core/task.h"
#include "features/voice/participant_menu.h"
#include "features/voice/voice_participants.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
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
    // Sharing: the share button, and the share on screen.
    Q_PROPERTY(bool mayShare READ mayShare NOTIFY callChanged)
    Q_PROPERTY(bool sharing READ sharing NOTIFY callChanged)
    Q_PROPERTY(QString shareTooltip READ shareTooltip NOTIFY callChanged)
    Q_PROPERTY(bool shareShown READ shareShown NOTIFY shareChanged)
    Q_PROPERTY(bool shareConnecting READ shareConnecting NOTIFY shareChanged)
    Q_PROPERTY(QObject *shareTrack READ shareTrack NOTIFY shareChanged)
    Q_PROPERTY(bool shareIsLocal READ shareIsLocal NOTIFY shareChanged)
    // The own share's preview pauses while the application's window is in the background.
    Q_PROPERTY(bool sharePreviewPaused READ sharePreviewPaused NOTIFY shareChanged)
    Q_PROPERTY(QString shareBadge READ shareBadge NOTIFY shareChanged)
    Q_PROPERTY(QString shareConnectingText READ shareConnectingText NOTIFY shareChanged)
    Q_PROPERTY(double shareVolume READ shareVolume NOTIFY shareVolumeChanged)
    Q_PROPERTY(QString shareVolumeText READ shareVolumeText NOTIFY shareVolumeChanged)
    Q_PROPERTY(QString shareMuteTooltip READ shareMuteTooltip NOTIFY shareVolumeChanged)
    // The share dialog's content, taken once per press of the share button.
    Q_PROPERTY(QVariantList shareScreens READ shareScreens NOTIFY shareDialogRequested)
    Q_PROPERTY(QVariantList shareWindows READ shareWindows NOTIFY shareDialogRequested)
    Q_PROPERTY(QVariantList shareModes READ shareModes NOTIFY shareDialogRequested)
    Q_PROPERTY(QString shareFirstSource READ shareFirstSource NOTIFY shareDialogRequested)
    Q_PROPERTY(bool shareSoundOffered READ shareSoundOffered NOTIFY shareDialogRequested)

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
    [[nodiscard]] bool mayShare() const { return connectedHere() && m_voiceState.canShareScreen; }
    [[nodiscard]] bool sharing() const;
    [[nodiscard]] QString shareTooltip() const;
    [[nodiscard]] bool shareShown() const { return connectedHere() && m_share && m_share->track; }
    [[nodiscard]] bool shareConnecting() const { return connectedHere() && m_share && !m_share->track; }
    [[nodiscard]] QObject *shareTrack() const { return shareShown() ? m_share->track.data() : nullptr; }
    [[nodiscard]] bool shareIsLocal() const { return m_share && m_share->isLocal; }
    [[nodiscard]] bool sharePreviewPaused() const { return shareIsLocal() && !m_windowFocused; }
    [[nodiscard]] QString shareBadge() const;
    [[nodiscard]] QString shareConnectingText() const;
    [[nodiscard]] double shareVolume() const { return m_shareVolume; }
    [[nodiscard]] QString shareVolumeText() const { return ParticipantMenuState::percentText(std::clamp(m_shareVolume, 0.0, 2.0)); }
    [[nodiscard]] QString shareMuteTooltip() const;
    [[nodiscard]] const QVariantList &shareScreens() const { return m_dialogScreens; }
    [[nodiscard]] const QVariantList &shareWindows() const { return m_dialogWindows; }
    [[nodiscard]] const QVariantList &shareModes() const { return m_dialogModes; }
    [[nodiscard]] QString shareFirstSource() const;
    [[nodiscard]] bool shareSoundOffered() const { return m_dialogSound; }

    // The view's actions.
    Q_INVOKABLE void join() { startAction(joinAsync()); }
    Q_INVOKABLE void leave() { startAction(leaveAsync()); }
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void toggleDeafen();
    Q_INVOKABLE void unmuteSelf();
    Q_INVOKABLE void closeVerdict();
    // Stops the own share, or lists what can be shared and asks (the dialog)
    // or shares the first screen at once.
    Q_INVOKABLE void toggleScreenShare() { spawn(toggleScreenShareAsync()); }
    // The dialog's "Share": the source's id (empty: none), the mode's key (empty: none).
    Q_INVOKABLE void shareChosen(const QString &sourceId, const QString &modeKey, bool shareSound);
    // The share's own loudness: muting sets 0, unmuting 100%.
    Q_INVOKABLE void toggleShareMute();
    Q_INVOKABLE void setShareVolume(double volume);

    // A participant's display name, for the participant menu ("Someone" when not listed).
    Q_INVOKABLE QString nameOf(const QString &userId) const;

    // The same, awaitable (tests).
    QCoro::Task<> joinAsync();
    QCoro::Task<> leaveAsync();
    QCoro::Task<> reloadAsync();
    QCoro::Task<> toggleScreenShareAsync();
    QCoro::Task<> startShareAsync(std::optional<ScreenShareMode> mode, std::optional<QString> sourceId,
                                  bool shareSound);

    // Shows a call's verdict when it was poor (after leaving).
    void presentVerdict(const std::optional<CallVerdict> &verdict);
    // One realtime event (the panel follows the events of its channel).
    void handleEvent(const RealtimeEvent &event);

signals:
    void channelChanged();
    void peopleChanged();
    void callChanged();
    void verdictChanged();
    void shareChanged();
    void shareVolumeChanged();
    // The share dialog is to open with the content above.
    void shareDialogRequested();

protected:
    void onAttached() override;

private:
    void followSelectedChannel();
    void onVoiceState(const VoiceState &state);
    void onMicMuted(bool muted);
    void onScreenShare(const std::optional<ScreenShare> &share);
    void publishCards();
    // Fills the share dialog's content and asks for the dialog.
    void offerShareChoices(const QList<platform::CaptureSource> &sources, const QList<ScreenShareMode> &modes,
                           bool soundOffered);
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
    bool m_windowFocused = true;
    bool m_muted = false;
    bool m_deafened = false;
    bool m_joining = false;
    std::optional<CallVerdict> m_verdict;
    double m_shareVolume = 1.0;
    // What the last press of the share button offered.
    QVariantList m_dialogScreens;
    QVariantList m_dialogWindows;
    QVariantList m_dialogModes;
    QList<ScreenShareMode> m_offeredModes;
    bool m_dialogSound = false;
};

} // namespace velmora
