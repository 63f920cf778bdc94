// The platform pieces of a call: the screen-saver inhibition over D-Bus
// (against a screen saver served on the test's own session bus) and the call
// sounds (their files, and which of them play).

#include "await_task.h"
#include "log_capture.h"
#include "test_registry.h"

#include "data/media/call_sounds.h"
#include "data/platform/wake_lock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace velmora;
using namespace Qt::StringLiterals;
using velmora::test::await;

// Registered so QTest::addColumn and QFETCH can carry a CallSound per row.
Q_DECLARE_METATYPE(velmora::CallSound)

namespace {

// What a desktop's screen saver offers: inhibitions by cookie.
class FakeScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Live inhibitions keyed by the cookie handed out, each valued "application: reason".
    QHash<uint, QString> inhibitions;
    // The first granted cookie is 7 and each grant takes the next, so the test can find the first
    // inhibition under 7.
    uint nextCookie = 7;
    bool refuse = false;

public slots:
    uint Inhibit(const QString &application, const QString &reason)
    {
        // With refuse set, the caller gets an AccessDenied D-Bus error; once sendErrorReply is
        // used, the returned 0 is not sent as a reply.
        if (refuse) {
            sendErrorReply(QDBusError::AccessDenied, u"not now"_s);
            return 0;
        }
        inhibitions.insert(nextCookie, application + u": "_s + reason);
        return nextCookie++;
    }
    void UnInhibit(uint cookie) { inhibitions.remove(cookie); }
};

} // namespace

class TestCallPlatform : public QObject {
    Q_OBJECT

private slots:
    void screenSaverInhibition()
    {
#ifdef Q_OS_WIN
        QSKIP("the screen saver is asked over D-Bus on Linux only");
#else
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus (run inside scripts/with-test-env)");
        // A screen saver that already owns the name would take the calls, and registering the fake
        // would fail.
        if (bus.interface()->isServiceRegistered(u"org.freedesktop.ScreenSaver"_s))
            QSKIP("a real screen saver owns the name here");
        FakeScreenSaver saver;
        // ExportAllSlots makes Inhibit and UnInhibit callable as D-Bus methods on the fake's path.
        QVERIFY(bus.registerObject(u"/org/freedesktop/ScreenSaver"_s, &saver, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(u"org.freedesktop.ScreenSaver"_s));

        platform::ScreenSaverWakeLock lock;
        await(lock.setEnabled(true), 5000);
        QVERIFY(lock.isEnabled());
        QCOMPARE(saver.inhibitions.size(), 1);
        // Cookie 7 is the first one issued; the value joins the application and reason that the
        // lock sent.
        QCOMPARE(saver.inhibitions.value(7), u"Velmora: In a voice call"_s);
        // Enabling an enabled lock must not ask for a second inhibition.
        await(lock.setEnabled(true), 5000); // held once
        QCOMPARE(saver.inhibitions.size(), 1);
        await(lock.setEnabled(false), 5000);
        QVERIFY(!lock.isEnabled());
        QVERIFY(saver.inhibitions.isEmpty());

        saver.refuse = true;
        // A refusal reaches the caller as std::runtime_error and leaves the lock disabled.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(lock.setEnabled(true), 5000));
        QVERIFY(!lock.isEnabled());

        // With the name and object gone, nothing on the bus answers, and enabling must still end
        // in an exception within the wait.
        bus.unregisterService(u"org.freedesktop.ScreenSaver"_s);
        bus.unregisterObject(u"/org/freedesktop/ScreenSaver"_s);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(lock.setEnabled(true), 10000));
#endif
    }

    // Nine short sounds that start and end at silence without a jump.
    void soundFilesHaveNoClicks_data()
    {
        QTest::addColumn<CallSound>("sound");
        for (CallSound s : {CallSound::selfJoin, CallSound::selfLeave, CallSound::peerJoin, CallSound::peerLeave,
                            CallSound::micMute, CallSound::micUnmute, CallSound::deafen, CallSound::undeafen,
                            CallSound::screenShare})
            QTest::newRow(qPrintable(callSoundName(s))) << s;
    }
    void soundFilesHaveNoClicks()
    {
        QFETCH(CallSound, sound);
        // ":/" opens the sound from the compiled-in Qt resources.
        QFile file(u":/"_s + callSoundAsset(sound));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QByteArray wav = file.readAll();
        QCOMPARE(wav.mid(0, 4), QByteArray("RIFF"));
        QCOMPARE(wav.mid(8, 4), QByteArray("WAVE"));
        // The "data" tag is followed by a 4-byte size, so samples begin 8 bytes after it; if the
        // tag is missing, indexOf gives -1, data becomes 7 and the check below fails.
        const qsizetype data = wav.indexOf("data") + 8;
        QVERIFY(data > 8);
        // Reads the payload as 16-bit samples, two bytes each, which is where count's division by
        // 2 comes from.
        const auto *samples = reinterpret_cast<const qint16 *>(wav.constData() + data);
        const qsizetype count = (wav.size() - data) / 2;
        // At 48000 samples per second this accepts 4800 to 47999 samples.
        QVERIFY2(count > 48000 / 10 && count < 48000, "between 0.1 s and 1 s");
        // Both ends must sit within 64 of zero so starting or stopping a sound adds no step.
        QVERIFY(std::abs(samples[0]) < 64 && std::abs(samples[count - 1]) < 64);
        int peak = 0, jump = 0;
        // Tracks the loudest sample and the largest step between neighbours; a step far above the
        // signal's normal slope is heard as a click.
        for (qsizetype i = 1; i < count; ++i) {
            peak = std::max(peak, std::abs(int(samples[i])));
            jump = std::max(jump, std::abs(int(samples[i]) - int(samples[i - 1])));
        }
        QVERIFY2(peak > 3000 && peak < 20000, qPrintable(QString::number(peak)));
        // The steepest step of a ~2 kHz partial at this level: anything far beyond is a click.
        QVERIFY2(jump < 4000, qPrintable(QString::number(jump)));
    }

    void peerSoundsPauseAfterJoining()
    {
        // A non-zero exit from "pactl info" means no sound server is reachable.
        if (QProcess::execute(u"pactl"_s, {u"info"_s}) != 0)
            QSKIP("no sound server (run inside scripts/with-test-env)");
        velmora::test::LogCapture log;
        // The lambda names the output device the sounds are sent to.
        CallSounds sounds(Logger(), [] { return std::optional<QString>(u"velmora_null_output"_s); });
        sounds.play(CallSound::peerJoin);
        // From here the next peer join and leave are dropped, while self and microphone sounds
        // still play, as the expected played() list shows.
        sounds.suppressPeerSoundsBriefly();
        sounds.play(CallSound::peerJoin);
        sounds.play(CallSound::peerLeave);
        sounds.play(CallSound::selfJoin);
        sounds.play(CallSound::micMute);
        QCOMPARE(sounds.played(), (QList<CallSound>{CallSound::peerJoin, CallSound::selfJoin, CallSound::micMute}));
        sounds.dispose();
        // No record may start with "call sounds:", so every sound went out without a logged
        // problem.
        for (const auto &r : log.records())
            QVERIFY2(!r.message.startsWith(u"call sounds:"_s), qPrintable(r.message));
    }
};

VELMORA_TEST(TestCallPlatform)

#include "test_call_platform.moc"
