#pragma once

// Asks the update origin whether a newer build exists for this platform and
// decides whether to offer it. The origin is fixed when the program is built;
// no session credentials ever travel to it.

#include "core/logging.h"
#include "data/update/update_types.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace velmora {

class UpdateHttp;

class UpdateChecker {
public:
    static inline const QString unreachableMessage =
        QStringLiteral("Could not reach the update service. Check your connection and try again.");
    static inline const QString nothingReadableMessage =
        QStringLiteral("The update service replied with nothing readable.");
    static inline const QString noBuildMessage =
        QStringLiteral("The published update information is incomplete \u2014 it names no build number, so "
                       "there is no way to "
                       "tell whether it is newer than this one.");
    static inline const QString otherApplicationMessage = QStringLiteral(
        "A newer version has been released, but it is published as a different application than the one "
        "installed. Install it from the download page and remove this one.");
    static inline const QString noAddressMessage =
        QStringLiteral("The published entry for this platform has no download address.");
    static inline const QString unsignedMessage = QStringLiteral(
        "The published update information is not signed by the publisher of this app, so it was not used.");
    static inline const QString insecureOriginMessage =
        QStringLiteral("This build's update address is not secure, so it does not look for updates.");
    static inline const QString insecureAddressMessage =
        QStringLiteral("The published download address is not secure, so it will not be used.");

    static constexpr qint64 maxManifestBytes = 1024 * 1024;

    struct Options {
        // The key of this program's entry under "platforms".
        QString platformKey = defaultPlatformKey();
        // The publisher's Ed25519 public key in base64; empty: manifests are not signed.
        QString publicKey = buildPublicKey();
        // Release builds speak to the origin and download only over https.
        bool requireHttps = defaultRequireHttps();
        std::chrono::milliseconds timeout{8000};
    };

    // The build's update origin (scheme, host, optional port).
    static QString buildOrigin();
    static QString buildPublicKey();
    static bool defaultRequireHttps();
    // "windows-x64" on Windows, "linux-x64" here.
    static QString defaultPlatformKey();
    // An installer address the program downloads from: a web address with a
    // host, and https when `requireHttps`.
    static bool acceptsDownloadAddress(const QUrl &address, bool requireHttps);

    UpdateChecker(QString origin, Logger logger, Options options);
    UpdateChecker(QString origin, Logger logger);

    [[nodiscard]] const QString &origin() const { return m_origin; }
    [[nodiscard]] const Options &options() const { return m_options; }

    // Never fails: every problem is an UpdateCheckFailed with its sentence.
    QCoro::Task<UpdateCheckOutcome> checkDetailed(std::optional<QString> applicationId,
                                                  qint64 currentBuild) const;
    // The offer of checkDetailed, else none.
    QCoro::Task<std::optional<AvailableUpdate>>
    check(qint64 currentBuild, std::optional<QString> applicationId = std::nullopt) const;

private:
    QCoro::Task<UpdateCheckOutcome> fetchAndDecide(std::optional<QString> applicationId,
                                                   qint64 currentBuild) const;
    UpdateCheckOutcome decide(const QByteArray &manifest, const QUrl &manifestUrl,
                              const std::optional<QString> &applicationId, qint64 currentBuild) const;

    QString m_origin;
    Logger m_logger;
    Options m_options;
    std::optional<QByteArray> m_publicKey; // decoded; none when the build has none
    bool m_publicKeyUnusable = false;      // a key was given but is not a 32-byte Ed25519 key
    std::shared_ptr<UpdateHttp> m_http;
};

} // namespace velmora
