#pragma once

// DevServerFixture: a real velmora-devserver for one test class.
//
// It seeds a fresh data folder (under a temporary directory), starts
// $VELMORA_BUILD_DIR/velmora-devserver on 127.0.0.1 with a port the kernel picks,
// waits until it answers, and stops it (and removes the folder) when destroyed.
//
//   DevServerFixture server;                      // or DevServerFixture server(options);
//   QVERIFY2(server.start(), qPrintable(server.errorString()));
//   server.origin();        // QUrl "http://127.0.0.1:PORT" (what a client is configured with)
//   server.apiUrl();        // origin + "/api/v1"
//   server.ownerUsername(); server.ownerPassword();   // the seeded owner (server-wide admin)
//   server.inviteCode();    // the seeded single-use invite of the seeded community
//   server.communityId(); server.generalChannelId(); server.voiceChannelId();
//   server.restart();       // or stop() ... resume(): same port and data, as clients see a restart
//
// Blocking helpers speak HTTP through the fixture's own QNetworkAccessManager
// (never through app code), for arranging state and for the server's own tests:
//
//   auto r = server.call("POST", "/auth/login", QJsonObject{...});     // path below /api/v1
//   r.status; r.json(); r.body; r.header("content-type");
//   DevServerFixture::Account owner = server.signInOwner();            // tokens + user id
//   DevServerFixture::Account bob = server.registerUser("bob");        // fresh invite, registered
//   QString code = server.newInviteCode(/*maxUses*/ 1);                 // via the owner
//
// Options: accessTtlSeconds / refreshTtlSeconds shorten token lifetimes;
// fastHashing (default true) lowers the password hash cost. Both run the server
// with --test-faults, which is the only way it accepts them.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmora::test {

class DevServerFixture {
public:
    struct Options {
        qint64 accessTtlSeconds = 0;  // 0: the server's default (15 minutes)
        qint64 refreshTtlSeconds = 0; // 0: the server's default
        bool fastHashing = true;      // a low PBKDF2 cost so that sign-ins are quick
        QStringList extraArgs;        // appended to the serving command line
    };

    struct Reply {
        int status = 0; // 0 when the request failed below HTTP
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        QString networkError;

        QJsonObject json() const;                        // the body as an object; empty when it is not one
        QByteArray header(const QByteArray &name) const; // case-insensitive
    };

    struct Account {
        QString userId;
        QString username;
        QString password;
        QString accessToken;
        QString refreshToken;
    };

    DevServerFixture();
    explicit DevServerFixture(Options options);
    ~DevServerFixture();
    DevServerFixture(const DevServerFixture &) = delete;
    DevServerFixture &operator=(const DevServerFixture &) = delete;

    // Seeds, starts and waits (up to 20 s) until the server answers.
    bool start();
    void stop();
    // Stops the server and starts it again on the same port and data folder
    // (a server restart as clients see it); waits until it answers.
    bool restart();
    // Starts a stopped server again on its port (the second half of restart).
    bool resume();
    QString errorString() const { return m_error; }
    // The running server's process (0 when stopped): a test may suspend it to stall every answer.
    qint64 processId() const { return m_process.processId(); }

    QUrl origin() const;
    QUrl apiUrl() const;
    QString dataDir() const;
    QString serverOutput(); // what the server printed so far (stdout and stderr)
    QString seedOutput() const { return m_seedOutput; }

    QString ownerUsername() const { return m_ownerUsername; }
    QString ownerPassword() const { return m_ownerPassword; }
    QString inviteCode() const { return m_inviteCode; }
    QString communityId() const { return m_communityId; }
    QString generalChannelId() const { return m_generalChannelId; }
    QString voiceChannelId() const { return m_voiceChannelId; }

    // One request; path is below /api/v1 unless it starts with "http". Waits up to 20 s.
    Reply call(const QByteArray &method, const QString &path, const QJsonObject &body = {},
               const QString &accessToken = {});
    Reply callRaw(const QByteArray &method, const QString &path, const QByteArray &body,
                  const QByteArray &contentType, const QString &accessToken = {});
    // POST /uploads as a multipart form with one part "file".
    Reply upload(const QByteArray &data, const QString &fileName, const QString &accessToken);

    Account signIn(const QString &username, const QString &password); // empty tokens on failure
    Account signInOwner();
    QString newInviteCode(int maxUses = 1);
    // Registers a new member of the seeded community (password "correct horse battery").
    Account registerUser(const QString &username);

    static QString binaryPath(); // $VELMORA_BUILD_DIR/velmora-devserver

private:
    bool seed();
    bool launch(quint16 port);
    Reply finish(QNetworkReply *reply);

    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    quint16 m_port = 0;
    QString m_error;
    QString m_seedOutput;
    QString m_ownerUsername, m_ownerPassword, m_inviteCode, m_communityId;
    QString m_generalChannelId, m_voiceChannelId;
    QString m_ownerToken;
};

} // namespace velmora::test
