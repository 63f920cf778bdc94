/*
 * Supports media tests that run against a live Janus and the sound server. It reads connection
 * settings from environment variables set by the wrapper scripts and administers rooms through
 * Janus's VideoRoom plugin. It drives pactl and GStreamer to make null sinks, tone-playing sources
 * and remapped microphones. Each loaded module and started pipeline is recorded in m_modules or
 * m_players, and the first change of a default device saves the previous one, so the destructor
 * can undo it all. Process control goes through the pid file in the Janus configuration folder,
 * which startJanus rewrites so later stops and freezes reach the new process.
 */
#include "janus_fixture.h"

#include "await_task.h"

#include <QDateTime>
#include <QFile>
#include <QTcpSocket>
#include <QDeadlineTimer>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include "data/media/room/gst_support.h"

#include <csignal>

namespace velmora::test {

namespace {

QString janusPidFile()
{
    return qEnvironmentVariable("VELMORA_JANUS_CONF") + QStringLiteral("/janus.pid");
}

qint64 janusPid()
{
    QFile file(janusPidFile());
    // Zero means no pid. A file with no number in it also parses to zero, and callers treat any
    // value not above zero as nothing to signal.
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

bool janusAccepts()
{
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), QUrl(qEnvironmentVariable("VELMORA_JANUS_URL")).port());
    // A 200 ms connect is plenty on loopback; a refusal and a time-out both read as "not
    // accepting".
    return probe.waitForConnected(200);
}

QString run(const QString &program, const QStringList &arguments, bool *ok = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    // Waits five seconds at most. A program that fails to start, crashes, times out or exits
    // non-zero reports false through ok, and whatever output it produced is still returned.
    const bool finished = process.waitForFinished(5000);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

QString JanusFixture::unavailableReason()
{
    // This checks only that the URL variable is set, not that Janus answers. A successful "pactl
    // info" shows a sound server is reachable.
    if (qEnvironmentVariableIsEmpty("VELMORA_JANUS_URL"))
        return QStringLiteral("Janus is not running (run this test through tests/media/with-janus)");
    bool ok = false;
    run(QStringLiteral("pactl"), {QStringLiteral("info")}, &ok);
    if (!ok)
        return QStringLiteral("no sound server (run this test inside scripts/with-test-env)");
    return {};
}

QString JanusFixture::token(int validSeconds) const
{
    // The signed text is the expiry in epoch seconds, "janus" and the plugin name, comma
    // separated. Base64 of its HMAC-SHA1 under the secret follows a colon. Example: with the clock
    // at 1000 and validSeconds 600, the text begins "1600,janus,".
    const QString data = QStringLiteral("%1,janus,janus.plugin.videoroom")
                             .arg(QDateTime::currentSecsSinceEpoch() + validSeconds);
    const QByteArray signature = QMessageAuthenticationCode::hash(
        data.toUtf8(), qEnvironmentVariable("VELMORA_JANUS_TOKEN_SECRET").toUtf8(), QCryptographicHash::Sha1);
    return data + QLatin1Char(':') + QString::fromLatin1(signature.toBase64());
}

QCoro::Task<media::JanusReply> JanusFixture::_roomRequest(QJsonObject body)
{
    // Each request opens its own session with a fresh token, attaches the plugin, sends one
    // message and closes, so no state carries from one request to the next.
    media::JanusSession session(Logger(QStringLiteral("velmora.test")));
    co_await session.open(QUrl(url()), token());
    const qint64 handle = co_await session.attach(QStringLiteral("janus.plugin.videoroom"));
    // Added here so create, kick and destroy all carry the admin key without building it
    // themselves.
    body.insert(QStringLiteral("admin_key"), qEnvironmentVariable("VELMORA_JANUS_ROOM_ADMIN_KEY"));
    const media::JanusReply reply = co_await session.message(handle, body);
    co_await session.close();
    co_return reply;
}

QCoro::Task<QString> JanusFixture::createRoom(bool e2ee)
{
    // A random UUID keeps rooms from different tests and runs from colliding.
    const QString room = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Rooms allow six publishers with Opus audio and VP8 or VP9 video. They are guarded by the
    // fixed roomSecret, which kick and destroy send again.
    const QJsonObject body{{QStringLiteral("request"), QStringLiteral("create")},
                           {QStringLiteral("room"), room},
                           {QStringLiteral("secret"), roomSecret()},
                           {QStringLiteral("publishers"), 6},
                           {QStringLiteral("audiocodec"), QStringLiteral("opus")},
                           {QStringLiteral("videocodec"), QStringLiteral("vp8,vp9")},
                           {QStringLiteral("require_e2ee"), e2ee}};
    co_await _roomRequest(body);
    co_return room;
}

QCoro::Task<> JanusFixture::kick(QString room, QString identity)
{
    const QJsonObject body{{QStringLiteral("request"), QStringLiteral("kick")},
                           {QStringLiteral("room"), room},
                           {QStringLiteral("secret"), roomSecret()},
                           {QStringLiteral("id"), identity}};
    co_await _roomRequest(body);
}

QCoro::Task<> JanusFixture::destroyRoom(QString room)
{
    const QJsonObject body{{QStringLiteral("request"), QStringLiteral("destroy")},
                           {QStringLiteral("room"), room},
                           {QStringLiteral("secret"), roomSecret()}};
    co_await _roomRequest(body);
}

QString JanusFixture::roomUrl(const QString &room, const QString &identity) const
{
    // Example: url U, room r and identity a give "U/?room=r&identity=a"; the values are not
    // URL-encoded.
    return url() + QStringLiteral("/?room=") + room + QStringLiteral("&identity=") + identity;
}

bool JanusFixture::stopJanus(int signal)
{
    const qint64 pid = janusPid();
    // kill fails when no process has that pid or it cannot be signalled. Either way false is
    // returned without waiting.
    if (pid <= 0 || ::kill(pid_t(pid), signal) != 0)
        return false;
    // with-janus reaps its own child; a restarted one is reaped by init.
    // Either way it no longer answers once its port is closed.
    return QTest::qWaitFor(
        [] { return !janusAccepts(); },
        10000);
}

bool JanusFixture::freezeJanus(bool frozen)
{
    const qint64 pid = janusPid();
    // Only the signal is sent; nothing waits for the process to change state.
    return pid > 0 && ::kill(pid_t(pid), frozen ? SIGSTOP : SIGCONT) == 0;
}

bool JanusFixture::startJanus()
{
    const QString conf = qEnvironmentVariable("VELMORA_JANUS_CONF");
    QProcess janus;
    janus.setProgram(QStringLiteral("janus"));
    // -F points Janus at the configuration folder, -C at its main file and -L at its log, all
    // inside VELMORA_JANUS_CONF.
    janus.setArguments({QStringLiteral("-F"), conf, QStringLiteral("-C"), conf + QStringLiteral("/janus.jcfg"),
                        QStringLiteral("-L"), conf + QStringLiteral("/janus.log")});
    janus.setStandardOutputFile(QProcess::nullDevice());
    janus.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    // Started detached so Janus outlives this QProcess object, which is destroyed when the
    // function returns.
    if (!janus.startDetached(&pid))
        return false;
    QFile file(janusPidFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Overwriting the pid means later stopJanus and freezeJanus calls signal this process, not the
    // one that was stopped.
    file.write(QByteArray::number(pid) + '\n');
    file.close();
    return QTest::qWaitFor(
        [] { return janusAccepts(); },
        10000);
}

QString JanusFixture::nullSink(const QString &name)
{
    bool ok = false;
    // "pactl load-module" prints the new module's index, which is kept so the destructor can
    // unload it. The 48000 rate matches the caps used by _playedSource.
    const QString module = run(QStringLiteral("pactl"),
                               {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                QStringLiteral("sink_name=") + name, QStringLiteral("rate=48000")},
                               &ok);
    if (!ok)
        return {};
    m_modules.append(module);
    return name;
}

QString JanusFixture::toneSource(int frequency)
{
    return _playedSource(QStringLiteral("velmora_tone_%1").arg(frequency),
                         QStringLiteral("wave=sine freq=%1").arg(frequency));
}

// Example: at 1000 Hz each tick holds 200 sine periods, which is 200 ms. Ticks start every
// 400000000 ns, which is 400 ms. Integer division truncates frequencies that are not multiples of
// 5.
QString JanusFixture::syllableSource(int frequency)
{
    // 200 ms of tone, 200 ms of silence: the pauses show the noise floor, so
    // noise suppression keeps the bursts as it keeps speech.
    return _playedSource(QStringLiteral("velmora_syllables_%1").arg(frequency),
                         QStringLiteral("wave=ticks freq=%1 sine-periods-per-tick=%2 tick-interval=400000000")
                             .arg(frequency)
                             .arg(frequency / 5));
}

QString JanusFixture::_playedSource(const QString &sink, const QString &wave)
{
    // A null sink playing a test signal; its monitor is the "microphone". (The
    // sound server's own sine source runs far slower than real time here.)
    nullSink(sink);
    // Called before gst_parse_launch, which needs GStreamer to be initialised.
    media::ensureGstreamer();
    // is-live makes the test source produce samples at real-time pace. The mono 48 kHz caps match
    // the null sink's rate, and pulsesink plays into that sink by name.
    const QString description = QStringLiteral("audiotestsrc is-live=true %1 volume=0.4 ! "
                                               "audio/x-raw,rate=48000,channels=1 ! pulsesink device=%2")
                                    .arg(wave, sink);
    // A description that fails to parse yields null and no player is kept; the monitor name is
    // returned either way.
    GstElement *player = gst_parse_launch(description.toUtf8().constData(), nullptr);
    if (player) {
        gst_element_set_state(player, GST_STATE_PLAYING);
        m_players.append(player);
    }
    return sink + QStringLiteral(".monitor");
}

void JanusFixture::makeDefaultOutput(const QString &toneMonitor)
{
    // Saved only on the first call, so several calls still restore the default from before the
    // fixture changed anything.
    if (m_previousDefault.isEmpty())
        m_previousDefault = run(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")});
    QString sink = toneMonitor;
    // Strips the suffix to get the sink's name: "velmora_tone_440.monitor" becomes
    // "velmora_tone_440".
    sink.chop(QStringLiteral(".monitor").size());
    run(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), sink});
}

QString JanusFixture::toneMicrophone(int frequency, bool syllables)
{
    const QString monitor = syllables ? syllableSource(frequency) : toneSource(frequency);
    const QString name = QStringLiteral("velmora_mic_%1").arg(frequency);
    bool ok = false;
    // module-remap-source exposes the monitor as a source of its own, and the description property
    // sets the name the device list shows.
    const QString module = run(QStringLiteral("pactl"),
                               {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                QStringLiteral("master=") + monitor, QStringLiteral("source_name=") + name,
                                QStringLiteral("source_properties=device.description=") + name},
                               &ok);
    if (!ok)
        return {};
    m_modules.append(module);
    return name;
}

void JanusFixture::makeDefaultInput(const QString &source)
{
    if (m_previousDefaultInput.isEmpty())
        m_previousDefaultInput = run(QStringLiteral("pactl"), {QStringLiteral("get-default-source")});
    run(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), source});
}

JanusFixture::~JanusFixture()
{
    if (!m_previousDefaultInput.isEmpty())
        run(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), m_previousDefaultInput});
    if (!m_previousDefault.isEmpty())
        run(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), m_previousDefault});
    // Pipelines are set to the null state and unreferenced before the modules are unloaded, so no
    // pulsesink is still writing into a sink that is being removed.
    for (GstElement *player : std::as_const(m_players)) {
        gst_element_set_state(player, GST_STATE_NULL);
        gst_object_unref(player);
    }
    for (const QString &module : std::as_const(m_modules))
        run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    // qWaitFor keeps processing events while it polls, so queued signals and coroutines go on
    // running during the wait.
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace velmora::test
