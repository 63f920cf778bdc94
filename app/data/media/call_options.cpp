/*
 * Builds the media engine's call options from the user's AudioSettings and the server's
 * MediaPolicy. Each number from the server or the user is clamped to this namespace's min and max
 * constants before use. The user's processing and frame-rate choices win over the policy, but the
 * frame rate stays within the policy's limit.
 */
#include "data/media/call_options.h"

#include <algorithm>

namespace velmora::callOptions {

namespace {

int clamped(qint64 value, qint64 low, qint64 high)
{
    return int(std::clamp(value, low, high));
}

} // namespace

// The policy's maximum, clamped into range, is both the default and the ceiling: with a ceiling of
// 30, a user choice of 60 gives 30, and no choice also gives 30.
int screenShareFps(const AudioSettings &settings, const MediaPolicy &policy)
{
    const qint64 ceiling = std::clamp<qint64>(policy.screenShare().maxFps(), minFps, maxFps);
    if (!settings.screenShareFps)
        return int(ceiling);
    return clamped(std::min<qint64>(*settings.screenShareFps, ceiling), minFps, maxFps);
}

media::AudioCaptureOptions capture(const AudioSettings &settings, const std::optional<MediaPolicy> &policy,
                                   std::optional<QString> deviceId)
{
    media::AudioCaptureOptions options;
    options.deviceId = std::move(deviceId);
    // Each processing switch takes the user's override first, then the policy's value, and is on
    // when neither exists.
    const auto pick = [&](const std::optional<bool> &own, bool (AudioPolicy::*server)() const) {
        if (own)
            return *own;
        if (policy)
            return (policy->audio().*server)();
        return true;
    };
    options.echoCancellation = pick(settings.echoCancellation, &AudioPolicy::echoCancellation);
    options.noiseSuppression = pick(settings.noiseSuppression, &AudioPolicy::noiseSuppression);
    options.autoGainControl = pick(settings.autoGainControl, &AudioPolicy::autoGainControl);
    return options;
}

int shareStartFrameRate(const std::optional<ScreenShareMode> &mode, const std::optional<MediaPolicy> &policy)
{
    // A chosen share mode's rate beats the policy's rate; with neither, the rate is 30.
    qint64 fps = 30;
    if (mode)
        fps = mode->maxFps();
    else if (policy)
        fps = policy->screenShare().maxFps();
    return clamped(fps, minFps, maxFps);
}

media::RoomOptions room(const AudioSettings &settings, const MediaPolicy &policy, std::optional<QString> deviceId,
                        const QByteArray &e2eeKey, const QStringList &iceAddresses)
{
    media::RoomOptions options;
    // A policy is always given here, so the server's values apply wherever the user has no
    // override.
    options.audioCapture = capture(settings, policy, std::move(deviceId));
    // Kilobits are clamped before they are multiplied: the product always fits.
    options.audioPublish.maxBitrate = clamped(policy.audio().bitrateKbps(), minAudioKbps, maxAudioKbps) * 1000;
    options.audioPublish.dtx = policy.audio().dtx();
    options.audioPublish.red = policy.audio().redundancy();

    const ScreenSharePolicy &share = policy.screenShare();
    const int fps = screenShareFps(settings, policy);
    const int videoBitrate = clamped(share.maxBitrateKbps(), minVideoKbps, maxVideoKbps) * 1000;
    options.screenShareCapture.maxWidth = clamped(share.maxWidth(), minWidth, maxWidth);
    options.screenShareCapture.maxHeight = clamped(share.maxHeight(), minHeight, maxHeight);
    options.screenShareCapture.maxFrameRate = fps;
    options.screenShareCapture.maxEncodingFrameRate = fps;
    options.screenShareCapture.maxBitrate = videoBitrate;
    // Screen sound is never captured.
    options.screenShareCapture.captureSound = false;
    // The engine encodes VP8 and VP9; anything else gets the backup codec.
    const QString codec = share.codec().toLower();
    // The codec name is compared lower-cased, so "VP9" is accepted and sent as "vp9".
    options.videoPublish.codec = codec == QLatin1String("vp9") ? codec : QStringLiteral("vp8");
    options.videoPublish.simulcast = share.simulcast();

    options.e2eeSharedKey = e2eeKey;
    options.outputDeviceId = settings.outputDeviceId;
    options.iceAddresses = iceAddresses;
    return options;
}

} // namespace velmora::callOptions
