/*
 * Decides whether the update origin offers this program a newer build. checkDetailed first refuses
 * a non-https origin when https is required, and a build key that would not decode. fetchAndDecide
 * then downloads manifest.json and, when a key is set, manifest.json.sig, verifying the signature
 * before anything in the manifest is parsed. decide reads build, version and this platform's entry
 * into UpdateOffered, UpdateUpToDate or UpdateCheckFailed, and check reduces that outcome to the
 * offer alone. The static helpers give the build-time origin, key, https rule and platform key
 * that Options defaults to, and the download-address rule the installer reuses.
 */
#include "data/update/update_checker.h"

#include "core/build_info.h"
#include "data/update/checked_number.h"
#include "data/update/manifest_signature.h"
#include "data/update/update_http.h"
#include "data/update/update_keys.h"
#include "domain/json_reader.h"

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

bool isHttps(const QUrl &url)
{
    return url.scheme() == "https"_L1;
}

} // namespace

QString UpdateChecker::buildOrigin()
{
    QString origin = QString::fromUtf8(build::updateUrl);
    while (origin.endsWith(u'/'))
        origin.chop(1);
    return origin;
}

QString UpdateChecker::buildPublicKey()
{
    return QString::fromLatin1(build::updatePublicKey);
}

bool UpdateChecker::defaultRequireHttps()
{
    // Development builds may use plain http; all others require https.
    return !build::dev;
}

QString UpdateChecker::defaultPlatformKey()
{
#if defined(Q_OS_WIN)
    return u"windows-x64"_s;
#else
    return u"linux-x64"_s;
#endif
}

bool UpdateChecker::acceptsDownloadAddress(const QUrl &address, bool requireHttps)
{
    // An address with no host is refused before its scheme is looked at, whatever requireHttps
    // says.
    if (!address.isValid() || address.host().isEmpty())
        return false;
    // QUrl keeps schemes in lower case.
    return isHttps(address) || (!requireHttps && address.scheme() == "http"_L1);
}

UpdateChecker::UpdateChecker(QString origin, Logger logger)
    : UpdateChecker(std::move(origin), std::move(logger), Options())
{}

UpdateChecker::UpdateChecker(QString origin, Logger logger, Options options)
    : m_origin(std::move(origin)), m_logger(std::move(logger)), m_options(std::move(options)),
      m_http(std::make_shared<UpdateHttp>())
{
    while (m_origin.endsWith(u'/'))
        m_origin.chop(1);
    // A blank or whitespace-only key leaves m_publicKey empty, so manifests are read unsigned. A
    // non-blank key that fails to decode marks the checker unusable instead of falling back to
    // unsigned.
    if (!m_options.publicKey.trimmed().isEmpty()) {
        m_publicKey = decodeEd25519PublicKey(m_options.publicKey);
        m_publicKeyUnusable = !m_publicKey;
    }
}

QCoro::Task<std::optional<AvailableUpdate>> UpdateChecker::check(qint64 currentBuild,
                                                                 std::optional<QString> applicationId) const
{
    const UpdateCheckOutcome outcome = co_await checkDetailed(std::move(applicationId), currentBuild);
    if (const auto *offered = std::get_if<UpdateOffered>(&outcome))
        co_return offered->update;
    co_return std::nullopt;
}

QCoro::Task<UpdateCheckOutcome> UpdateChecker::checkDetailed(std::optional<QString> applicationId,
                                                             qint64 currentBuild) const
{
    // Checked on every call before any request, so an insecure origin is never contacted.
    if (m_options.requireHttps && !isHttps(QUrl(m_origin))) {
        m_logger.severe(u"update: the update origin is not https, not checking: %1"_s.arg(m_origin));
        co_return UpdateCheckFailed{insecureOriginMessage};
    }
    if (m_publicKeyUnusable) {
        m_logger.severe(
            u"update: the build's update key is not an Ed25519 public key, not using any manifest"_s);
        co_return UpdateCheckFailed{unsignedMessage};
    }
    try {
        // Every exception from the fetch, the signature check or the parsing ends below as the
        // unreachable message; only the fine-level log keeps the real reason.
        co_return co_await fetchAndDecide(std::move(applicationId), currentBuild);
    } catch (const std::exception &e) {
        m_logger.fine(u"update: check failed, carrying on: "_s + errorText(e));
    } catch (...) {
        m_logger.fine(u"update: check failed, carrying on: unknown error"_s);
    }
    co_return UpdateCheckFailed{unreachableMessage};
}

QCoro::Task<UpdateCheckOutcome> UpdateChecker::fetchAndDecide(std::optional<QString> applicationId,
                                                              qint64 currentBuild) const
{
    // A local copy of the shared pointer keeps the client alive across the suspensions below.
    const std::shared_ptr<UpdateHttp> http = m_http;
    const QUrl manifestUrl(m_origin + "/manifest.json"_L1);
    const UpdateHttpResponse manifest = co_await http->get(manifestUrl, maxManifestBytes, m_options.timeout);
    if (manifest.status != 200)
        co_return UpdateCheckFailed{u"The update service answered %1."_s.arg(manifest.status)};
    if (manifest.body.isEmpty())
        co_return UpdateCheckFailed{nothingReadableMessage};
    if (m_publicKey) {
        // Nothing in an unsigned or wrongly signed manifest is read, not even its build number.
        const UpdateHttpResponse signature = co_await http->get(
            QUrl(m_origin + "/manifest.json.sig"_L1), ed25519SignatureBytes * 16, m_options.timeout);
        if (signature.status != 200 || !verifyEd25519(*m_publicKey, manifest.body, signature.body)) {
            m_logger.severe(
                signature.status == 200
                    ? u"update: the manifest's signature does not verify, refusing the manifest"_s
                    : u"update: the manifest has no signature (status %1), refusing the manifest"_s.arg(
                          signature.status));
            co_return UpdateCheckFailed{unsignedMessage};
        }
    }
    // manifest.url is the address that answered, after redirects, so relative download addresses
    // resolve against it.
    co_return decide(manifest.body, manifest.url, applicationId, currentBuild);
}

UpdateCheckOutcome UpdateChecker::decide(const QByteArray &manifest, const QUrl &manifestUrl,
                                         const std::optional<QString> &applicationId,
                                         qint64 currentBuild) const
{
    const QJsonObject json = parseJsonObject(manifest);
    const JsonReader reader(json, "manifest");
    const std::optional<double> publishedBuild = reader.optionalReal("build"_L1);
    // A manifest without "build" is refused before version or platforms are read.
    if (!publishedBuild)
        return UpdateCheckFailed{noBuildMessage};
    const qint64 build = checkedWholeNumber(*publishedBuild, "manifest.build");
    const QString version = reader.string("version"_L1);
    // Equal counts as up to date. With currentBuild 120, a manifest build of 120 or lower offers
    // nothing and the platform entry is never read.
    if (build <= currentBuild)
        return UpdateUpToDate{};

    const QString &platform = m_options.platformKey;
    std::optional<QJsonObject> entry;
    // A missing "platforms" object and a missing entry under this platform's key end in the same
    // sentence, which names the version or, when it is empty, the build number.
    if (const std::optional<QJsonObject> platforms = reader.optionalObject("platforms"_L1))
        entry =
            JsonReader(*platforms, "manifest.platforms").optionalObject(QLatin1String(platform.toLatin1()));
    if (!entry) {
        m_logger.fine(u"update: build %1 exists but nothing published for %2"_s.arg(build).arg(platform));
        return UpdateCheckFailed{
            u"Version %1 has been released, but no download is published for this platform yet."_s.arg(
                version.isEmpty() ? QString::number(build) : version)};
    }
    const JsonReader details(*entry, "manifest.platforms.entry");
    const QString entryId = details.string("application_id"_L1);
    const QString url = details.string("url"_L1);
    const std::optional<QString> sha256 = details.optionalString("sha256"_L1);
    // The application id refuses only when both sides name one and they differ. An empty entry id,
    // or an absent or empty caller id, lets the entry through.
    if (!entryId.isEmpty() && applicationId && !applicationId->isEmpty() && entryId != *applicationId) {
        m_logger.warning(
            u"update: build %1 is published for %2, and this is %3 \u2014 not offering it"_s.arg(build).arg(
                entryId, *applicationId));
        return UpdateCheckFailed{otherApplicationMessage};
    }
    if (url.isEmpty())
        return UpdateCheckFailed{noAddressMessage};

    // A relative address is the installer beside the manifest.
    const QUrl address = manifestUrl.resolved(QUrl(url));
    if (!acceptsDownloadAddress(address, m_options.requireHttps)) {
        m_logger.severe(
            u"update: refusing the download address of build %1, it is not %2: %3"_s.arg(build).arg(
                m_options.requireHttps ? u"https"_s : u"http or https"_s, address.toDisplayString()));
        return UpdateCheckFailed{insecureAddressMessage};
    }
    // The checksum is passed on as published and may be absent; the installer refuses to download
    // an offer without one.
    return UpdateOffered{AvailableUpdate{version, build, address.toString(QUrl::FullyEncoded), sha256}};
}

} // namespace velmora
