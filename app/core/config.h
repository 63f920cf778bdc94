#pragma once

#include <QString>

namespace velmora {

// The client's build-time configuration: which chat server it talks to and
// whether this is a development build. One value per process.
class AppConfig {
public:
    AppConfig(QString server, bool dev);

    // The configuration this binary was built with.
    static AppConfig fromBuild();

    [[nodiscard]] const QString &server() const { return m_server; }
    [[nodiscard]] bool dev() const { return m_dev; }

    [[nodiscard]] bool isSecure() const;
    [[nodiscard]] bool isUnconfiguredRelease() const;
    [[nodiscard]] bool isInsecureRemote() const;
    [[nodiscard]] QString toString() const;

    // Whether an address (http, ws, ...) names this computer. Plain text is
    // accepted only towards such an address: nothing sent there leaves the machine.
    static bool isLoopbackAddress(const QString &address);

    bool operator==(const AppConfig &other) const = default;

private:
    static bool isLoopback(const QString &host);
    // Host of an address, brackets of an IPv6 literal removed; empty when the
    // address does not parse.
    static QString hostOf(const QString &address);

    QString m_server;
    bool m_dev;
};

} // namespace velmora
