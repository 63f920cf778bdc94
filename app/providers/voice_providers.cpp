#include "providers/voice_providers.h"

#include "core/task.h"
#include "providers/config_providers.h"
#include "providers/diagnostics_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"
#include "providers/theme_providers.h"

#ifdef Q_OS_WIN
#include "data/platform/core_audio_devices.h"
#include "data/platform/windows_capture_sources.h"
#else
#include "data/platform/pulse_audio_devices.h"
#include "data/platform/x11_capture_sources.h"
#endif

namespace velmora {

using namespace Qt::StringLiterals;

QStringList iceAddressesFromEnvironment(bool developmentBuild)
{
    if (!developmentBuild)
        return {};
    QStringList addresses;
    for (const QString &address : qEnvironmentVariable("VELMORA_ICE_ADDRESS").split(u',', Qt::SkipEmptyParts))
        addresses.append(address.trimmed());
    return addresses;
}

const Provider<PlatformCapabilities> platformCapabilitiesProvider(u"platformCapabilitiesProvider"_s,
                                                                  [](Ref &) {
                                                                      return PlatformCapabilities::current();
                                                                  });

const FutureProvider<MediaPolicy> mediaPolicyProvider(u"mediaPolicyProvider"_s, [](Ref &ref) {
    return ref.watch(apiClientProvider)->getMediaPolicy();
});

const Provider<std::shared_ptr<platform::AudioDeviceEnumerator>>
    audioDevicesProvider(u"audioDevicesProvider"_s,
                         [](Ref &) -> std::shared_ptr<platform::AudioDeviceEnumerator> {
#ifdef Q_OS_WIN
                             return std::make_shared<platform::CoreAudioDeviceEnumerator>();
#else
        return std::make_shared<platform::PulseAudioDeviceEnumerator>();
#endif
                         });

const Provider<std::shared_ptr<platform::WakeLock>> wakeLockProvider(u"wakeLockProvider"_s, [](Ref &) {
    return platform::WakeLock::create();
});

const Provider<std::shared_ptr<platform::CaptureSourceEnumerator>>
    captureSourcesProvider(u"captureSourcesProvider"_s,
                           [](Ref &ref) -> std::shared_ptr<platform::CaptureSourceEnumerator> {
#ifdef Q_OS_WIN
                               Q_UNUSED(ref)
                               return std::make_shared<platform::WindowsCaptureSourceEnumerator>();
#else
        // Screens and windows are listed through X11 only.
        if (ref.watch(platformCapabilitiesProvider).displayServer != DisplayServer::x11)
            return nullptr;
        return std::make_shared<platform::X11CaptureSourceEnumerator>();
#endif
                           });

const Provider<std::shared_ptr<AudioSettingsStore>>
    audioSettingsStoreProvider(u"audioSettingsStoreProvider"_s, [](Ref &ref) {
        return std::make_shared<AudioSettingsStore>(ref.watch(preferenceStoreProvider),
                                                    ref.watch(loggerProvider));
    });

const NotifierProvider<AudioSettingsNotifier> audioSettingsProvider(u"audioSettingsProvider"_s, [](Ref &ref) {
    return std::make_unique<AudioSettingsNotifier>(ref.watch(audioSettingsStoreProvider));
});

const Provider<std::shared_ptr<MicrophoneTest>>
    microphoneTestProvider(u"microphoneTestProvider"_s, [](Ref &ref) {
        QStringList ice = iceAddressesFromEnvironment(ref.watch(configProvider).dev());
        if (ice.isEmpty())
            ice = QStringList{u"127.0.0.1"_s};
        auto test = std::make_shared<MicrophoneTest>(ref.watch(loggerProvider), ice);
        ref.onDispose([test] { test->dispose(); });
        return test;
    });

namespace {

// The container's network collector, as the voice service hands it its calls.
class CollectorDiagnostics : public CallDiagnostics {
public:
    explicit CollectorDiagnostics(std::shared_ptr<NetworkCollector> collector)
        : m_collector(std::move(collector))
    {
    }

    QCoro::Task<> start(QString channelId, QString platformTag, QString clientVersion,
                        media::MediaRoom *room) override
    {
        const std::shared_ptr<NetworkCollector> collector = m_collector;
        co_await collector->start(std::move(channelId), std::move(platformTag), std::move(clientVersion),
                                  room);
    }
    QCoro::Task<> stopSampling() override
    {
        const std::shared_ptr<NetworkCollector> collector = m_collector;
        co_await collector->stopSampling();
    }
    QCoro::Task<std::optional<CallVerdict>> stop() override
    {
        const std::shared_ptr<NetworkCollector> collector = m_collector;
        std::optional<CallVerdict> verdict = co_await collector->finishCall();
        co_return verdict;
    }
    // The collector belongs to the container, which disposes it.
    void dispose() override {}
    void recordDeviceError(const QString &operation, const QString &error) override
    {
        m_collector->recordEvent(NetworkEventKind::deviceError, EventSeverity::error,
                                 QJsonObject{{u"operation"_s, operation}, {u"error"_s, error}});
    }

private:
    std::shared_ptr<NetworkCollector> m_collector;
};

} // namespace

const Provider<std::shared_ptr<CallDiagnostics>>
    callDiagnosticsProvider(u"callDiagnosticsProvider"_s, [](Ref &ref) -> std::shared_ptr<CallDiagnostics> {
        return std::make_shared<CollectorDiagnostics>(ref.watch(networkCollectorProvider));
    });

const Provider<std::shared_ptr<VoiceService>> voiceServiceProvider(u"voiceServiceProvider"_s, [](Ref &ref) {
    Container &container = ref.container();
    VoiceService::Dependencies deps;
    deps.api = ref.watch(apiClientProvider);
    deps.capabilities = ref.watch(platformCapabilitiesProvider);
    deps.logger = ref.watch(loggerProvider);
    deps.settingsReader = [&container] { return container.read(audioSettingsProvider); };
    deps.volumeWriter = [&container](QString userId, double volume) -> QCoro::Task<> {
        auto &settings = container.notifier(audioSettingsProvider);
        return settings.update(settings.state().withVolume(userId, volume));
    };
    deps.devices = ref.read(audioDevicesProvider);
    deps.wakeLock = ref.read(wakeLockProvider);
    deps.diagnostics = ref.read(callDiagnosticsProvider);
    deps.captureSources = ref.read(captureSourcesProvider);
    deps.iceAddresses = iceAddressesFromEnvironment(ref.read(configProvider).dev());
    auto service = std::make_shared<VoiceService>(std::move(deps));
    // A moderator's mute reaches the call through the chat server's events.
    auto events = std::make_shared<Subscription>(
        ref.read(realtimeClientProvider)
            ->listenEvents([weak = std::weak_ptr<VoiceService>(service)](const RealtimeEvent &event) {
                if (auto s = weak.lock())
                    s->handleRealtimeEvent(event);
            }));
    ref.onDispose([service, events] {
        events->cancel();
        // The service goes once its call has ended.
        spawn([](std::shared_ptr<VoiceService> s) -> QCoro::Task<> { co_await s->dispose(); }(service));
    });
    return service;
});

namespace {

// A stream of one of the service's values: the current one, then every change.
template <class T, class Signal, class Current>
void followService(Ref &ref, const StreamSink<T> &sink, Signal signal, Current current)
{
    std::shared_ptr<VoiceService> service = ref.watch(voiceServiceProvider);
    sink.add(current(*service));
    auto *context = new QObject;
    QObject::connect(service.get(), signal, context, [sink](const auto &value) { sink.add(T(value)); });
    ref.onDispose([context] { delete context; });
}

} // namespace

const StreamProvider<VoiceState>
    voiceStateProvider(u"voiceStateProvider"_s, [](Ref &ref, const StreamSink<VoiceState> &sink) {
        followService(ref, sink, &VoiceService::stateChanged, [](VoiceService &s) { return s.state(); });
    });

const StreamProvider<bool> micMutedProvider(u"micMutedProvider"_s, [](Ref &ref,
                                                                      const StreamSink<bool> &sink) {
    followService(ref, sink, &VoiceService::micMuteChanged, [](VoiceService &s) { return s.isMicMuted(); });
});

const StreamProvider<QSet<QString>>
    speakingUsersProvider(u"speakingUsersProvider"_s, [](Ref &ref, const StreamSink<QSet<QString>> &sink) {
        followService(ref, sink, &VoiceService::speakingChanged,
                      [](VoiceService &s) { return s.speaking(); });
    });

const StreamProvider<std::optional<ScreenShare>>
    screenShareProvider(u"screenShareProvider"_s,
                        [](Ref &ref, const StreamSink<std::optional<ScreenShare>> &sink) {
                            followService(ref, sink, &VoiceService::screenShareChanged,
                                          [](VoiceService &s) { return s.activeScreenShare(); });
                        });

const Provider<QSet<QString>> screenSharingUsersProvider(u"screenSharingUsersProvider"_s, [](Ref &ref) {
    ref.watch(screenShareProvider);
    return ref.watch(voiceServiceProvider)->sharingUserIds();
});

const Provider<std::shared_ptr<CallSounds>> callSoundsProvider(u"callSoundsProvider"_s, [](Ref &ref) {
    Container &container = ref.container();
    auto sounds = std::make_shared<CallSounds>(ref.watch(loggerProvider), [&container] {
        return container.read(audioSettingsProvider).outputDeviceId;
    });
    ref.onDispose([sounds] { sounds->dispose(); });
    return sounds;
});

QCoro::Task<> leaveCallOnSignOut(Container *container)
{
    if (!container->exists(voiceServiceProvider))
        co_return;
    const std::shared_ptr<VoiceService> service = container->read(voiceServiceProvider);
    co_await service->leave();
}

} // namespace velmora
