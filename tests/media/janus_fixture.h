#pragma once

// What the media tests need around a real Janus: rooms created through the
// VideoRoom API, signed access tokens, kicks, and tone sources on the sound
// server that stand in for microphones. Janus itself is started by the
// with-janus script that runs these tests.

#include "data/media/room/janus_session.h"
#include "data/media/room/media_room.h"
#include "environment.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

#include <gst/gst.h>

// In a test class's initTestCase: skips the class when it was started without
// Janus or a sound server (the binary run by hand, outside with-janus and
// scripts/with-test-env, which always provide both); fails it under scripts/test.
#define VELMORA_SKIP_WITHOUT_JANUS()                                                                   \
    do {                                                                                               \
        const QString why = velmora::test::JanusFixture::unavailableReason();                          \
        VELMORA_REQUIRE_ENVIRONMENT(why.isEmpty(), qPrintable(why));                                   \
    } while (false)

namespace velmora::test {

class JanusFixture {
public:
    // Empty when Janus or the sound server is missing; else why not.
    static QString unavailableReason();

    QString url() const { return qEnvironmentVariable("VELMORA_JANUS_URL"); }
    QStringList iceAddresses() const { return {qEnvironmentVariable("VELMORA_ICE_ADDRESS")}; }
    // A token Janus accepts for the VideoRoom, signed with the configured secret.
    QString token(int validSeconds = 600) const;
    // Creates a room with a fresh id; `e2ee` makes Janus require encrypted publishers.
    QCoro::Task<QString> createRoom(bool e2ee);
    QCoro::Task<> kick(QString room, QString identity);
    QCoro::Task<> destroyRoom(QString room);
    QString roomUrl(const QString &room, const QString &identity) const;

    // Stops the running Janus with `signal` (SIGKILL: a crash) and waits until
    // it is gone; false when there was none to stop.
    bool stopJanus(int signal);
    // Starts Janus again with the same configuration (no rooms, no sessions)
    // and waits until it accepts connections.
    bool startJanus();
    // Suspends (SIGSTOP) or resumes the running Janus: while frozen its port
    // still accepts connections, but nothing is answered.
    bool freezeJanus(bool frozen);
    static QString roomSecret() { return QStringLiteral("test-room-secret"); }

    // A sink that plays nowhere (its ".monitor" can be captured); empty when
    // it could not be made. Removed by the destructor.
    QString nullSink(const QString &name);
    // A sound server source carrying a sine tone; removed by the destructor.
    QString toneSource(int frequency);
    // The same tone cut into syllables (a speech-like rhythm); removed by the destructor.
    QString syllableSource(int frequency);
    // Makes the sink of a tone source (its ".monitor") the default output; undone by the destructor.
    void makeDefaultOutput(const QString &toneMonitor);
    // A microphone as the device list shows one (not a monitor) carrying a
    // sine tone (cut into syllables when asked); named "velmora_mic_<frequency>".
    // Removed by the destructor.
    QString toneMicrophone(int frequency, bool syllables = false);
    // Makes `source` the default input; undone by the destructor.
    void makeDefaultInput(const QString &source);
    // A sink nobody listens to, for rooms whose playback must not mix in.
    static QString silentOutput() { return QStringLiteral("velmora_null_output"); }
    ~JanusFixture();

private:
    QCoro::Task<media::JanusReply> _roomRequest(QJsonObject body);
    // A sound server source named after `sink` carrying an audiotestsrc `wave`.
    QString _playedSource(const QString &sink, const QString &wave);
    QStringList m_modules;
    QList<GstElement *> m_players;
    QString m_previousDefault;
    QString m_previousDefaultInput;
};

// Waits for `condition`, at most `timeoutMs`, running the event loop.
bool waitFor(const std::function<bool()> &condition, int timeoutMs);

} // namespace velmora::test
