/*
 * Wraps one notification daemon reached over the session bus: startPrivate launches the test
 * binary under a fresh name and waits for it, while shared() only checks that the standard name is
 * owned. Either factory records any setup failure in m_error instead of throwing, so the caller
 * always gets an object and checks running(). Every query sends a method call on the session bus
 * to the daemon's control interface at m_service and reads back its JSON record. Only objects from
 * startPrivate own a process, and the destructor stops it, first politely and then by force.
 */
#pragma once

// The tests' notification daemon (velmora-test-notifyd) as a test sees it.
//
//   auto daemon = NotificationDaemonProcess::startPrivate({"body", "body-markup"});
//   QVERIFY2(daemon->running(), qPrintable(daemon->errorString()));
//   FreedesktopNotifier notifier(QDBusConnection::sessionBus(), daemon->service());
//   ... daemon->waitForCalls(1); daemon->calls().first()["body"] ...
//
// startPrivate runs a daemon of its own under a unique bus name (stopped
// with the object), so that tests running side by side never share its
// record or its capabilities. shared() talks to the daemon that owns
// org.freedesktop.Notifications (scripts/with-test-env starts it); its record
// holds every test's notifications, so filter what you look for.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

namespace velmora::test {

class NotificationDaemonProcess {
public:
    // The name shared() targets; private names follow a different pattern, so the two never
    // collide.
    static inline const QString sharedService = QStringLiteral("org.freedesktop.Notifications");

    static QString binaryPath()
    {
        // The daemon binary lives under the build directory given by VELMORA_BUILD_DIR.
        return qEnvironmentVariable("VELMORA_BUILD_DIR") + QStringLiteral("/tests/velmora-test-notifyd");
    }

    static std::unique_ptr<NotificationDaemonProcess> startPrivate(const QStringList &capabilities,
                                                                   int replyDelayMs = 0)
    {
        // Function-static, so each call in one process gets a new number: the second call in
        // process 4242 asks for org.velmora.test.Notifications.p4242n2.
        static int counter = 0;
        auto d = std::unique_ptr<NotificationDaemonProcess>(
            new NotificationDaemonProcess(QStringLiteral("org.velmora.test.Notifications.p%1n%2")
                                              .arg(QCoreApplication::applicationPid())
                                              .arg(++counter)));
        // Without a bus no process is created, so the destructor has nothing to stop.
        if (!QDBusConnection::sessionBus().isConnected()) {
            d->m_error = QStringLiteral("no session bus (run the test inside scripts/with-test-env)");
            return d;
        }
        d->m_process = std::make_unique<QProcess>();
        // The daemon's stderr goes straight to the test's own stderr, so its complaints show in
        // the test log.
        d->m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The ready file lives in this object's temporary folder; the daemon is told its path, and
        // its appearing is the signal that the name has been claimed.
        const QString ready = d->m_dir.filePath(QStringLiteral("ready"));
        // Capabilities travel as one comma-joined argument, e.g. {"body", "body-markup"} becomes
        // "body,body-markup".
        d->m_process->start(binaryPath(),
                            {QStringLiteral("--name"), d->m_service, QStringLiteral("--capabilities"),
                             capabilities.join(u','), QStringLiteral("--reply-delay"),
                             QString::number(replyDelayMs), QStringLiteral("--ready"), ready});
        if (!d->m_process->waitForStarted(5000)) {
            d->m_error = QStringLiteral("could not start %1").arg(binaryPath());
            return d;
        }
        // qWaitFor keeps the event loop running while it polls, for up to ten seconds; on timeout
        // the process is kept and the destructor still stops it.
        if (!QTest::qWaitFor([&] { return QFile::exists(ready); }, 10000))
            d->m_error = QStringLiteral("the daemon did not claim %1").arg(d->m_service);
        return d;
    }

    // The daemon of the test session, when one owns the standard name.
    static std::unique_ptr<NotificationDaemonProcess> shared()
    {
        // Starts nothing: the object has no process, so destroying it leaves the shared daemon
        // running.
        auto d = std::unique_ptr<NotificationDaemonProcess>(new NotificationDaemonProcess(sharedService));
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The registration query runs only when the bus is connected, thanks to the short-circuit.
        if (!bus.isConnected() || !bus.interface()->isServiceRegistered(sharedService).value())
            d->m_error = QStringLiteral(
                "no notification daemon on the session bus (run inside scripts/with-test-env)");
        return d;
    }

    ~NotificationDaemonProcess()
    {
        // Objects from shared(), or a private start that failed before the process was made, have
        // no process here.
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            // Three seconds' grace after terminate before the process is killed.
            if (!m_process->waitForFinished(3000))
                m_process->kill();
        }
    }
    NotificationDaemonProcess(const NotificationDaemonProcess &) = delete;
    NotificationDaemonProcess &operator=(const NotificationDaemonProcess &) = delete;

    // Reports only that setup recorded no error; it does not check that the process is still
    // alive.
    [[nodiscard]] bool running() const { return m_error.isEmpty(); }
    [[nodiscard]] const QString &errorString() const { return m_error; }
    [[nodiscard]] const QString &service() const { return m_service; }

    // Every Notify the daemon received, oldest first.
    [[nodiscard]] QList<QJsonObject> calls() const
    {
        // A blocking bus call; the daemon answers with its whole record as one JSON string.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(control(QStringLiteral("Calls")));
        QList<QJsonObject> out;
        // An error reply or a reply without arguments yields an empty list, the same as a daemon
        // that received nothing.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return out;
        // Text that does not parse as a JSON array gives an empty array, and any element that is
        // not an object becomes an empty object.
        for (const QJsonValueConstRef v :
             QJsonDocument::fromJson(reply.arguments().first().toString().toUtf8()).array())
            out.append(v.toObject());
        return out;
    }
    // Filters a single snapshot taken by one calls() round trip.
    [[nodiscard]] QList<QJsonObject> callsWhere(const std::function<bool(const QJsonObject &)> &match) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &c : calls())
            if (match(c))
                out.append(c);
        return out;
    }
    // Polls calls() until the record holds at least `count` entries since start or the last clear;
    // on the shared daemon that count includes other tests' notifications.
    bool waitForCalls(qsizetype count, int timeoutMs = 5000) const
    {
        return QTest::qWaitFor([&] { return calls().size() >= count; }, timeoutMs);
    }
    // The reply is ignored, so a failed clear goes unnoticed.
    void clear() const { QDBusConnection::sessionBus().call(control(QStringLiteral("Clear"))); }
    void setReplyDelay(uint ms) const
    {
        QDBusMessage m = control(QStringLiteral("SetReplyDelay"));
        // Sent as an unsigned integer argument.
        m << ms;
        QDBusConnection::sessionBus().call(m);
    }

private:
    // Private, so objects exist only through the two factories; the temporary folder is created
    // even for shared ones.
    explicit NotificationDaemonProcess(QString service) : m_service(std::move(service)) {}

    // Every control request targets the same object path and interface on whichever name this
    // object holds.
    [[nodiscard]] QDBusMessage control(const QString &method) const
    {
        return QDBusMessage::createMethodCall(m_service, QStringLiteral("/org/velmora/TestNotifications"),
                                              QStringLiteral("org.velmora.TestNotifications"), method);
    }

    QString m_service;
    // Empty while setup has succeeded; running() reads only this.
    QString m_error;
    // Holds the ready file and lives exactly as long as the object.
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
};

} // namespace velmora::test
