#include "data/update/sha256_file.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace velmora {

namespace {

constexpr qint64 chunkBytes = 1024 * 1024;

struct DigestResult {
    QString digest;
    QString error;
};

DigestResult digestOf(const QString &path)
{
    try {
        return {sha256OfFile(path), {}};
    } catch (const std::exception &e) {
        return {{}, QString::fromUtf8(e.what())};
    }
}

} // namespace

QString sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("could not read %1: %2").arg(path, file.errorString()).toStdString());
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    QByteArray buffer(chunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), chunkBytes);
        if (n < 0)
            throw std::runtime_error(
                QStringLiteral("could not read %1: %2").arg(path, file.errorString()).toStdString());
        if (n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.constData(), size_t(n)) != 1)
            throw std::runtime_error("SHA-256 failed");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw std::runtime_error("SHA-256 failed");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

QCoro::Task<QString> sha256OfFileAsync(QString path)
{
    const DigestResult result = co_await QtConcurrent::run(digestOf, path);
    if (!result.error.isEmpty())
        throw std::runtime_error(result.error.toStdString());
    co_return result.digest;
}

bool sameDigest(const QString &published, const QString &computed)
{
    const QString a = published.toLower();
    const QString b = computed.toLower();
    if (a.size() != b.size())
        return false;
    // No early exit: how long the comparison takes says nothing about where they differ.
    char16_t difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= char16_t(a[i].unicode() ^ b[i].unicode());
    return difference == 0;
}

} // namespace velmora
