#pragma once

// The capture and playback elements of this platform: the sound server
// (PulseAudio or PipeWire) and X11 here; WASAPI and Direct3D 11 on Windows.
// Device ids are those of the audio-device enumerator; none is the default.

#include <QString>

#include <optional>

#include <gst/gst.h>

namespace velmora::media {

GstElement *makeMicrophoneSource(const std::optional<QString> &deviceId);
GstElement *makeSpeakerSink(const std::optional<QString> &deviceId);
// What the computer plays, for sharing a screen with its sound.
GstElement *makePlaybackLoopbackSource();
// The device of an element made above; takes effect when it next starts.
void setAudioDevice(GstElement *element, const std::optional<QString> &deviceId);
// Moves a playing speaker sink to another output; false when it cannot be opened.
bool switchSpeakerSink(GstElement *sink, const std::optional<QString> &deviceId);

// The screen ("screen:<index into QGuiApplication::screens()>") or window
// ("window:<native id>") of a capture source id; none is the whole desktop.
// Throws std::runtime_error when there is no such screen.
GstElement *makeScreenSource(const std::optional<QString> &sourceId);

} // namespace velmora::media
