// velmora-test-notifyd: a small desktop notification daemon for the tests.
//
// It owns a bus name (org.freedesktop.Notifications unless --name says
// otherwise) on the session bus, answers the freedesktop notification calls
// and records every Notify. Options:
//
//   --name NAME            the bus name to own
//   --capabilities a,b,c   what GetCapabilities answers (default "body,actions";
//                          $VELMORA_TEST_NOTIFY_CAPS when set)
//   --log FILE             appends one JSON object per Notify ($VELMORA_TEST_NOTIFY_LOG)
//   --ready FILE           created once the name is owned
//   --reply-delay MS       answers every call this late (a slow daemon)
//
// Tests read the record through org.velmora.TestNotifications at
// /org/velmora/TestNotifications: Calls() (a JSON list), Clear(),
// SetCapabilities(as), SetReplyDelay(u). The daemon ends when its bus goes away.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cstdio>

namespace {

// State shared by the freedesktop object and the control object, both of which hold references to
// it; main() owns it for the life of the process.
struct Daemon {
    QStringList capabilities;
    QString logPath;
    int replyDelayMs = 0;
    // Incremented before use, so the first Notify returns id 1.
    quint32 lastId = 0;
    // One JSON object per Notify, in arrival order, returned by Control::Calls().
    QJsonArray calls;
};

// Unwraps nested D-Bus variants before converting, so a hint sent as a variant records its inner
// value rather than an opaque object.
QJsonValue jsonOf(const QVariant &value)
{
    if (value.canConvert<QDBusVariant>())
        return jsonOf(value.value<QDBusVariant>().variant());
    return QJsonValue::fromVariant(value);
}

// Sends `reply` now, or after the configured delay.
void answer(Daemon &daemon, const QDBusConnection &bus, const QDBusMessage &reply)
{
    if (daemon.replyDelayMs <= 0) {
        bus.send(reply);
        return;
    }
    // The lambda holds copies of the connection and the reply, so the delayed send does not depend
    // on the caller's frame.
    QTimer::singleShot(daemon.replyDelayMs, [bus, reply] { bus.send(reply); });
}

// QDBusContext gives access to the incoming message and its connection, which delayed replies
// need.
class Notifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit Notifications(Daemon &daemon) : m_daemon(daemon) {}

public slots:
    // The reply built in delay() carries the capabilities; the empty list returned here is
    // discarded because the reply is marked delayed.
    QStringList GetCapabilities()
    {
        delay(QVariant(m_daemon.capabilities));
        return {};
    }

    // QtDBus sends the reference parameters as extra output arguments after the returned name.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("Velmora tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("velmora-test-notifyd");
    }

    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        // Every call gets a new id, whatever replaces_id holds; replaces_id is only recorded.
        const quint32 id = ++m_daemon.lastId;
        QJsonObject hintsJson;
        for (auto it = hints.begin(); it != hints.end(); ++it)
            hintsJson.insert(it.key(), jsonOf(it.value()));
        const QJsonObject call{{QStringLiteral("id"), qint64(id)},
                               {QStringLiteral("app_name"), appName},
                               {QStringLiteral("replaces_id"), qint64(replacesId)},
                               {QStringLiteral("app_icon"), appIcon},
                               {QStringLiteral("summary"), summary},
                               {QStringLiteral("body"), body},
                               {QStringLiteral("actions"), QJsonArray::fromStringList(actions)},
                               {QStringLiteral("hints"), hintsJson},
                               {QStringLiteral("expire_timeout"), expireTimeout}};
        m_daemon.calls.append(call);
        // Opens and closes the file per call in append mode, so each line is on disk before the
        // caller gets its answer.
        if (!m_daemon.logPath.isEmpty()) {
            QFile log(m_daemon.logPath);
            if (log.open(QIODevice::Append))
                log.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
        }
        // The answer carries the new id; the 0 returned below is discarded because the reply is
        // delayed.
        delay(QVariant::fromValue(uint(id)));
        return 0;
    }

    // Emits a NotificationClosed signal with reason 3 for the given id; the id is not checked
    // against earlier calls.
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }

signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString &actionKey);

private:
    void delay(const QVariant &result)
    {
        setDelayedReply(true);
        answer(m_daemon, connection(), message().createReply(result));
    }

    Daemon &m_daemon;
};

// Exposed on its own path and interface so tests can inspect and reconfigure the daemon without
// calling the notification interface itself.
class Control : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.velmora.TestNotifications")
public:
    explicit Control(Daemon &daemon) : m_daemon(daemon) {}

public slots:
    QString Calls()
    {
        return QString::fromUtf8(QJsonDocument(m_daemon.calls).toJson(QJsonDocument::Compact));
    }
    void Clear() { m_daemon.calls = QJsonArray(); }
    void SetCapabilities(const QStringList &capabilities) { m_daemon.capabilities = capabilities; }
    // Takes effect for the next answered call; answers already scheduled keep their earlier delay.
    void SetReplyDelay(uint ms) { m_daemon.replyDelayMs = int(ms); }

private:
    Daemon &m_daemon;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("name"), QStringLiteral("Bus name to own."), QStringLiteral("name"),
                      QStringLiteral("org.freedesktop.Notifications")});
    parser.addOption({QStringLiteral("capabilities"), QStringLiteral("Capabilities, comma-separated."),
                      QStringLiteral("list")});
    parser.addOption(
        {QStringLiteral("log"), QStringLiteral("File of recorded calls."), QStringLiteral("file")});
    parser.addOption(
        {QStringLiteral("ready"), QStringLiteral("File created when ready."), QStringLiteral("file")});
    parser.addOption(
        {QStringLiteral("reply-delay"), QStringLiteral("Delay of every answer."), QStringLiteral("ms")});
    parser.process(app);

    Daemon daemon;
    // The command-line option wins over the environment variable; an empty result from either
    // falls back to "body,actions".
    QString caps = parser.isSet(QStringLiteral("capabilities"))
                       ? parser.value(QStringLiteral("capabilities"))
                       : qEnvironmentVariable("VELMORA_TEST_NOTIFY_CAPS");
    if (caps.isEmpty())
        caps = QStringLiteral("body,actions");
    // Empty entries are dropped, so "body,,actions" or a trailing comma yields two capabilities.
    daemon.capabilities = caps.split(u',', Qt::SkipEmptyParts);
    daemon.logPath = parser.isSet(QStringLiteral("log")) ? parser.value(QStringLiteral("log"))
                                                         : qEnvironmentVariable("VELMORA_TEST_NOTIFY_LOG");
    // An unset or non-numeric value converts to 0, which means immediate answers.
    daemon.replyDelayMs = parser.value(QStringLiteral("reply-delay")).toInt();

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "velmora-test-notifyd: no session bus\n");
        return 1;
    }
    Notifications notifications(daemon);
    Control control(daemon);
    // The objects are registered before the name is claimed, so any client that sees the name can
    // already call them.
    bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    bus.registerObject(QStringLiteral("/org/velmora/TestNotifications"), &control,
                       QDBusConnection::ExportAllSlots);
    const QString name = parser.value(QStringLiteral("name"));
    if (!bus.registerService(name)) {
        std::fprintf(stderr, "velmora-test-notifyd: could not own %s: %s\n", qPrintable(name),
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    // Written only after the name is owned, so a test that waits for this file can call the daemon
    // at once.
    if (parser.isSet(QStringLiteral("ready"))) {
        QFile ready(parser.value(QStringLiteral("ready")));
        if (ready.open(QIODevice::WriteOnly))
            ready.write(name.toUtf8() + '\n');
    }
    // The bus of a test run ends with the run; so does the daemon.
    QTimer watchdog;
    // Polls every 500 ms; QtDBus does not end the event loop by itself when the connection drops.
    QObject::connect(&watchdog, &QTimer::timeout, &app, [&bus] {
        if (!bus.isConnected())
            QCoreApplication::exit(0);
    });
    watchdog.start(500);
    return app.exec();
}

#include "main.moc"
