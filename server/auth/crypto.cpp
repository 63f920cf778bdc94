/*
 * Gives OpenSSL-backed randomness, password hashing and constant-time comparison, and builds
 * tokens, invite codes and passwords from them. randomFrom draws bytes through randomBytes and
 * keeps only those below a multiple of the alphabet size.
 */
#include "auth/crypto.h"

#include <QCryptographicHash>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace devserver::crypto {

namespace {

// Uniform choice from an alphabet by rejection sampling, so no letter is favoured.
QString randomFrom(const QString &alphabet, int length)
{
    QString out;
    // For 26 letters, 256 % 26 = 22, so limit = 234 = 9 × 26: bytes 0–233 each map to a letter
    // nine times, and bytes 234–255 are dropped.
    const int limit = 256 - (256 % int(alphabet.size()));
    while (out.size() < length) {
        // Twice the needed count per round leaves room for rejected bytes; the outer loop asks for
        // more if too many were dropped.
        const QByteArray bytes = randomBytes(length * 2);
        for (const char c : bytes) {
            const int v = static_cast<unsigned char>(c);
            if (v >= limit)
                continue;
            out.append(alphabet[v % alphabet.size()]);
            if (out.size() == length)
                break;
        }
    }
    return out;
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    // RAND_bytes returns 1 only on success; any other value becomes an exception instead of a
    // buffer with uninitialised contents.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        throw std::runtime_error("the random generator failed");
    return out;
}

QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations)
{
    QByteArray out(32, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                          iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        throw std::runtime_error("password hashing failed");
    return out;
}

bool equalConstantTime(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Sizes are compared first, so only equal-length inputs reach CRYPTO_memcmp, whose running
    // time does not depend on where the bytes differ.
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QByteArray newToken()
{
    // 32 bytes encode to 43 base64url characters once the trailing '=' is left out.
    return randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString newInviteCode()
{
    // Sixteen letters are split into four groups of four joined by dashes.
    const QString letters = randomFrom(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), 16);
    return letters.mid(0, 4) + QLatin1Char('-') + letters.mid(4, 4) + QLatin1Char('-') + letters.mid(8, 4) +
           QLatin1Char('-') + letters.mid(12, 4);
}

QString normaliseInviteCode(const QString &code)
{
    return code.trimmed().toUpper();
}

QString newPassword()
{
    // 57 symbols: 256 % 57 = 28 gives limit 228, so each symbol is hit by four byte values.
    return randomFrom(QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789"), 20);
}

} // namespace devserver::crypto
