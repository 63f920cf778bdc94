#pragma once

// The dev server's link to Janus: the admin API for access tokens and the
// VideoRoom plugin for rooms. Route handlers are synchronous, so each call
// waits (a few milliseconds on loopback, at most the timeout) for its answer.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <stdexcept>

namespace devserver {

// Janus could not be reached or refused a request; the message is for the log.
class JanusError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct JanusSettings {
    QUrl url;              // the WebSocket API, handed to clients as the media server address
    QUrl adminUrl;         // the admin WebSocket API
    QByteArray adminSecret; // also the VideoRoom admin key; from the environment, never the command line

    bool configured() const { return url.isValid() && adminUrl.isValid() && !adminSecret.isEmpty(); }
};

class JanusGateway {
public:
    explicit JanusGateway(JanusSettings settings);

    bool configured() const { return m_settings.configured(); }
    QUrl url() const { return m_settings.url; }

    // Access tokens, scoped to the VideoRoom plugin.
    void addToken(const QString &token);
    void removeToken(const QString &token);

    // A room that requires end-to-end encryption and admits only listed tokens.
    // An existing room with this id is kept.
    void createRoom(const QString &room, const QString &roomSecret, int publishers);
    void destroyRoom(const QString &room, const QString &roomSecret);
    void allowToken(const QString &room, const QString &roomSecret, const QString &token, bool allowed);
    // Removes a participant (publisher id = user id) from the room; absent is fine.
    void kick(const QString &room, const QString &roomSecret, const QString &userId);

private:
    QJsonObject admin(QJsonObject request);
    QJsonObject videoroom(const QJsonObject &body); // the plugin's answer (plugindata.data)
    QString ownToken();

    JanusSettings m_settings;
    QString m_ownToken; // the server's own token for the plugin API, added on first use
};

} // namespace devserver
