#pragma once

// The providers of calls: platform capabilities, the server's media policy,
// capture settings, the microphone test, the voice service and what it
// publishes, and the call sounds.

#include "core/provider_container.h"
#include "data/media/audio_settings.h"
#include "data/media/call_sounds.h"
#include "data/media/microphone_test.h"
#include "data/media/voice_service.h"
#include "data/platform/audio_devices.h"
#include "data/platform/capture_sources.h"
#include "data/platform/platform_capabilities.h"
#include "data/platform/wake_lock.h"
#include "domain/media_policy.h"

#include <QSet>

#include <memory>
#include <optional>

namespace velmora {

// Fixed for the process.
extern const Provider<PlatformCapabilities> platformCapabilitiesProvider;
// Fetched on first read and again when the API client is replaced.
extern const FutureProvider<MediaPolicy> mediaPolicyProvider;

extern const Provider<std::shared_ptr<platform::AudioDeviceEnumerator>> audioDevicesProvider;
extern const Provider<std::shared_ptr<platform::WakeLock>> wakeLockProvider;
// The screens and windows a share can show (none where they cannot be listed).
extern const Provider<std::shared_ptr<platform::CaptureSourceEnumerator>> captureSourcesProvider;

extern const Provider<std::shared_ptr<AudioSettingsStore>> audioSettingsStoreProvider;
extern const NotifierProvider<AudioSettingsNotifier> audioSettingsProvider;
extern const Provider<std::shared_ptr<MicrophoneTest>> microphoneTestProvider;

// Where call diagnostics plug into the voice service: the container's network
// collector.
extern const Provider<std::shared_ptr<CallDiagnostics>> callDiagnosticsProvider;

// The one call of the process; rebuilt (the old one disposed) when the API
// client, the capabilities or the logger change.
extern const Provider<std::shared_ptr<VoiceService>> voiceServiceProvider;
// Each starts with the service's current value.
extern const StreamProvider<VoiceState> voiceStateProvider;
extern const StreamProvider<bool> micMutedProvider;
extern const StreamProvider<QSet<QString>> speakingUsersProvider;
extern const StreamProvider<std::optional<ScreenShare>> screenShareProvider;
extern const Provider<QSet<QString>> screenSharingUsersProvider;

extern const Provider<std::shared_ptr<CallSounds>> callSoundsProvider;

// Signing out leaves the call (when there is a voice service at all).
QCoro::Task<> leaveCallOnSignOut(Container *container);

// The local addresses calls gather ICE candidates on: VELMORA_ICE_ADDRESS
// (comma-separated) in a development build, where a loopback media server
// needs it; empty (every interface) otherwise.
QStringList iceAddressesFromEnvironment(bool developmentBuild);

} // namespace velmora
