#include "features/voice/participant_menu.h"

#include "core/async/guard.h"
#include "core/confirm.h"
#include "core/task.h"
#include "data/api/api_errors.h"
#include "features/voice/voice_participants.h"
#include "providers/session_providers.h"
#include "providers/voice_providers.h"

#include <cmath>

namespace velmora {

using namespace Qt::StringLiterals;

QString ParticipantMenuState::selfId() const
{
    return container() ? read(currentUserIdProvider).value_or(QString()) : QString();
}

QVariantMap ParticipantMenuState::menuFor(const QString &userId, const QString &name,
                                          const QString &channelId) const
{
    QVariantMap menu;
    if (!container())
        return menu;
    const bool self = userId == selfId();
    double value = 1.0;
    if (self)
        value = m_micGain.value_or(read(audioSettingsProvider).micGain);
    else
        value = m_volumes.contains(userId) ? m_volumes.value(userId)
                                           : read(audioSettingsProvider).volumeFor(userId);
    menu.insert(u"self"_s, self);
    menu.insert(u"userId"_s, userId);
    menu.insert(u"name"_s, self ? u"You"_s : (name.isEmpty() ? u"Someone"_s : name));
    menu.insert(u"displayName"_s, name.isEmpty() ? u"Someone"_s : name);
    menu.insert(u"channelId"_s, channelId);
    menu.insert(u"value"_s, value);
    menu.insert(u"percent"_s, percentText(value));
    return menu;
}

void ParticipantMenuState::setParticipantVolume(const QString &userId, double volume)
{
    if (!container())
        return;
    m_volumes.insert(userId, volume);
    spawn(read(voiceServiceProvider)->setParticipantVolume(userId, volume));
}

void ParticipantMenuState::setMicGain(double gain)
{
    if (!container())
        return;
    m_micGain = gain;
    const std::shared_ptr<VoiceService> service = read(voiceServiceProvider);
    AudioSettingsNotifier &settings = notifier(audioSettingsProvider);
    // The notifier lives as long as the container; a pointer, not a reference, crosses the awaits.
    spawn([](AudioSettingsNotifier *settings, std::shared_ptr<VoiceService> service,
             double gain) -> QCoro::Task<> {
        co_await settings->update(settings->state().copyWith(std::nullopt, std::nullopt, gain));
        co_await service->applyMicGain(gain);
    }(&settings, service, gain));
}

QString ParticipantMenuState::percentText(double value)
{
    return QString::number(std::lround(value * 100.0)) + u"%"_s;
}

QCoro::Task<> ParticipantMenuState::muteForEveryoneAsync(QString userId, QString name, QString channelId)
{
    if (!container() || channelId.isEmpty())
        co_return;
    const auto guard = guardOf(this);
    const std::shared_ptr<ApiClient> api = read(apiClientProvider);
    try {
        co_await api->muteParticipant(channelId, userId);
    } catch (const ApiException &refusal) {
        if (guard)
            show(muteRefusalText(refusal.statusCode(), name, refusal.message()));
        co_return;
    }
    if (guard)
        show(u"%1 muted for everyone."_s.arg(name));
}

QCoro::Task<> ParticipantMenuState::removeFromCallAsync(QString userId, QString name, QString channelId)
{
    if (!container() || channelId.isEmpty())
        co_return;
    const auto guard = guardOf(this);
    const ConfirmOptions options{.destructive = true};
    const std::optional<bool> sure =
        co_await confirm(this, u"Remove %1 from the call?"_s.arg(name),
                         u"They will be disconnected straight away. Nothing stops them rejoining, and they "
                         u"are not told who removed "
                         "them."_s,
                         u"Remove"_s, options);
    if (!sure.value_or(false) || !guard)
        co_return;
    const std::shared_ptr<ApiClient> api = read(apiClientProvider);
    try {
        co_await api->kickFromVoice(channelId, userId);
    } catch (const ApiException &refusal) {
        if (guard)
            show(kickRefusalText(refusal.statusCode(), name, refusal.message()));
        co_return;
    }
    if (guard)
        show(u"%1 was removed from the call."_s.arg(name));
}

} // namespace velmora
