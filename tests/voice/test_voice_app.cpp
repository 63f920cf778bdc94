// Two running applications (their own providers, as the shell uses them)
// join the voice channel through the voice service and hear each other;
// mute, a moderator's mute, a volume kept across a restart, the microphone
// test of the options, leaving and signing out during a call. A call of two
// applications leaves its measurements and events on the server, the
// realtime drop of one of them among its events.

#include "await_task.h"
#include "fake_credential_store.h"
#include "providers/config_providers.h"
#include "providers/diagnostics_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"
#include "providers/theme_providers.h"
#include "providers/voice_providers.h"
#include "room_harness.h"
#include "signed_in.h"
#include "test_registry.h"
#include "voice_fixture.h"

#include "data/platform/memory_preference_store.h"
#include "features/settings/capture_sections.h"
#include "providers/voice_providers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace velmora;
using namespace Qt::StringLiterals;
using velmora::test::await;
using velmora::test::DevServerFixture;
using velmora::test::FakeCredentialStore;
using velmora::test::VoiceFixture;

namespace {

// This shared timeout is used for sign-in, join, sign-out and leave.
constexpr int kWaitMs = 30000;

// One running application: its own provider container, with test stores and a wake lock it can
// inspect, plus a record of every voice state it passes through.
struct App {
    std::shared_ptr<MemoryPreferenceStore> preferences;
    // A memory wake lock, so the tests can ask whether a call holds it.
    std::shared_ptr<platform::MemoryWakeLock> wakeLock = std::make_shared<platform::MemoryWakeLock>();
    std::unique_ptr<Container> container;
    QList<VoiceState> states;
    Subscription stateSubscription;

    // The preference store is passed in and shared, so a later App built on the same store sees
    // what an earlier one saved. The config, credential store, preference store and wake lock are
    // all overridden in the container.
    App(const QUrl &origin, std::shared_ptr<MemoryPreferenceStore> store) : preferences(std::move(store))
    {
        container = std::make_unique<Container>(std::vector<Override>{
            configProvider.overrideWithValue(AppConfig(origin.toString(), true)),
            credentialStoreProvider.overrideWithValue(
                std::shared_ptr<CredentialStore>(std::make_shared<FakeCredentialStore>())),
            preferenceStoreProvider.overrideWithValue(std::shared_ptr<PreferenceStore>(preferences)),
            wakeLockProvider.overrideWithValue(std::shared_ptr<platform::WakeLock>(wakeLock))});
        // The shell's part: events to the voice roster; the service hears them itself.
        stateSubscription = container->listen(voiceStateProvider, [this](const AsyncValue<VoiceState> &s) {
            if (const VoiceState *state = s.valueOrNull())
                states.append(*state);
        });
    }
    // The container is disposed before the App's members go, so no listener or timer outlives the
    // stores it uses.
    ~App() { container->dispose(); }

    VoiceService &voice() { return *container->read(voiceServiceProvider); }
    AudioSettingsNotifier &settings() { return container->notifier(audioSettingsProvider); }
    bool signIn(const DevServerFixture::Account &who)
    {
        return velmora::test::signInAndConnect(*container, who.username, who.password, kWaitMs);
    }
    // True only when the join task has finished and the provider then holds a connected state. A
    // missing value counts as not joined.
    bool join(const QString &channel)
    {
        await(voice().join(channel, u"Lounge"_s, u"1.0.0"_s), kWaitMs);
        const AsyncValue<VoiceState> &state = container->read(voiceStateProvider);
        return state.valueOrNull() && state.valueOrNull()->kind == VoiceState::Kind::connected;
    }
};

} // namespace

class TestVoiceApp : public QObject {
    Q_OBJECT

    VoiceFixture m_fixture;

    // The helper waits for the settings to be restored before copying them, so the new devices are
    // applied on top of the stored state rather than replaced by it later. The output goes to the
    // fixture's silent device.
    static void useMicrophone(App &app, const QString &microphone)
    {
        await(app.settings().restored(), 5000);
        AudioSettings s = app.settings()
                              .state()
                              .copyWithInputDevice(microphone)
                              .copyWithOutputDevice(velmora::test::JanusFixture::silentOutput());
        s = s.copyWith(false, false, 1.0, false);
        await(app.settings().update(s));
    }

private slots:
    void initTestCase()
    {
        if (const QString why = VoiceFixture::unavailableReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY2(m_fixture.start(), qPrintable(m_fixture.errorString()));
    }

    // alice is held in a unique_ptr so she can be destroyed partway through and restarted on the
    // same preference store.
    void twoApplicationsTalk()
    {
        const auto aliceAccount = m_fixture.account(u"alice"_s);
        const auto bobAccount = m_fixture.account(u"bob"_s);
        const QString aliceMic = m_fixture.janus().toneMicrophone(440);
        const QString bobMic = m_fixture.janus().toneMicrophone(660);
        m_fixture.janus().makeDefaultInput(aliceMic);
        auto alicePreferences = std::make_shared<MemoryPreferenceStore>();
        auto alice = std::make_unique<App>(m_fixture.server().origin(), alicePreferences);
        App bob(m_fixture.server().origin(), std::make_shared<MemoryPreferenceStore>());
        QVERIFY(alice->signIn(aliceAccount));
        QVERIFY(bob.signIn(bobAccount));
        // Only alice subscribes to the community's realtime events, and the moderator's mute below
        // is only checked on her.
        alice->container->read(realtimeClientProvider)->subscribe(m_fixture.server().communityId());
        useMicrophone(*alice, aliceMic);
        useMicrophone(bob, bobMic);

        QCOMPARE(*alice->container->read(voiceStateProvider).valueOrNull(), VoiceState::disconnected());
        QVERIFY(alice->join(m_fixture.channel()));
        QVERIFY(bob.join(m_fixture.channel()));
        QVERIFY(alice->wakeLock->isEnabled());
        // states records every valued state, so the first is connecting and the last, after the
        // join, is connected.
        QCOMPARE(alice->states.first(), VoiceState::connecting());
        QCOMPARE(alice->states.last().kind, VoiceState::Kind::connected);

        // Returns bob's or alice's inbound audio level for the given speaker. It returns -1 when
        // there is no room or no microphone track from that identity, which keeps an absent
        // speaker apart from a silent one (0).
        const auto heard = [](App &listener, const QString &from) {
            media::MediaRoom *room = listener.voice().room();
            if (!room)
                return -1.0;
            for (media::RemoteParticipant *p : room->remoteParticipants())
                if (p->identity() == from)
                    for (media::RemoteTrackPublication *pub : p->publications())
                        if (pub->source() == media::TrackSource::microphone && pub->track())
                            return velmora::test::reportOf(velmora::test::statsOf(pub->track()),
                                                           u"inbound-rtp"_s)
                                .value(u"audioLevel"_s)
                                .toDouble();
            return -1.0;
        };
        QVERIFY2(QTest::qWaitFor([&] { return heard(bob, aliceAccount.userId) > 0.05; }, 10000),
                 "bob hears alice");
        QVERIFY2(QTest::qWaitFor([&] { return heard(*alice, bobAccount.userId) > 0.05; }, 10000),
                 "alice hears bob");

        // Mute through the service: the providers follow.
        await(alice->voice().setMuted(true));
        QCOMPARE(*alice->container->read(micMutedProvider).valueOrNull(), true);
        // Muting goes through the service, so the remote side's level falls to near zero within 5
        // s.
        QVERIFY2(QTest::qWaitFor([&] { return heard(bob, aliceAccount.userId) < 0.01; }, 5000),
                 "muted is silent");
        await(alice->voice().setMuted(false));
        QCOMPARE(*alice->container->read(micMutedProvider).valueOrNull(), false);

        // A moderator's mute reaches alice's application over the realtime connection.
        const QString owner = m_fixture.account(u"owner"_s).accessToken;
        // The owner account posts the mute and expects 204 No Content. The effect is then polled
        // on alice's side, because it arrives over her realtime connection.
        QCOMPARE(m_fixture.server()
                     .call("POST",
                           u"/channels/%1/voice/participants/%2/mute"_s.arg(m_fixture.channel(),
                                                                            aliceAccount.userId),
                           {}, owner)
                     .status,
                 204);
        QVERIFY2(QTest::qWaitFor([&] { return alice->voice().isMicMuted(); }, 10000), "muted for everyone");
        // She is unmuted again so the later steps run with a live microphone.
        await(alice->voice().setMuted(false));

        // A volume is kept across a restart.
        await(alice->voice().setParticipantVolume(bobAccount.userId, 0.4));
        QCOMPARE(alice->settings().state().volumeFor(bobAccount.userId), 0.4);

        // The microphone test of the options runs and shows a level.
        {
            // She leaves first, so the options' microphone test does not run during the call.
            // Leaving also releases the wake lock.
            await(alice->voice().leave());
            QVERIFY(!alice->wakeLock->isEnabled());
            // The section loads asynchronously, and its texts are only compared after loading
            // ends.
            AudioSectionState section(*alice->container);
            QVERIFY(QTest::qWaitFor([&] { return !section.loading(); }, 10000));
            QCOMPARE(section.gainText(), u"100%"_s);
            QCOMPARE(section.testButtonText(), u"Test microphone"_s);
            QElapsedTimer started;
            started.start();
            // The first toggle starts the test. On failure, the section's error text is shown.
            await(section.toggleTest(), 15000);
            QVERIFY2(section.testRunning(), qPrintable(section.testError().value_or(QString())));
            QCOMPARE(section.testButtonText(), u"Stop test"_s);
            QVERIFY2(QTest::qWaitFor([&] { return section.meterLevel() > 0.05; }, 5000), "the meter moves");
            QCOMPARE(section.meterText(), u"Speak — you should hear yourself and the bar should move. Use "
                                          u"headphones; on speakers this will echo."_s);
            // The second toggle stops it.
            await(section.toggleTest());
            QVERIFY(!section.testRunning());
        }

        // Destroying alice disposes her container. The restarted App then reads the 0.4 volume
        // back from the same store.
        alice.reset();
        App restarted(m_fixture.server().origin(), alicePreferences);
        await(restarted.settings().restored(), 5000);
        QCOMPARE(restarted.settings().state().volumeFor(bobAccount.userId), 0.4);

        // Signing out during a call leaves it.
        QVERIFY(QTest::qWaitFor([&] { return heard(bob, aliceAccount.userId) < 0; }, 10000));
        await(bob.container->notifier(currentUserProvider).signOut(), kWaitMs);
        QVERIFY2(QTest::qWaitFor([&] { return bob.voice().state() == VoiceState::disconnected(); }, 10000),
                 "signing out ends the call");
        QVERIFY(!bob.wakeLock->isEnabled());
        // After bob signs out, nobody is left seated on the server.
        QVERIFY(QTest::qWaitFor([&] { return m_fixture.seated().isEmpty(); }, 10000));
    }

    // Each application's collector on its production timers: samples every
    // 10 seconds, uploads every 30, the end of the call with its verdict.
    void aCallLeavesItsMeasurementsOnTheServer()
    {
        const auto aliceAccount = m_fixture.account(u"alice"_s);
        const auto bobAccount = m_fixture.account(u"bob"_s);
        const QString aliceMic = m_fixture.janus().toneMicrophone(440);
        const QString bobMic = m_fixture.janus().toneMicrophone(660);
        App alice(m_fixture.server().origin(), std::make_shared<MemoryPreferenceStore>());
        App bob(m_fixture.server().origin(), std::make_shared<MemoryPreferenceStore>());
        QVERIFY(alice.signIn(aliceAccount));
        QVERIFY(bob.signIn(bobAccount));
        useMicrophone(alice, aliceMic);
        useMicrophone(bob, bobMic);
        QVERIFY(alice.join(m_fixture.channel()));
        QVERIFY(bob.join(m_fixture.channel()));
        // An app without a call id gives an empty string, which fails the check below.
        const auto callIdOf = [](App &app) {
            return app.container->read(networkCollectorProvider)->callId().value_or(QString());
        };
        const QString aliceCall = callIdOf(alice);
        const QString bobCall = callIdOf(bob);
        // Each app must have its own non-empty call id.
        QVERIFY(!aliceCall.isEmpty() && !bobCall.isEmpty() && aliceCall != bobCall);
        // Fetches a call's stored diagnostics with the token of the account that made it.
        const auto stored = [&](const QString &callId, const DevServerFixture::Account &who) {
            return m_fixture.server()
                .call("GET", u"/diagnostics/calls/%1"_s.arg(callId), {}, who.accessToken)
                .json();
        };

        // Sampling runs for 15 s before the fault, so samples exist on both sides of the drop.
        QTest::qWait(15000);
        // The server drops alice's realtime socket without a word; her application reconnects.
        auto realtime = alice.container->read(realtimeClientProvider);
        QCOMPARE(m_fixture.server()
                     .call("POST", u"/test/faults/drop-sockets"_s, {}, aliceAccount.accessToken)
                     .status,
                 204);
        QVERIFY(
            QTest::qWaitFor([&] { return realtime->state() != RealtimeConnectionState::connected; }, 10000));
        QVERIFY(
            QTest::qWaitFor([&] { return realtime->state() == RealtimeConnectionState::connected; }, 15000));
        // With these 20 s, at least 35 s have passed since the join, past the first 30-second
        // upload.
        QTest::qWait(20000);

        // The 30-second upload has brought the first measurements while the call runs.
        QVERIFY(stored(bobCall, bobAccount).value(u"samples"_s).toArray().size() >= 2);
        const std::optional<CallVerdict> aliceVerdict = await(alice.voice().leave(), kWaitMs);
        const std::optional<CallVerdict> bobVerdict = await(bob.voice().leave(), kWaitMs);

        // Only alice's entry is marked dropped. The references point at locals that outlive the
        // loop.
        const struct {
            QString callId;
            const DevServerFixture::Account &who;
            const std::optional<CallVerdict> &verdict;
            bool dropped;
        } calls[] = {{aliceCall, aliceAccount, aliceVerdict, true}, {bobCall, bobAccount, bobVerdict, false}};
        for (const auto &c : calls) {
            const QJsonObject call = stored(c.callId, c.who);
            const QJsonArray samples = call.value(u"samples"_s).toArray();
            int measured = 0;
            // Each sample adds 1 when it has sent packets and a numeric rtt_ms, since the bool
            // converts to 0 or 1.
            for (const QJsonValueConstRef s : samples)
                measured += s[u"packets_sent"_s].toInteger() > 0 && s[u"rtt_ms"_s].isDouble();
            // Three measured samples fit in the 35 s or more at 10-second intervals.
            QVERIFY2(measured >= 3, qPrintable(QJsonDocument(samples).toJson()));
            QStringList kinds;
            for (const QJsonValueConstRef e : call.value(u"events"_s).toArray())
                kinds << e[u"kind"_s].toString();
            QVERIFY2(!kinds.isEmpty() && kinds.first() == u"call_start"_s && kinds.last() == u"call_end"_s,
                     qPrintable(kinds.join(u' ')));
            QVERIFY2(!kinds.contains(u"ice_failed"_s) && !kinds.contains(u"counter_reset"_s),
                     qPrintable(kinds.join(u' ')));
            // alice has exactly one disconnect and one reconnect, in that order. bob has neither.
            QCOMPARE(kinds.count(u"ws_disconnected"_s), c.dropped ? 1 : 0);
            QCOMPARE(kinds.count(u"ws_reconnected"_s), c.dropped ? 1 : 0);
            if (c.dropped)
                QVERIFY(kinds.indexOf(u"ws_disconnected"_s) < kinds.indexOf(u"ws_reconnected"_s));
            const QJsonObject session = call.value(u"session"_s).toObject();
            QCOMPARE(session.value(u"channel_id"_s).toString(), m_fixture.channel());
            QVERIFY(session.value(u"ended_at"_s).isString());
            // The server's verdict came back, and it is not one the panel would show.
            QVERIFY(c.verdict);
            // The verdict must exist, and isPoor must be false. Its summary is printed on failure.
            QVERIFY2(!c.verdict->isPoor(), qPrintable(c.verdict->summary()));
        }
        // Outside a call the collector keeps no timers and reads nothing.
        QVERIFY(!alice.container->read(networkCollectorProvider)->isSampling());
    }
};

VELMORA_TEST(TestVoiceApp)

#include "test_voice_app.moc"
