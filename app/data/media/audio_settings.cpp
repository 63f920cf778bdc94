/*
 * Holds the user's call audio preferences as a value type with copy-style setters, stores them
 * under fixed keys in the preference store, and keeps the current value in a notifier. The
 * notifier starts from the defaults and loads the stored value on construction. update sets the
 * state at once and then writes the whole value back. Reads and writes catch every exception and
 * log it, so callers never see a throw from the store.
 */
#include "data/media/audio_settings.h"

#include "core/task.h"
#include "data/platform/preference_store.h"

#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Reads a JSON object that maps user id to volume. Missing, empty or malformed text gives an empty
// map, and each entry that is not a finite number is skipped, so {"a":0.5,"b":"x"} keeps only a.
QHash<QString, double> decodeVolumes(const std::optional<QString> &text)
{
    QHash<QString, double> volumes;
    if (!text || text->isEmpty())
        return volumes;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    if (!document.isObject())
        return volumes;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isDouble() && std::isfinite(it.value().toDouble()))
            volumes.insert(it.key(), it.value().toDouble());
    }
    return volumes;
}

// Writes compact JSON in the same shape that decodeVolumes reads.
QString encodeVolumes(const QHash<QString, double> &volumes)
{
    QJsonObject object;
    for (auto it = volumes.begin(); it != volumes.end(); ++it)
        object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

AudioSettings AudioSettings::copyWith(std::optional<bool> autoGainControl_, std::optional<bool> echoCancellation_,
                                      std::optional<double> micGain_, std::optional<bool> noiseSuppression_,
                                      std::optional<QHash<QString, double>> participantVolumes_) const
{
    AudioSettings next = *this;
    if (autoGainControl_)
        next.autoGainControl = autoGainControl_;
    if (echoCancellation_)
        next.echoCancellation = echoCancellation_;
    if (micGain_)
        next.micGain = *micGain_;
    if (noiseSuppression_)
        next.noiseSuppression = noiseSuppression_;
    if (participantVolumes_)
        next.participantVolumes = *participantVolumes_;
    return next;
}

// Unlike copyWith, these setters replace the field outright, so passing none resets it to the
// system default.
AudioSettings AudioSettings::copyWithInputDevice(std::optional<QString> id) const
{
    AudioSettings next = *this;
    next.inputDeviceId = std::move(id);
    return next;
}

AudioSettings AudioSettings::copyWithOutputDevice(std::optional<QString> id) const
{
    AudioSettings next = *this;
    next.outputDeviceId = std::move(id);
    return next;
}

AudioSettings AudioSettings::copyWithScreenShareFps(std::optional<int> fps) const
{
    AudioSettings next = *this;
    next.screenShareFps = fps;
    return next;
}

double AudioSettings::volumeFor(const QString &userId) const
{
    return participantVolumes.value(userId, 1.0);
}

AudioSettings AudioSettings::withVolume(const QString &userId, double volume) const
{
    AudioSettings next = *this;
    // Keeping 1.0 out of the map keeps the stored JSON small and lets settings that differ only by
    // a default volume compare equal.
    if (std::abs(volume - 1.0) < 0.001)
        next.participantVolumes.remove(userId);
    else
        next.participantVolumes.insert(userId, volume);
    return next;
}

AudioSettingsStore::AudioSettingsStore(std::shared_ptr<PreferenceStore> preferences, Logger logger)
    : m_preferences(std::move(preferences)), m_logger(std::move(logger))
{
}

QCoro::Task<AudioSettings> AudioSettingsStore::read()
{
    try {
        AudioSettings s;
        // An empty stored id means the same as none, which is the system default device.
        const auto device = [this](const char *name) -> std::optional<QString> {
            std::optional<QString> id = m_preferences->getString(key(name));
            if (id && id->isEmpty())
                return std::nullopt;
            return id;
        };
        s.inputDeviceId = device(inputDeviceKey);
        s.outputDeviceId = device(outputDeviceKey);
        s.echoCancellation = m_preferences->getBool(key(echoCancellationKey));
        s.noiseSuppression = m_preferences->getBool(key(noiseSuppressionKey));
        s.autoGainControl = m_preferences->getBool(key(autoGainControlKey));
        // A missing or non-finite gain falls back to defaultMicGain.
        s.micGain = m_preferences->getDouble(key(micGainKey)).value_or(AudioSettings::defaultMicGain);
        if (!std::isfinite(s.micGain))
            s.micGain = AudioSettings::defaultMicGain;
        if (const std::optional<qint64> fps = m_preferences->getInt(key(screenShareFpsKey)))
            s.screenShareFps = int(std::clamp<qint64>(*fps, 1, 1000));
        s.participantVolumes = decodeVolumes(m_preferences->getString(key(participantVolumesKey)));
        co_return s;
    } catch (...) {
        // Any failure abandons the partly built value, and the defaults below are returned
        // instead.
        m_logger.warning(u"could not read audio settings"_s, std::current_exception());
    }
    co_return AudioSettings();
}

QCoro::Task<> AudioSettingsStore::write(AudioSettings s)
{
    try {
        // Empty text and none both remove the key, which matches read treating an empty id as
        // none.
        const auto text = [this](const char *name, const std::optional<QString> &value) {
            if (value && !value->isEmpty())
                m_preferences->setString(key(name), *value);
            else
                m_preferences->remove(key(name));
        };
        const auto flag = [this](const char *name, std::optional<bool> value) {
            if (value)
                m_preferences->setBool(key(name), *value);
            else
                m_preferences->remove(key(name));
        };
        text(inputDeviceKey, s.inputDeviceId);
        text(outputDeviceKey, s.outputDeviceId);
        flag(echoCancellationKey, s.echoCancellation);
        flag(noiseSuppressionKey, s.noiseSuppression);
        flag(autoGainControlKey, s.autoGainControl);
        // Gain is always written, even at its default, because it has no none state.
        m_preferences->setDouble(key(micGainKey), s.micGain);
        if (s.screenShareFps)
            m_preferences->setInt(key(screenShareFpsKey), *s.screenShareFps);
        else
            m_preferences->remove(key(screenShareFpsKey));
        if (s.participantVolumes.isEmpty())
            m_preferences->remove(key(participantVolumesKey));
        else
            m_preferences->setString(key(participantVolumesKey), encodeVolumes(s.participantVolumes));
    } catch (...) {
        // A throw stops the write at the failing key; keys written before it keep their new
        // values.
        m_logger.warning(u"could not save audio settings"_s, std::current_exception());
    }
    co_return;
}

AudioSettingsNotifier::AudioSettingsNotifier(std::shared_ptr<AudioSettingsStore> store)
    : StateNotifier<AudioSettings>(AudioSettings()), m_store(std::move(store))
{
    // _load gets a weak copy of m_alive so that, after its await, it can tell whether the notifier
    // still exists.
    spawn(_load(m_alive));
}

QCoro::Task<> AudioSettingsNotifier::_load(std::weak_ptr<int> alive)
{
    // The store is copied into a local shared_ptr so that it outlives the await even if the
    // notifier does not.
    const std::shared_ptr<AudioSettingsStore> store = m_store;
    AudioSettings stored = co_await store->read();
    // This check comes before any member is touched, since the notifier may be gone by the time
    // read completes.
    if (alive.expired() || !mounted())
        co_return;
    m_restored = true;
    // This replaces any state that update set in the meantime.
    setState(std::move(stored));
}

QCoro::Task<> AudioSettingsNotifier::restored()
{
    const std::weak_ptr<int> alive = m_alive;
    // Polls every 5 ms and also ends, still unrestored, if the notifier is destroyed.
    while (!alive.expired() && !m_restored)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}

QCoro::Task<> AudioSettingsNotifier::update(AudioSettings settings)
{
    // The state is set first so listeners see the change at once; the write that follows logs
    // failures instead of throwing.
    setState(settings);
    const std::shared_ptr<AudioSettingsStore> store = m_store;
    co_await store->write(std::move(settings));
}

QCoro::Task<> AudioSettingsNotifier::clearProcessingOverrides()
{
    // Starting from a default AudioSettings and carrying over only the devices resets the
    // processing flags, gain, volumes and frame rate.
    AudioSettings next;
    next.inputDeviceId = state().inputDeviceId;
    next.outputDeviceId = state().outputDeviceId;
    co_return co_await update(std::move(next));
}

} // namespace velmora
