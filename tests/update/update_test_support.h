/*
 * Shared helpers for the update tests. LocalOrigin wraps a FakeHttpServer whose handler looks each
 * request's query-stripped path up in a route table, so a test can add, drop and count routes
 * while the server runs. manifestBytes and linuxEntry build a compact JSON manifest with one
 * linux-x64 platform entry, and sha256Hex gives the hex digest a test can place in that entry.
 * RecordingStarter and RecordingOpener keep every call in public lists that a test reads
 * afterwards. SigningKey generates a fresh Ed25519 key per instance and exposes its raw public key
 * in base64 and signatures over any bytes.
 */
#pragma once

// Pieces the update tests share: a small local origin that answers by path,
// a process starter and a URL opener that record what they were asked, and
// Ed25519 keys made on the spot.

#include "data/platform/process_starter.h"
#include "data/platform/url_opener.h"
#include "fake_http_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace velmora::test {

// Answers each path with its canned reply (404 for others) and counts requests.
class LocalOrigin {
public:
    // The handler reads m_routes when each request arrives, so a route added or removed after
    // construction changes the next answer.
    LocalOrigin()
        : m_server([this](const RecordedRequest &r) {
              // The query is cut off before lookup, so "/m.json?x=1" and "/m.json" reach the same
              // route.
              const QByteArray path = r.target.split('?').first();
              // Any path without a route gets a 404 with an empty text/plain body.
              return m_routes.value(path, CannedReply{404, {}, "text/plain"});
          })
    {
    }
    void route(const QByteArray &path, const CannedReply &reply) { m_routes.insert(path, reply); }
    void remove(const QByteArray &path) { m_routes.remove(path); }
    [[nodiscard]] QString origin() const { return m_server.origin(); }
    // Counts over all recorded requests, 404s included, using the same query-stripped path as the
    // handler.
    [[nodiscard]] int count(const QByteArray &path) const
    {
        int n = 0;
        for (const RecordedRequest &r : m_server.requests())
            n += r.target.split('?').first() == path ? 1 : 0;
        return n;
    }
    [[nodiscard]] int total() const { return int(m_server.requests().size()); }
    [[nodiscard]] const QList<RecordedRequest> &requests() const { return m_server.requests(); }

private:
    // Declared before m_server, so the map is built before the server whose handler reads it and
    // is destroyed after it.
    QMap<QByteArray, CannedReply> m_routes;
    FakeHttpServer m_server;
};

inline QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The build number is a double because JSON numbers are doubles. QJsonObject orders keys by name,
// so the output reads build, platforms, version whatever the insertion order.
inline QByteArray manifestBytes(double build, const QString &version, const QJsonObject &platforms)
{
    return QJsonDocument(QJsonObject{{"build", build}, {"version", version}, {"platforms", platforms}})
        .toJson(QJsonDocument::Compact);
}

// A null string leaves its member out, while an empty but non-null string is still written, so a
// test can send an empty hash or id.
inline QJsonObject linuxEntry(const QString &url, const QString &sha256, const QString &applicationId = {})
{
    QJsonObject entry{{"url", url}};
    if (!sha256.isNull())
        entry.insert("sha256", sha256);
    if (!applicationId.isNull())
        entry.insert("application_id", applicationId);
    return QJsonObject{{"linux-x64", entry}};
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A short write counts as a failure too.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write the test file");
}

// Records every start; fails with `failure` when set.
class RecordingStarter : public ProcessStarter {
public:
    struct Start {
        QString program;
        QStringList arguments;
    };
    // When failure is set the call throws before recording, so a failed start never appears in
    // starts.
    void startDetached(const QString &program, const QStringList &arguments) override
    {
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        starts.append({program, arguments});
    }
    QList<Start> starts;
    QString failure;
};

class RecordingOpener : public UrlOpener {
public:
    // The URL is recorded even when answer is false.
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return answer;
    }
    QList<QUrl> opened;
    bool answer = true;
};

// An Ed25519 key pair made for one test.
class SigningKey {
public:
    SigningKey()
    {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &m_key) != 1)
            throw std::runtime_error("cannot make an Ed25519 key");
        EVP_PKEY_CTX_free(ctx);
    }
    ~SigningKey() { EVP_PKEY_free(m_key); }
    // The instance owns m_key and frees it in the destructor, so copying or moving would free the
    // key twice.
    SigningKey(const SigningKey &) = delete;
    SigningKey &operator=(const SigningKey &) = delete;
    SigningKey(SigningKey &&) = delete;
    SigningKey &operator=(SigningKey &&) = delete;

    // The public key in base64, as the build option carries it.
    [[nodiscard]] QString publicKeyBase64() const
    {
        // A raw Ed25519 public key is 32 bytes and a signature is 64, which fixes both buffer
        // sizes.
        unsigned char raw[32];
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(m_key, raw, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(raw), int(length)).toBase64());
    }
    [[nodiscard]] QByteArray sign(const QByteArray &message) const
    {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        unsigned char signature[64];
        size_t length = sizeof signature;
        // Ed25519 signs the whole message in one pass with no separate digest, hence the null
        // digest and the one-shot EVP_DigestSign.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key);
        EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char *>(message.constData()),
                       size_t(message.size()));
        EVP_MD_CTX_free(ctx);
        return QByteArray(reinterpret_cast<const char *>(signature), int(length));
    }

private:
    EVP_PKEY *m_key = nullptr;
};

} // namespace velmora::test

Q_DECLARE_METATYPE(CannedReply)
