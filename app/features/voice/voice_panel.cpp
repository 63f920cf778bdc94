/*
 * Backs the voice channel pane. It keeps local copies of the call state, the speaking set, the
 * screen share and the window focus: they are read once in onAttached and then kept current by
 * provider watches. The selected voice channel drives m_people: a switch resets it and starts a
 * reload, realtime events update it, and each change ends in publishCards rebuilding the card
 * model. User actions (join, leave, mute, deafen, share) set local flags at once, emit callChanged
 * and hand the work to the voice service in spawned coroutines, which check a guard after each
 * await before touching the panel. Sharing takes two steps: toggleScreenShareAsync either starts
 * at once or fills the dialog lists, and shareChosen finishes with the source and mode the user
 * picked.
 */
#include "features/voice/voice_panel.h"

#include "core/async/guard.h"
#include "core/confirm.h"
#include "core/messages.h"
#include "core/screen/pages.h"
#include "core/task.h"
#include "data/api/api_errors.h"
#include "providers/list_providers.h"
#include "providers/notification_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"
#include "providers/update_providers.h"
#include "providers/voice_providers.h"

#include <QSize>

#include <cmath>

VELMORA_PAGE(voice, "qrc:/qt/qml/Velmora/Voice/VoicePanel.qml")

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// The role names the card delegate reads, each computed from one VoiceCard when it is asked for.
QList<ListModel<VoiceCard>::Role> cardRoles()
{
    return {
        {"userId", [](const VoiceCard &c) { return QVariant(c.person.userId()); }},
        {"displayName", [](const VoiceCard &c) { return QVariant(c.person.displayName()); }},
        {"initials", [](const VoiceCard &c) { return QVariant(c.person.initials()); }},
        {"muted", [](const VoiceCard &c) { return QVariant(c.person.muted()); }},
        {"deafened", [](const VoiceCard &c) { return QVariant(c.person.deafened()); }},
        {"speaking", [](const VoiceCard &c) { return QVariant(c.speaking); }},
        {"self", [](const VoiceCard &c) { return QVariant(c.self); }},
        // The own card unmutes on a tap while the server lists the user muted.
        {"tapUnmutes", [](const VoiceCard &c) { return QVariant(c.self && c.person.muted()); }},
        {"description",
         [](const VoiceCard &c) {
             // participantDescription joins the set flags with commas: speaking and muted gives
             // "Speaking, Muted", and no flag gives an empty string.
             return QVariant(participantDescription(c.speaking, c.person.muted(), c.person.deafened()));
         }},
    };
}

// Screens and windows (a list made outside coroutines: g++ 12 miscompiles
// braced lists there).
QList<platform::CaptureSourceType> shareableKinds()
{
    return {platform::CaptureSourceType::screen, platform::CaptureSourceType::window};
}

} // namespace

// Cards are keyed by user id, so one person always maps to one key however often the list is
// rebuilt.
VoicePanelState::VoicePanelState(QObject *parent)
    : ScreenState(parent), m_cards([](const VoiceCard &c) { return c.person.userId(); }, cardRoles(), this)
{
}

VoicePanelState::~VoicePanelState() = default;

void VoicePanelState::onAttached()
{
    // Seeds the local copies from the providers' current values before any watch is set up; a
    // provider with no value yet leaves the member at its default.
    if (const VoiceState *state = read(voiceStateProvider).valueOrNull())
        m_voiceState = *state;
    if (const QSet<QString> *speaking = read(speakingUsersProvider).valueOrNull())
        m_speaking = *speaking;
    if (const std::optional<ScreenShare> *share = read(screenShareProvider).valueOrNull())
        m_share = *share;
    m_shareVolume = read(voiceServiceProvider)->screenShareVolume();
    m_windowFocused = read(windowFocusProvider);
    // This must run before the mute and deafen seeding below, because connectedHere compares the
    // call's channel with the channel this call sets in m_people.
    followSelectedChannel();
    // A panel opened during a call starts from what the call really does.
    if (connectedHere()) {
        const std::shared_ptr<VoiceService> service = read(voiceServiceProvider);
        m_deafened = service->isDeafened();
        // Mute is forced on while deafened, the same rule toggleDeafen keeps.
        m_muted = service->isMicMuted() || m_deafened;
    }
    watch(selectedChannelObjectProvider, [this](const auto &) { followSelectedChannel(); });
    watch(voiceStateProvider, [this](const AsyncValue<VoiceState> &value) {
        if (const VoiceState *state = value.valueOrNull())
            onVoiceState(*state);
    });
    watch(micMutedProvider, [this](const AsyncValue<bool> &value) {
        if (const bool *muted = value.valueOrNull())
            onMicMuted(*muted);
    });
    watch(speakingUsersProvider, [this](const AsyncValue<QSet<QString>> &value) {
        if (const QSet<QString> *speaking = value.valueOrNull()) {
            m_speaking = *speaking;
            publishCards();
        }
    });
    watch(screenShareProvider, [this](const AsyncValue<std::optional<ScreenShare>> &value) {
        if (const std::optional<ScreenShare> *share = value.valueOrNull())
            onScreenShare(*share);
    });
    watch(windowFocusProvider, [this](bool focused) {
        // std::exchange stores the new focus and returns the old one, so shareChanged fires only
        // on a real change, and only when the own share is shown, since only its preview pause
        // depends on focus.
        if (std::exchange(m_windowFocused, focused) != focused && shareIsLocal())
            emit shareChanged();
    });
    watch(realtimeEventsProvider, [this](const AsyncValue<RealtimeEvent> &value) {
        // Only Data values carry an event; loading and error values are skipped.
        if (value.kind() == AsyncValue<RealtimeEvent>::Kind::Data)
            handleEvent(*value.value());
    });
    // One callChanged so the view re-reads the mute, deafen and call state seeded above.
    emit callChanged();
}

void VoicePanelState::followSelectedChannel()
{
    const std::optional<Channel> channel = read(selectedChannelObjectProvider);
    // Ignores no selection, a channel that is not a voice channel, and reselecting the current
    // channel, so the list is not cleared and reloaded for nothing.
    if (!channel || channel->kind() != ChannelKind::voice || channel->id() == m_people.channelId())
        return;
    // setChannel empties the participants, so the publishCards below shows an empty grid until the
    // reload answers or a presence event arrives.
    m_people.setChannel(channel->id());
    m_channelName = channel->name();
    publishCards();
    emit channelChanged();
    emit callChanged();
    spawn(reloadAsync());
}

QCoro::Task<> VoicePanelState::reloadAsync()
{
    if (m_people.channelId().isEmpty())
        co_return;
    // The load records the generation, presence version and channel; finishLoad later rejects the
    // answer if any of them moved during the await.
    const VoiceChannelPeople::Load load = m_people.beginLoad();
    // The guard turns false if the panel is destroyed while a call is awaited; after that no
    // member may be used.
    const auto guard = guardOf(this);
    const std::shared_ptr<ApiClient> api = read(apiClientProvider);
    QList<VoiceParticipant> answer;
    try {
        answer = co_await api->listVoiceParticipants(load.channelId);
    } catch (const std::exception &error) {
        // The list stays as it was; the events keep it current meanwhile.
        if (guard)
            logger().fine(u"voice panel: could not list participants: "_s + QString::fromUtf8(error.what()));
        co_return;
    }
    if (!guard)
        co_return;
    // A rejected (stale) answer publishes nothing.
    if (m_people.finishLoad(load, answer))
        publishCards();
}

void VoicePanelState::handleEvent(const RealtimeEvent &event)
{
    VoiceChannelPeople::Arrivals arrivals;
    bool changed = false;
    // handle can throw on a malformed payload; the event is then dropped with a warning and the
    // cards stay as they were.
    try {
        changed = m_people.handle(event, connectedHere(), selfId(), &arrivals);
    } catch (const std::exception &error) {
        logger().warning(u"voice panel: ignored a malformed voice event"_s, error);
        return;
    }
    // Both sounds can play for one presence list, when one person came and another went.
    if (arrivals.joined)
        play(CallSound::peerJoin);
    if (arrivals.left)
        play(CallSound::peerLeave);
    if (changed)
        publishCards();
}

void VoicePanelState::onVoiceState(const VoiceState &state)
{
    // The previous state is kept to detect transitions below.
    const VoiceState previous = std::exchange(m_voiceState, state);
    // The microphone fallback message shows only when the connected state differs from the last
    // one seen, so a repeated identical state does not show it again.
    if (state.kind == VoiceState::Kind::connected && !(previous == state)) {
        if (state.micFallback == MicFallbackOutcome::failed)
            showError(QString::fromUtf8(micSilentMessage));
        else if (state.micFallback == MicFallbackOutcome::succeeded)
            showInfo(QString::fromUtf8(micReplacedMessage));
    }
    // A call ended from elsewhere (another device, a removal) says why.
    if (state.kind == VoiceState::Kind::failed && previous.kind == VoiceState::Kind::connected)
        showError(state.message);
    // Outside a call the local mute and deafen flags reset, so the buttons read unmuted before the
    // next join.
    if (state.kind != VoiceState::Kind::connected) {
        m_muted = false;
        m_deafened = false;
    }
    publishCards();
    emit callChanged();
}

void VoicePanelState::onMicMuted(bool muted)
{
    // Skips echoes of the panel's own toggles, which already set m_muted and emitted.
    if (muted == m_muted)
        return;
    m_muted = muted;
    emit callChanged();
}

void VoicePanelState::onScreenShare(const std::optional<ScreenShare> &share)
{
    const std::optional<ScreenShare> previous = std::exchange(m_share, share);
    // Someone else's share that was not on screen before.
    if (share && !share->isLocal && (!previous || previous->userId != share->userId))
        play(CallSound::screenShare);
    emit shareChanged();
    emit callChanged(); // the share button follows the own share
}

bool VoicePanelState::sharing() const
{
    // Without a container the service is not read and the answer is false.
    return container() && read(voiceServiceProvider)->isSharingScreen();
}

QString VoicePanelState::shareTooltip() const
{
    // mayShare is false when not in this channel's call or when the call's state forbids sharing;
    // the tooltip then gives the reason instead of an action.
    if (!mayShare())
        return u"Too many people in this channel to share at the configured quality"_s;
    return sharing() ? u"Stop sharing"_s : u"Share your screen"_s;
}

QString VoicePanelState::shareBadge() const
{
    if (!m_share)
        return {};
    // nameOf answers "Someone" when the sharer is not in the participant list.
    return m_share->isLocal ? u"You are sharing your screen"_s : nameOf(m_share->userId) + u" is sharing their screen"_s;
}

QString VoicePanelState::shareConnectingText() const
{
    return m_share ? u"Connecting to "_s + nameOf(m_share->userId) + u"’s screen…"_s : QString();
}

QString VoicePanelState::shareMuteTooltip() const
{
    // An exact comparison with zero: only a full mute or a slider at 0 offers "Unmute".
    return m_shareVolume == 0.0 ? u"Unmute the share"_s : u"Mute the share"_s;
}

void VoicePanelState::toggleShareMute()
{
    // Back to 100%, not to an earlier level: a mute button, not an undo.
    setShareVolume(m_shareVolume == 0.0 ? 1.0 : 0.0);
}

void VoicePanelState::setShareVolume(double volume)
{
    // Keeps the volume between 0 and 2 (200%): 2.5 is stored and sent as 2.0, and -1 as 0.0.
    m_shareVolume = std::clamp(volume, 0.0, 2.0);
    emit shareVolumeChanged();
    // The service is told the clamped value, the same one the view shows.
    spawn(read(voiceServiceProvider)->setScreenShareVolume(m_shareVolume));
}

QString VoicePanelState::shareFirstSource() const
{
    // Preselects the first screen, else the first window; the result is empty when the dialog has
    // no sources.
    if (!m_dialogScreens.isEmpty())
        return m_dialogScreens.first().toMap().value(u"id"_s).toString();
    if (!m_dialogWindows.isEmpty())
        return m_dialogWindows.first().toMap().value(u"id"_s).toString();
    return {};
}

QCoro::Task<> VoicePanelState::toggleScreenShareAsync()
{
    const auto guard = guardOf(this);
    const std::shared_ptr<VoiceService> service = read(voiceServiceProvider);
    // A second press while sharing stops the share, without a dialog.
    if (service->isSharingScreen()) {
        co_await service->stopScreenShare();
        if (guard)
            emit callChanged();
        co_return;
    }
    const std::optional<MediaPolicy> policy = service->policy();
    // Without a policy no modes are offered, and the share later starts with no mode.
    const QList<ScreenShareMode> modes = policy ? policy->screenShare().orderedModes() : QList<ScreenShareMode>();
    // Where screens and windows cannot be listed, the first screen is shared.
    QList<platform::CaptureSource> sources;
    // Without an enumerator, sources stays empty and the code falls through to the direct start
    // below.
    if (const std::shared_ptr<platform::CaptureSourceEnumerator> enumerator = read(captureSourcesProvider)) {
        std::optional<QString> failure;
        try {
            // Thumbnails are requested at 320×180 for the dialog tiles.
            sources = co_await enumerator->listSources(shareableKinds(), QSize(320, 180));
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!guard)
            co_return;
        // A listing that fails stops here with a message, instead of starting a share the user did
        // not choose.
        if (failure) {
            showError(u"Could not list what is on screen: "_s + *failure);
            co_return;
        }
    }
    // With no sources and at most one mode there is nothing to choose, so sharing starts at once
    // with that mode (or none), no source and no sound: no enumerator and a policy with one mode
    // starts with that mode.
    if (sources.isEmpty() && modes.size() <= 1) {
        std::optional<ScreenShareMode> only;
        if (!modes.isEmpty())
            only = modes.first();
        co_await startShareAsync(only, std::nullopt, false);
        co_return;
    }
    // Sound is offered only when the policy enables share audio and the platform is not Android.
    offerShareChoices(sources, modes,
                      policy && policy->screenShare().audioEnabled()
                          && read(platformCapabilitiesProvider).platform != AppPlatform::android);
}

void VoicePanelState::offerShareChoices(const QList<platform::CaptureSource> &sources,
                                        const QList<ScreenShareMode> &modes, bool soundOffered)
{
    // The lists are cleared so entries from an earlier press do not remain in the dialog.
    m_dialogScreens.clear();
    m_dialogWindows.clear();
    m_dialogModes.clear();
    for (const platform::CaptureSource &source : sources) {
        QVariantMap tile{{u"id"_s, source.id}, {u"name"_s, source.name}};
        // A PNG thumbnail becomes a data URL the QML image can load directly; an empty thumbnail
        // gives an empty string.
        tile.insert(u"thumbnail"_s, source.thumbnail.isEmpty()
                                        ? QString()
                                        : u"data:image/png;base64,"_s + QString::fromLatin1(source.thumbnail.toBase64()));
        (source.type == platform::CaptureSourceType::screen ? m_dialogScreens : m_dialogWindows).append(tile);
    }
    // Each mode's detail joins its description and frame cap: a cap of 30 reads "… up to 30 fps".
    for (const ScreenShareMode &mode : modes)
        m_dialogModes.append(QVariantMap{
            {u"key"_s, mode.key()},
            {u"label"_s, mode.label()},
            {u"detail"_s, u"%1  ·  up to %2 fps"_s.arg(mode.description()).arg(mode.maxFps())}});
    // Kept so shareChosen can map the dialog's mode key back to a ScreenShareMode.
    m_offeredModes = modes;
    m_dialogSound = soundOffered;
    emit shareDialogRequested();
}

void VoicePanelState::shareChosen(const QString &sourceId, const QString &modeKey, bool shareSound)
{
    std::optional<ScreenShareMode> mode;
    // The last mode with a matching key wins; an empty or unknown key falls back to the first
    // offered mode, and to no mode when none was offered.
    for (const ScreenShareMode &m : std::as_const(m_offeredModes))
        if (m.key() == modeKey)
            mode = m;
    if (!mode && !m_offeredModes.isEmpty())
        mode = m_offeredModes.first();
    // An empty source id becomes no source, leaving the choice to the service.
    spawn(startShareAsync(mode, sourceId.isEmpty() ? std::nullopt : std::optional(sourceId), shareSound));
}

QCoro::Task<> VoicePanelState::startShareAsync(std::optional<ScreenShareMode> mode, std::optional<QString> sourceId,
                                               bool shareSound)
{
    const auto guard = guardOf(this);
    const std::shared_ptr<VoiceService> service = read(voiceServiceProvider);
    // A check that cannot be made at all goes on to the handler of unexpected errors.
    const ScreenShareResult result = co_await service->startScreenShare(std::move(mode), std::move(sourceId), shareSound);
    if (!guard)
        co_return;
    // A refusal is shown as information, a failure as an error; only a start refreshes the call
    // properties.
    switch (result.kind) {
    case ScreenShareResult::Kind::started:
        emit callChanged();
        break;
    case ScreenShareResult::Kind::refused:
        showInfo(result.message);
        break;
    case ScreenShareResult::Kind::failed:
        showError(result.message);
        break;
    }
}

// Rebuilds every card from the participant list, taking speaking from m_speaking and marking the
// own card by the current user id.
void VoicePanelState::publishCards()
{
    const QString self = selfId();
    QList<VoiceCard> cards;
    for (const VoiceParticipant &p : m_people.participants())
        cards.append(VoiceCard{p, m_speaking.contains(p.userId()), p.userId() == self});
    m_cards.setItems(std::move(cards));
    emit peopleChanged();
}

bool VoicePanelState::connectedHere() const
{
    // An empty panel channel never counts, so a call running while no voice channel is shown is
    // not "here".
    return m_voiceState.kind == VoiceState::Kind::connected && !m_people.channelId().isEmpty()
        && m_voiceState.channelId == m_people.channelId();
}

QString VoicePanelState::emptyText() const
{
    return connectedHere() ? u"Waiting for others to join"_s : u"Nobody is here yet"_s;
}

QString VoicePanelState::joinLabel() const
{
    return m_joining ? u"Connecting…"_s : u"Join voice"_s;
}

QString VoicePanelState::muteTooltip() const
{
    return m_muted ? u"Unmute"_s : u"Mute"_s;
}

QString VoicePanelState::deafenTooltip() const
{
    return m_deafened ? u"Undeafen"_s : u"Deafen"_s;
}

QString VoicePanelState::policyNotice() const
{
    // Empty without a container or outside this channel's call.
    if (!container() || !connectedHere())
        return {};
    const std::optional<MediaPolicy> policy = read(voiceServiceProvider)->policy();
    // Shown only when the policy limits the share.
    if (!policy || !policy->isConstrained())
        return {};
    const ScreenSharePolicy &share = policy->screenShare();
    return policyNoticeText(share.maxWidth(), share.maxHeight(), share.maxFps(), share.maxViewers());
}

QStringList VoicePanelState::verdictLines() const
{
    QStringList lines;
    // One bullet line per cause; no verdict gives an empty list.
    if (m_verdict)
        for (const QString &cause : m_verdict->causes())
            lines.append(u"• "_s + cause);
    return lines;
}

QCoro::Task<> VoicePanelState::joinAsync()
{
    // A press while a join is running, or with no channel, does nothing.
    if (m_joining || m_people.channelId().isEmpty())
        co_return;
    const auto guard = guardOf(this);
    const QString channel = m_people.channelId();
    // The service, sounds and version are taken before the await, so the sounds below can still
    // play after the panel is gone.
    const std::shared_ptr<VoiceService> service = read(voiceServiceProvider);
    const std::shared_ptr<CallSounds> sounds = read(callSoundsProvider);
    const QString version = read(appVersionProvider);
    m_joining = true;
    emit callChanged();
    bool failed = false;
    try {
        co_await service->join(channel, m_channelName, version);
    } catch (const std::exception &error) {
        failed = true;
        logger().fine(u"voice panel: join failed: "_s + QString::fromUtf8(error.what()));
    }
    // A join overtaken by a leave or another join ends without a call and says nothing.
    const bool joined = !failed && service->state().kind == VoiceState::Kind::connected
        && service->state().channelId == channel;
    if (joined) {
        // Runs before the guard check, so the join sound plays even when the panel was closed
        // during the join.
        sounds->suppressPeerSoundsBriefly();
        sounds->play(CallSound::selfJoin);
    }
    if (!guard)
        co_return;
    if (failed) {
        // Prefers the service's own failure message, else the generic connect message.
        const VoiceState &state = service->state();
        showError(state.kind == VoiceState::Kind::failed && !state.message.isEmpty()
                      ? state.message
                      : QString::fromUtf8(VoiceService::connectFailedMessage));
    }
    // Reset on both success and failure, as long as the panel is alive.
    m_joining = false;
    emit callChanged();
}

QCoro::Task<> VoicePanelState::leaveAsync()
{
    const auto guard = guardOf(this);
    const std::shared_ptr<VoiceService> service = read(voiceServiceProvider);
    // The leave sound plays before the await, at the moment of the press.
    play(CallSound::selfLeave);
    const std::optional<CallVerdict> verdict = co_await service->leave();
    if (!guard)
        co_return;
    m_people.forgetKnown();
    m_muted = false;
    m_deafened = false;
    emit callChanged();
    // The verdict only shows when the call was rated poor.
    presentVerdict(verdict);
}

void VoicePanelState::presentVerdict(const std::optional<CallVerdict> &verdict)
{
    if (!verdict || !verdict->isPoor())
        return;
    m_verdict = verdict;
    emit verdictChanged();
}

void VoicePanelState::closeVerdict()
{
    if (!m_verdict)
        return;
    m_verdict.reset();
    emit verdictChanged();
}

void VoicePanelState::toggleMute()
{
    // The flag flips at once so the button answers before the service does; onMicMuted then
    // ignores the echo.
    const bool mute = !m_muted;
    m_muted = mute;
    emit callChanged();
    play(mute ? CallSound::micMute : CallSound::micUnmute);
    spawn(read(voiceServiceProvider)->setMuted(mute));
}

void VoicePanelState::toggleDeafen()
{
    const bool deafen = !m_deafened;
    m_deafened = deafen;
    // Deafened means not heard either; undeafening leaves the microphone off.
    if (deafen)
        m_muted = true;
    emit callChanged();
    play(deafen ? CallSound::deafen : CallSound::undeafen);
    spawn(read(voiceServiceProvider)->setDeafened(deafen));
}

void VoicePanelState::unmuteSelf()
{
    // Always unmutes, unlike toggleMute; used by the own card while the server still lists the
    // user muted.
    m_muted = false;
    emit callChanged();
    play(CallSound::micUnmute);
    spawn(read(voiceServiceProvider)->setMuted(false));
}

void VoicePanelState::play(CallSound sound)
{
    read(callSoundsProvider)->play(sound);
}

void VoicePanelState::showInfo(const QString &text)
{
    // The signal carries the same text as the shown message.
    showMessage(this, text, infoDuration);
    emit messageShown(text);
}

void VoicePanelState::showError(const QString &text)
{
    showMessage(this, text, errorDuration);
    emit messageShown(text);
}

QString VoicePanelState::selfId() const
{
    // Empty without a container or without a known user; then no card is marked as the user's own.
    return container() ? read(currentUserIdProvider).value_or(QString()) : QString();
}

QString VoicePanelState::nameOf(const QString &userId) const
{
    // Linear search over the current participants.
    for (const VoiceParticipant &p : m_people.participants())
        if (p.userId() == userId)
            return p.displayName();
    return u"Someone"_s;
}

} // namespace velmora
