#pragma once

// What a call asks of the media room, worked out from the user's capture
// settings and the server's media policy. Every number of the policy is kept
// within what an encoder can be asked for before it reaches the engine, so a
// server's typo (or an overflowing value) never becomes a broken call.

#include "data/media/audio_settings.h"
#include "data/media/room/media_room.h"
#include "domain/media_policy.h"

#include <optional>

namespace velmora::callOptions {

// Limits of what reaches the engine.
inline constexpr qint64 minAudioKbps = 6, maxAudioKbps = 510;
inline constexpr qint64 minVideoKbps = 100, maxVideoKbps = 50000;
inline constexpr qint64 minFps = 1, maxFps = 60;
inline constexpr qint64 minWidth = 16, maxWidth = 7680;
inline constexpr qint64 minHeight = 16, maxHeight = 4320;

// The share's frame rate: the saved one held under the policy's ceiling, or the ceiling.
int screenShareFps(const AudioSettings &settings, const MediaPolicy &policy);

// The frame rate a share starts at: the chosen mode's ceiling, else the
// policy's, else 30 (no policy is held); always within what can be encoded.
int shareStartFrameRate(const std::optional<ScreenShareMode> &mode, const std::optional<MediaPolicy> &policy);

// Microphone capture: the device, and each processing switch from the user's
// override, else the policy (when one is held), else on.
media::AudioCaptureOptions capture(const AudioSettings &settings, const std::optional<MediaPolicy> &policy,
                                   std::optional<QString> deviceId);

// The whole room options of a join (the end-to-end key, ICE addresses and
// output included).
media::RoomOptions room(const AudioSettings &settings, const MediaPolicy &policy, std::optional<QString> deviceId,
                        const QByteArray &e2eeKey, const QStringList &iceAddresses);

} // namespace velmora::callOptions
