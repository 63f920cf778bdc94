/*
 * Derives security checks from the server address. https counts as secure, a loopback host marks a
 * local or unconfigured setup, and anything else in plain text is an insecure remote.
 */
#include "core/config.h"

#include "core/build_info.h"

#include <QUrl>

namespace velmora {

AppConfig::AppConfig(QString server, bool dev) : m_server(std::move(server)), m_dev(dev) {}

AppConfig AppConfig::fromBuild()
{
    return {QString::fromUtf8(build::serverUrl), build::dev};
}

bool AppConfig::isSecure() const
{
    return m_server.startsWith(QLatin1String("https://"), Qt::CaseSensitive);
}

bool AppConfig::isLoopback(const QString &host)
{
    // Exact comparison on purpose: other spellings of loopback are not ours to guess.
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")
        || host == QLatin1String("::1");
}

QString AppConfig::hostOf(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        return {};
    return url.host(QUrl::FullyDecoded);
}

bool AppConfig::isLoopbackAddress(const QString &address)
{
    return isLoopback(hostOf(address));
}

bool AppConfig::isUnconfiguredRelease() const
{
    return isLoopbackAddress(m_server);
}

bool AppConfig::isInsecureRemote() const
{
    if (isSecure())
        return false;
    // An address that fails to parse has an empty host, so it also counts as an insecure remote.
    return !isLoopbackAddress(m_server);
}

QString AppConfig::toString() const
{
    return QStringLiteral("AppConfig(server: %1, dev: %2)")
        .arg(m_server, m_dev ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace velmora
