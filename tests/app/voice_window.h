#pragma once

// The signed-in window of a voice test: the seeded owner, a microphone the
// test chooses, nothing played aloud, a wake lock kept in memory, the
// window's focus as the test sets it.

#include "await_task.h"
#include "data/platform/memory_preference_store.h"
#include "data/platform/window_focus.h"
#include "fake_credential_store.h"
#include "providers/list_providers.h"
#include "providers/notification_providers.h"
#include "providers/session_providers.h"
#include "providers/theme_providers.h"
#include "providers/voice_providers.h"
#include "ui_support.h"
#include "voice_fixture.h"

#include <QTest>

#include <memory>

namespace velmora::test {

inline std::unique_ptr<MountedApp> mountVoiceWindow(VoiceFixture &fixture)
{
    return std::make_unique<MountedApp>(
        AppConfig(fixture.server().origin().toString(), true),
        std::vector<Override>{
            credentialStoreProvider.overrideWithValue(
                std::static_pointer_cast<CredentialStore>(std::make_shared<FakeCredentialStore>())),
            preferenceStoreProvider.overrideWithValue(
                std::shared_ptr<PreferenceStore>(std::make_shared<MemoryPreferenceStore>())),
            wakeLockProvider.overrideWithValue(
                std::shared_ptr<platform::WakeLock>(std::make_shared<platform::MemoryWakeLock>())),
            systemAppearanceProvider.overrideWithValue(
                std::shared_ptr<SystemAppearance>(std::make_shared<FixedAppearance>(false))),
            // The display's keyboard focus is shared with whatever else runs
            // on it; the window counts as focused unless the test says not.
            windowFocusProvider.overrideWith([](Ref &) {
                auto focus = std::make_unique<WindowFocus>();
                focus->dispose();
                return focus;
            })});
}

// Sets `microphone` as the input (processing off: a pure tone is what it
// removes first), a silent output, and signs the owner in. False when the
// stored session never finished restoring.
inline bool signInWithMicrophone(MountedApp &app, VoiceFixture &fixture, const QString &microphone)
{
    auto &session = app.container().notifier(currentUserProvider);
    if (!QTest::qWaitFor([&] { return !session.state().isLoading(); }, 15000))
        return false;
    auto &settings = app.container().notifier(audioSettingsProvider);
    await(settings.restored(), 5000);
    await(settings.update(settings.state()
                              .copyWithInputDevice(microphone)
                              .copyWithOutputDevice(JanusFixture::silentOutput())
                              .copyWith(false, false, 1.0, false)));
    await(session.signIn(fixture.server().ownerUsername(), fixture.server().ownerPassword()));
    return true;
}

// Joins the voice channel as a user does: once the shell has opened #general
// by itself, picks the voice channel in the sidebar and presses "Join voice"
// in its panel. Empty when the call's controls show; else the step that failed.
inline QString joinVoiceFromWindow(MountedApp &app, VoiceFixture &fixture)
{
    const QString channel = fixture.channel();
    if (!waitForItem(app, QStringLiteral("channelTile_") + channel, 20000))
        return QStringLiteral("the voice channel is not in the sidebar");
    const std::optional<QString> general(fixture.server().generalChannelId());
    if (!QTest::qWaitFor([&] { return app.container().read(selectedChannelProvider) == general; }, 10000))
        return QStringLiteral("the shell did not open #general");
    click(&app.view(), app.find(QStringLiteral("channelTile_") + channel));
    if (!waitForItem(app, QStringLiteral("voicePanel"), 10000))
        return QStringLiteral("the voice panel did not open");
    QQuickItem *join = waitForItem(app, QStringLiteral("joinVoiceButton"), 10000);
    if (!join)
        return QStringLiteral("no \"Join voice\" button");
    click(&app.view(), join);
    if (!waitForItem(app, QStringLiteral("callControls"), 30000))
        return QStringLiteral("the call's controls never showed");
    return {};
}

} // namespace velmora::test
