#pragma once

// One Janus session over the WebSocket API: transactions, plugin handles,
// trickle and keepalives. Replies and events arrive on the Qt thread.

#include "core/logging.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stdexcept>

class QWebSocket;

namespace velmora::media {

// A refusal by Janus or one of its plugins ("error_code" in plugin events).
class JanusError : public std::runtime_error {
public:
    JanusError(int code, const QString &reason)
        : std::runtime_error(QStringLiteral("janus error %1: %2").arg(code).arg(reason).toStdString()),
          m_code(code) {}
    [[nodiscard]] int code() const { return m_code; }

private:
    int m_code;
};

// The transport went away (socket closed, no answer in time).
class JanusTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A Janus id as text (rooms and participants may have numeric or text ids).
inline QString janusId(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString::number(value.toInteger());
}

// The plugin's answer to a message: its data and the JSEP it carried, if any.
struct JanusReply {
    QJsonObject data;
    QJsonObject jsep;
};

class JanusSession : public QObject {
    Q_OBJECT
public:
    // Janus drops a session that stays silent for 60 s.
    static constexpr std::chrono::milliseconds defaultKeepalive{25000};
    static constexpr std::chrono::milliseconds replyTimeout{10000};
    // How long a keepalive may wait for anything from Janus before the
    // transport counts as lost: a server that is frozen (or a path that drops
    // packets) keeps the socket open and would otherwise never be noticed.
    // As long as any request may take, and within a keepalive interval.
    static constexpr std::chrono::milliseconds keepaliveAnswerTimeout = replyTimeout;

    // `keepalive` is the interval between keepalives; an unanswered one is
    // given up after keepaliveAnswerTimeout or one interval, whichever is shorter.
    explicit JanusSession(Logger logger, std::chrono::milliseconds keepalive = defaultKeepalive,
                          QObject *parent = nullptr);
    ~JanusSession() override;

    // Opens the socket and creates a session; fails with JanusError or JanusTransportError.
    QCoro::Task<> open(QUrl url, QString token);
    // Opens a new socket and claims the session that the lost one carried.
    QCoro::Task<> reclaim(QUrl url, QString token);
    QCoro::Task<qint64> attach(QString plugin);
    // A plugin request; completes with the plugin's answer to it (after Janus's
    // acknowledgement when the plugin answers asynchronously). A plugin answer
    // with "error_code" fails with JanusError.
    QCoro::Task<JanusReply> message(qint64 handle, QJsonObject body, QJsonObject jsep = {});
    void trickle(qint64 handle, int mlineIndex, const QString &candidate);
    void trickleCompleted(qint64 handle);
    QCoro::Task<> detach(qint64 handle);
    // Destroys the session (best effort) and closes the socket.
    QCoro::Task<> close();

    [[nodiscard]] bool isOpen() const { return m_sessionId != 0 && !m_closed; }

signals:
    // An event of a plugin handle that answers no request of ours.
    void pluginEvent(qint64 handle, const QJsonObject &data, const QJsonObject &jsep);
    // Core events of a handle: "webrtcup", "hangup", "media", "slowlink", "detached".
    void handleEvent(qint64 handle, const QString &kind, const QJsonObject &message);
    // The socket closed or the session timed out while we did not close it.
    void lost(const QString &why);

private:
    class Pending;
    QCoro::Task<> _openSocket(QUrl url);
    QCoro::Task<QJsonObject> _call(QJsonObject request, bool pluginReply);
    void _send(QJsonObject request);
    void _onText(const QString &text);
    void _onClosed();
    // The transport is gone (closed by the far side, or silent too long).
    void _lose(const QString &why);
    void _failAll(const QString &why);

    Logger m_logger;
    QWebSocket *m_socket = nullptr;
    QString m_token;
    qint64 m_sessionId = 0;
    bool m_closed = false;
    quint64 m_nextTransaction = 1;
    QHash<QString, QPointer<Pending>> m_pending;
    QTimer m_keepalive;
    QTimer m_answerDeadline; // runs from a keepalive until Janus says anything
};

} // namespace velmora::media
