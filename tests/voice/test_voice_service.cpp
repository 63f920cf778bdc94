// The voice service against the dev server and Janus: joining, hearing,
// mute, deafen, volumes, leaving (also while the chat server stalls),
// overlapping joins, a seat taken over by another device, the microphone
// fallback, the speakers and the end of a call from the far side.

#include "await_task.h"
#include "log_capture.h"
#include "room_harness.h"
#include "test_registry.h"
#include "voice_fixture.h"

#include "core/task.h"
#include "data/media/room/microphone_loopback.h"

#include <QtTest>

#include <csignal>

using namespace velmora;
using namespace velmora::media;
using namespace Qt::StringLiterals;
using velmora::test::await;
using velmora::test::LogCapture;
using velmora::test::VoiceClient;
using velmora::test::VoiceFixture;

// Registered so MicFallbackOutcome can serve as a QTest data column in microphoneFallback_data and
// be read back with QFETCH.
Q_DECLARE_METATYPE(velmora::MicFallbackOutcome)

namespace {

// Upper bound in milliseconds for a join to finish; overlappingJoinsLeaveOneRoom also uses it as
// the wait for both overlapping tasks.
constexpr int kJoinMs = 30000;

// An enumerator with a fixed answer, for what the sound server cannot be made to say.
class FixedDevices : public platform::AudioDeviceEnumerator {
public:
    // A list of devices, even an empty one, is an answer; std::nullopt makes every listing fail
    // instead.
    explicit FixedDevices(std::optional<QList<platform::AudioDevice>> inputs) : m_inputs(std::move(inputs)) {}
    QCoro::Task<QList<platform::AudioDevice>> listInputs() override
    {
        // With no list the coroutine throws, which is how microphoneFallback gets a failed listing
        // (devices == 2).
        if (!m_inputs)
            throw std::runtime_error("Connection refused");
        co_return *m_inputs;
    }
    // Outputs always answer with an empty list.
    QCoro::Task<QList<platform::AudioDevice>> listOutputs() override { co_return {}; }

private:
    std::optional<QList<platform::AudioDevice>> m_inputs;
};

// Waits up to kJoinMs. A thrown error is logged and turned into false rather than failing here, so
// callers wrap the call in QVERIFY. It is true only when the service ended up in the connected
// state.
bool join(VoiceClient &client, const QString &channel)
{
    try {
        await(client.service->join(channel, u"Lounge"_s, u"1.0.0"_s), kJoinMs);
    } catch (const std::exception &error) {
        qWarning() << "join failed:" << error.what();
        return false;
    }
    return client.connected();
}

// Resumes a suspended process however the test ends.
struct Resume {
    qint64 pid;
    // Sending SIGCONT to a process that already runs does nothing, so this is harmless after an
    // explicit resume and still frees the server when a QVERIFY returns early.
    ~Resume() { ::kill(pid_t(pid), SIGCONT); }
};

// Level captured by a loopback probe; speakersMoveAndComeBack uses it to tell which sink is
// playing the call.
double monitorLevel(MicrophoneLoopback &probe)
{
    return velmora::test::capturedLevel(probe);
}

} // namespace

class TestVoiceService : public QObject {
    Q_OBJECT

    VoiceFixture m_fixture;
    // Device names of the three tone microphones made in initTestCase, each with its own pitch.
    QString m_aliceMic, m_bobMic, m_carolMic;

    // A new service on every call. The fixture creates each account only once, so two clients with
    // the same name are one user on two devices.
    std::unique_ptr<VoiceClient> client(const QString &name, const QString &microphone)
    {
        return m_fixture.client(m_fixture.account(name), microphone);
    }
    QString id(const QString &name) { return m_fixture.account(name).userId; }

private slots:
    void initTestCase()
    {
        // Skips the whole case when Janus, its admin API or the sound server is missing, rather
        // than failing it.
        if (const QString why = VoiceFixture::unavailableReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY2(m_fixture.start(), qPrintable(m_fixture.errorString()));
        m_aliceMic = m_fixture.janus().toneMicrophone(440);
        m_bobMic = m_fixture.janus().toneMicrophone(660);
        m_carolMic = m_fixture.janus().toneMicrophone(880);
        QVERIFY(!m_aliceMic.isEmpty() && !m_bobMic.isEmpty() && !m_carolMic.isEmpty());
        // Carol's tone becomes the system default input. A client without a usable microphone
        // therefore still sends sound; microphoneFallback changes this per row and puts it back.
        m_fixture.janus().makeDefaultInput(m_carolMic);
    }

    void cleanup()
    {
        // After every test each user asks the server, with their own token, to leave the call. A
        // seat left by a failed test then does not leak into the next one. The reply is ignored
        // because the user may not be seated.
        for (const QString &name : {u"alice"_s, u"bob"_s, u"carol"_s})
            m_fixture.server().call("POST", u"/channels/%1/voice/leave"_s.arg(m_fixture.channel()), {},
                                    m_fixture.account(name).accessToken);
    }

    void twoPeopleTalkMuteAndLeave()
    {
        auto alice = client(u"alice"_s, m_aliceMic);
        auto bob = client(u"bob"_s, m_bobMic);
        QVERIFY(join(*alice, m_fixture.channel()));
        QVERIFY(join(*bob, m_fixture.channel()));
        // The first state a join emits is connecting.
        QCOMPARE(alice->states.first(), VoiceState::connecting());
        QCOMPARE(alice->service->state().channelId, m_fixture.channel());
        QCOMPARE(alice->service->state().micFallback, MicFallbackOutcome::none);
        // The wake lock is held for as long as the call lasts.
        QVERIFY(alice->wakeLock->isEnabled());
        QVERIFY2(bob->hears(id(u"alice"_s)), "bob hears alice");
        QVERIFY2(alice->hears(id(u"bob"_s)), "alice hears bob");

        // Joining the call one is in does nothing.
        const qsizetype states = alice->states.size();
        // A second join to the channel already in use must emit no state at all.
        await(alice->service->join(m_fixture.channel(), u"Lounge"_s, u"1.0.0"_s));
        QCOMPARE(alice->states.size(), states);

        // Mute: the far side hears nothing, and the server says so.
        QSignalSpy muted(alice->service.get(), &VoiceService::micMuteChanged);
        await(alice->service->setMuted(true));
        QVERIFY(alice->service->isMicMuted());
        // The last micMuteChanged emission carried true.
        QVERIFY(!muted.isEmpty() && muted.last().first().toBool());
        // hearsNothingFrom needs a received track whose level is below 0.01, so a track that is
        // missing does not pass as silence.
        QVERIFY2(bob->hearsNothingFrom(id(u"alice"_s), 5000), "muted alice is silent");
        await(alice->service->setMuted(false));
        QVERIFY(!alice->service->isMicMuted());
        QVERIFY2(bob->hears(id(u"alice"_s)), "unmuted alice is heard again");

        // A volume is stored (1.0 is not) and applied.
        await(bob->service->setParticipantVolume(id(u"alice"_s), 7));
        // A requested 7 is stored as 5.0.
        QCOMPARE(bob->settings.volumeFor(id(u"alice"_s)), 5.0);
        await(bob->service->setParticipantVolume(id(u"alice"_s), 1.0));
        // Setting 1.0 removes the entry rather than storing it, so the map ends up empty.
        QVERIFY(bob->settings.participantVolumes.isEmpty());

        // An empty optional from leave means the leave succeeded.
        QVERIFY(!await(alice->service->leave()).has_value());
        QCOMPARE(alice->service->state(), VoiceState::disconnected());
        QVERIFY(!alice->wakeLock->isEnabled());
        QVERIFY(!alice->service->room());
        // Only bob is left seated on the server.
        QCOMPARE(m_fixture.seated(), QStringList{id(u"bob"_s)});
        // Bob's room drops alice's participant within 10 s.
        QVERIFY2(QTest::qWaitFor([&] { return bob->remoteIdentities().isEmpty(); }, 10000), "alice's publisher left");
        await(bob->service->leave());
    }

    void outsideACallNothingHappens()
    {
        auto alice = client(u"alice"_s, m_aliceMic);
        QSignalSpy states(alice->service.get(), &VoiceService::stateChanged);
        await(alice->service->setMuted(true));
        await(alice->service->setDeafened(true));
        QVERIFY(!await(alice->service->leave()).has_value());
        // No state was emitted, because there was no call to change.
        QVERIFY(states.isEmpty());
        // A deafen asked for outside a call is not kept.
        QVERIFY(!alice->service->isDeafened());
        QVERIFY(m_fixture.seated().isEmpty());
    }

    // Deafened, a newcomer is not played; leaving ends the deafening.
    void deafenCoversNewcomersAndEndsWithTheCall()
    {
        auto alice = client(u"alice"_s, m_aliceMic);
        auto bob = client(u"bob"_s, m_bobMic);
        QVERIFY(join(*alice, m_fixture.channel()));
        QVERIFY(join(*bob, m_fixture.channel()));
        QVERIFY(alice->hears(id(u"bob"_s)));
        await(alice->service->setDeafened(true));
        // Deafening mutes the microphone too.
        QVERIFY(alice->service->isMicMuted());
        QVERIFY2(bob->hearsNothingFrom(id(u"alice"_s), 5000), "a deafened user is not heard either");
        // Finds the microphone track of `who` in c's room, or nullptr until it arrives. It
        // dereferences room(), so c must be in a call.
        const auto bobTrack = [&](VoiceClient &c, const QString &who) -> RemoteTrack * {
            for (RemoteParticipant *p : c.service->room()->remoteParticipants())
                if (p->identity() == who)
                    for (RemoteTrackPublication *pub : p->publications())
                        if (pub->source() == TrackSource::microphone)
                            return pub->track();
            return nullptr;
        };
        // While deafened, the incoming track is disabled rather than removed.
        QVERIFY(!bobTrack(*alice, id(u"bob"_s))->isEnabled());

        auto carol = client(u"carol"_s, m_carolMic);
        QVERIFY(join(*carol, m_fixture.channel()));
        // Carol joins after the deafen, so this checks that tracks arriving later are disabled as
        // well.
        QVERIFY2(QTest::qWaitFor([&] { return bobTrack(*alice, id(u"carol"_s)) != nullptr; }, 10000),
                 "carol's microphone arrives");
        QVERIFY2(!bobTrack(*alice, id(u"carol"_s))->isEnabled(), "and is not played");

        await(alice->service->setDeafened(false));
        // Undeafening enables the tracks again.
        QVERIFY(bobTrack(*alice, id(u"carol"_s))->isEnabled());
        QVERIFY(alice->service->isMicMuted()); // undeafening leaves the microphone off
        await(alice->service->setDeafened(true));
        await(alice->service->leave());
        // Leaving clears the deafen, so the next call starts undeafened.
        QVERIFY(!alice->service->isDeafened());
        QVERIFY(join(*alice, m_fixture.channel()));
        QVERIFY2(QTest::qWaitFor([&] { return bobTrack(*alice, id(u"carol"_s)) != nullptr; }, 10000), "rejoined");
        QVERIFY2(bobTrack(*alice, id(u"carol"_s))->isEnabled(), "the new call is not deafened");
        for (auto *c : {alice.get(), bob.get(), carol.get()})
            await(c->service->leave());
    }

    // The microphone stops before leave waits on the chat server.
    void leaveWhileTheChatServerStalls()
    {
        auto alice = client(u"alice"_s, m_aliceMic);
        auto bob = client(u"bob"_s, m_bobMic);
        QVERIFY(join(*alice, m_fixture.channel()));
        QVERIFY(join(*bob, m_fixture.channel()));
        QVERIFY(bob->hears(id(u"alice"_s)));
        // SIGSTOP freezes the dev server, so any request to it hangs until SIGCONT.
        const qint64 pid = m_fixture.server().processId();
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGSTOP);
        // Declared right after the stop, so the server is resumed even if a check below fails.
        Resume resume{pid};
        bool left = false;
        // Leave runs in a background coroutine so the test can watch bob's level meanwhile; `left`
        // turns true only when leave returns.
        spawn([](VoiceService *service, bool *done) -> QCoro::Task<> {
            co_await service->leave();
            *done = true;
        }(alice->service.get(), &left));
        QElapsedTimer timer;
        timer.start();
        bool silent = false;
        // Polls every 20 ms, for at most 500 ms.
        while (timer.elapsed() < 500 && !silent) {
            QTest::qWait(20);
            const double level = bob->levelOf(id(u"alice"_s));
            // A negative level means bob no longer receives alice's track, which also counts as
            // silent.
            silent = level >= 0 ? level < 0.01 : true;
        }
        QVERIFY2(silent, "alice falls silent within 500 ms");
        // Leave has not finished yet: it is still waiting on the frozen server.
        QVERIFY(!left);
        ::kill(pid_t(pid), SIGCONT);
        // Once the server runs again, leave completes within 20 s.
        QVERIFY(QTest::qWaitFor([&] { return left; }, 20000));
        QCOMPARE(alice->service->state(), VoiceState::disconnected());
        await(bob->service->leave());
    }

    // However joins and leaves overlap, one room at most stays connected.
    void overlappingJoinsLeaveOneRoom_data()
    {
        // delayMs is how long after the first join the second call starts; signOut makes that call
        // a leave instead of a second join.
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("signOut");
        QTest::newRow("second join at once") << 0 << false;
        QTest::newRow("second join mid-connect") << 150 << false;
        QTest::newRow("sign-out at once") << 0 << true;
        QTest::newRow("sign-out mid-connect") << 150 << true;
    }
    void overlappingJoinsLeaveOneRoom()
    {
        QFETCH(int, delayMs);
        QFETCH(bool, signOut);
        auto bob = client(u"bob"_s, m_bobMic);
        QVERIFY(join(*bob, m_fixture.channel()));
        auto alice = client(u"alice"_s, m_aliceMic);
        // Counts finished tasks, whether they succeeded or threw.
        int finished = 0;
        // Errors are swallowed because an overlapped join may fail. Only that both tasks end
        // matters here; the state afterwards is checked below.
        const auto run = [&](QCoro::Task<> task) {
            spawn([](QCoro::Task<> t, int *count) -> QCoro::Task<> {
                try {
                    co_await std::move(t);
                } catch (...) {
                }
                ++*count;
            }(std::move(task), &finished));
        };
        run(alice->service->join(m_fixture.channel(), u"Lounge"_s, u"1.0.0"_s));
        QTest::qWait(delayMs);
        if (signOut)
            run([](VoiceService *s) -> QCoro::Task<> { co_await s->leave(); }(alice->service.get()));
        else
            run(alice->service->join(m_fixture.channel(), u"Lounge"_s, u"1.0.0"_s));
        // Both tasks have ended.
        QVERIFY(QTest::qWaitFor([&] { return finished == 2; }, kJoinMs));
        // A 1.5 s pause, so that a stray second connection has time to show up before the checks.
        QTest::qWait(1500); // anything left behind would show by now
        if (signOut) {
            // A leave that overlaps the join wins: alice ends disconnected, and the server lists
            // only bob.
            QCOMPARE(alice->service->state(), VoiceState::disconnected());
            QVERIFY2(QTest::qWaitFor([&] { return bob->remoteIdentities().isEmpty(); }, 8000),
                     "no publisher of alice is left");
            QCOMPARE(m_fixture.seated(), QStringList{id(u"bob"_s)});
        } else {
            // Two overlapping joins leave alice connected, and bob sees her exactly once as a
            // publisher.
            QVERIFY(alice->connected());
            QVERIFY2(QTest::qWaitFor([&] { return bob->remoteIdentities() == QStringList{id(u"alice"_s)}; }, 8000),
                     "exactly one alice");
            QVERIFY2(bob->hears(id(u"alice"_s)), "and she is heard");
            await(alice->service->leave());
        }
        await(bob->service->leave());
    }

    // The same user joins from another device: this one ends without giving up the seat.
    void anotherDeviceTakesTheCallOver()
    {
        auto alice = client(u"alice"_s, m_aliceMic);
        auto bob = client(u"bob"_s, m_bobMic);
        QVERIFY(join(*alice, m_fixture.channel()));
        QVERIFY(join(*bob, m_fixture.channel()));
        // Same account, new service: a second device of alice.
        auto aliceElsewhere = client(u"alice"_s, m_aliceMic);
        QVERIFY(join(*aliceElsewhere, m_fixture.channel()));
        // The first device ends in failed, with takenOverMessage as its message.
        QVERIFY2(QTest::qWaitFor([&] { return alice->service->state().kind == VoiceState::Kind::failed; }, 10000),
                 "the first device ends");
        QCOMPARE(alice->service->state().message, QString::fromLatin1(VoiceService::takenOverMessage));
        // On the way it passed through disconnected.
        QVERIFY(alice->states.contains(VoiceState::disconnected()));
        QVERIFY(!alice->wakeLock->isEnabled());
        QVERIFY(!alice->service->room());
        QVERIFY(aliceElsewhere->connected());
        // Sorted because seated() returns sorted ids.
        QStringList both{id(u"alice"_s), id(u"bob"_s)};
        both.sort();
        // Gives the server time to show a seat dropped by the first device; alice's seat must
        // stay.
        QTest::qWait(500);
        QCOMPARE(m_fixture.seated(), both);
        QVERIFY2(bob->hears(id(u"alice"_s)), "bob hears the new device");
        QVERIFY2(aliceElsewhere->hears(id(u"bob"_s)), "the new device hears bob");
        await(aliceElsewhere->service->leave());
        await(bob->service->leave());
    }

    // A moderator's removal ends the call with its own words, and a mute for
    // everyone really turns the microphone off.
    void theFarSideEndsOrMutesTheCall()
    {
        auto alice = client(u"alice"_s, m_aliceMic);
        QVERIFY(join(*alice, m_fixture.channel()));
        // The owner's token is the one allowed to remove alice below.
        const QString owner = m_fixture.account(u"owner"_s).accessToken;
        // The realtime event reaches the service as the application passes it on.
        alice->service->handleRealtimeEvent(RealtimeEvent::fromJson(QJsonObject{
            {u"type"_s, u"presence.voice_state"_s},
            {u"data"_s, QJsonObject{{u"channel_id"_s, m_fixture.channel()},
                                       {u"user_id"_s, id(u"alice"_s)},
                                       {u"muted"_s, true},
                                       {u"deafened"_s, false}}}}));
        // A voice_state event with muted true turns the microphone off here.
        QVERIFY2(QTest::qWaitFor([&] { return alice->service->isMicMuted(); }, 5000), "muted for everyone");
        await(alice->service->setMuted(false));
        // The user can still unmute after a mute for everyone.
        QVERIFY(!alice->service->isMicMuted());

        // The kick is sent with the owner's token, and the server answers 204 No Content.
        QCOMPARE(m_fixture.server()
                     .call("POST", u"/channels/%1/voice/participants/%2/kick"_s.arg(m_fixture.channel(), id(u"alice"_s)),
                           {}, owner)
                     .status,
                 204);
        QVERIFY2(QTest::qWaitFor([&] { return alice->service->state().kind == VoiceState::Kind::failed; }, 10000),
                 "the removal ends the call here");
        // The call ends in failed, with removedMessage as its message.
        QCOMPARE(alice->service->state().message, QString::fromLatin1(VoiceService::removedMessage));
        QVERIFY(!alice->wakeLock->isEnabled());
    }

    void microphoneFallback_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("defaultInput");
        QTest::addColumn<int>("devices"); // 0 the sound server's list, 1 an empty list, 2 a failed listing
        QTest::addColumn<MicFallbackOutcome>("outcome");
        QTest::addColumn<QString>("inUse");
        QTest::addColumn<QString>("warning");
        // The saved microphone works: no fallback and no warning.
        QTest::newRow("saved and sending") << "velmora_mic_440" << "velmora_mic_880" << 0 << MicFallbackOutcome::none
                                           << "velmora_mic_440" << "";
        // The saved device is listed but sends nothing. After 2 s the service falls back to the
        // default and reports succeeded. An empty inUse means activeInputDeviceId is empty or has
        // no value.
        QTest::newRow("listed but silent") << "velmora_null_input" << "velmora_mic_880" << 0
                                           << MicFallbackOutcome::succeeded << ""
                                           << "voice: microphone opened but sent no packets after 2s; falling back "
                                              "to the system default";
        // No saved device and a silent default: there is nothing to fall back to, so the outcome
        // is failed.
        QTest::newRow("default silent") << "" << "velmora_null_input" << 0 << MicFallbackOutcome::failed << ""
                                        << "voice: microphone opened but sent no packets after 2s";
        // A saved device missing from the list is skipped before the call starts, so the outcome
        // stays none.
        QTest::newRow("saved not listed") << "velmora_unplugged" << "velmora_mic_880" << 0
                                          << MicFallbackOutcome::none << ""
                                          << "voice: saved microphone is no longer present; using the default";
        // An empty list is not taken to mean the saved device is gone, so the saved device is
        // used.
        QTest::newRow("empty list keeps the saved one") << "velmora_mic_440" << "velmora_null_input" << 1
                                                        << MicFallbackOutcome::none << "velmora_mic_440" << "";
        // A failed listing also keeps the saved device.
        QTest::newRow("listing fails: the saved one") << "velmora_mic_440" << "velmora_null_input" << 2
                                                      << MicFallbackOutcome::none << "velmora_mic_440" << "";
    }
    void microphoneFallback()
    {
        QFETCH(QString, saved);
        QFETCH(QString, defaultInput);
        QFETCH(int, devices);
        QFETCH(MicFallbackOutcome, outcome);
        QFETCH(QString, inUse);
        QFETCH(QString, warning);
        // Sets the default input for this row; restored at the end.
        m_fixture.janus().makeDefaultInput(defaultInput);
        auto alice = client(u"alice"_s, saved);
        // Captures the warnings logged from here on, including during the join.
        LogCapture log(LogLevel::Warning);
        // Rows 1 and 2 rebuild the service around FixedDevices; row 0 keeps the PulseAudio
        // enumerator the fixture gave it.
        if (devices != 0) {
            // Built again with an enumerator that answers as the row says.
            VoiceService::Dependencies deps;
            auto *raw = alice.get();
            deps.api = alice->api;
            deps.logger = Logger();
            // Reads the settings through the pointer on every call, so the reader sees later
            // changes to alice->settings.
            deps.settingsReader = [raw] { return raw->settings; };
            deps.devices = std::make_shared<FixedDevices>(
                devices == 1 ? std::optional<QList<platform::AudioDevice>>(QList<platform::AudioDevice>())
                             : std::nullopt);
            deps.wakeLock = alice->wakeLock;
            deps.iceAddresses = m_fixture.janus().iceAddresses();
            alice->service = std::make_unique<VoiceService>(std::move(deps));
        }
        QVERIFY(join(*alice, m_fixture.channel()));
        QCOMPARE(alice->service->state().micFallback, outcome);
        QCOMPARE(alice->service->activeInputDeviceId().value_or(QString()), inUse);
        QStringList warnings;
        // Only warnings are collected, and they must equal the row's one warning exactly, or be
        // none when the row has none.
        for (const auto &r : log.records())
            if (r.level == LogLevel::Warning)
                warnings << r.message;
        QCOMPARE(warnings, warning.isEmpty() ? QStringList() : QStringList{warning});
        await(alice->service->leave());
        // Makes carol's tone the default again for the tests that follow.
        m_fixture.janus().makeDefaultInput(m_carolMic);
    }

    // What the call plays moves to the chosen speakers and back to the
    // system default, heard on each output.
    void speakersMoveAndComeBack()
    {
        // Two null sinks whose .monitor sources let the probes record what each one plays.
        const QString first = m_fixture.janus().nullSink(u"velmora_speakers_a"_s);
        const QString second = m_fixture.janus().nullSink(u"velmora_speakers_b"_s);
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        // Makes the first sink the system default.
        m_fixture.janus().makeDefaultOutput(first + u".monitor"_s);
        auto alice = client(u"alice"_s, m_aliceMic);
        auto bob = client(u"bob"_s, m_bobMic);
        // The fixture sets a silent output; resetting it makes bob follow the system default.
        bob->settings.outputDeviceId.reset(); // the system default: the first
        QVERIFY(join(*alice, m_fixture.channel()));
        QVERIFY(join(*bob, m_fixture.channel()));
        QVERIFY(bob->hears(id(u"alice"_s)));
        // Records a sink's monitor with processing off and gain 1.0, and plays it nowhere audible.
        const auto probe = [&](const QString &sink) {
            auto loop = std::make_unique<MicrophoneLoopback>(m_fixture.janus().iceAddresses());
            AudioCaptureOptions capture;
            capture.deviceId = sink + u".monitor"_s;
            capture.echoCancellation = capture.noiseSuppression = capture.autoGainControl = false;
            await(loop->start(capture, 1.0, velmora::test::JanusFixture::silentOutput()), 15000);
            return loop;
        };
        auto onFirst = probe(first);
        auto onSecond = probe(second);
        // True once, within 6 s, `yes` is above 0.02 while `no` is below 0.005 at the same moment.
        const auto playsOn = [&](MicrophoneLoopback &yes, MicrophoneLoopback &no) {
            return QTest::qWaitFor([&] { return monitorLevel(yes) > 0.02 && monitorLevel(no) < 0.005; }, 6000);
        };
        QVERIFY2(playsOn(*onFirst, *onSecond), "the default output plays the call");
        // Not awaited; the wait in playsOn covers the switch.
        bob->service->setOutputDevice(second);
        QVERIFY2(playsOn(*onSecond, *onFirst), "moved to the chosen speakers");
        bob->service->setOutputDevice(std::nullopt);
        QVERIFY2(playsOn(*onFirst, *onSecond), "back on the system default");
        await(alice->service->leave());
        await(bob->service->leave());
    }
};

VELMORA_TEST(TestVoiceService)

#include "test_voice_service.moc"
