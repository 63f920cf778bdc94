/*
 * Derives SFrame keys with HKDF-SHA256 from OpenSSL, and seals and opens frames with Nettle's
 * AES-128-GCM. A shared call key becomes a base key for each sender: extract, then expand with the
 * sender label and identity. A base key becomes a key and a salt for each key id: extract, then
 * expand with the key or salt label followed by the key id and cipher suite. Each frame's nonce is
 * that salt with its counter folded into the last eight bytes, and wipe cleanses secrets the code
 * owns alone.
 */
#include "data/media/e2ee/sframe_keys.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <nettle/gcm.h>

#include <QCryptographicHash>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace velmora::media::sframe {

namespace {

const QByteArray kSenderLabel = QByteArrayLiteral("Velmora SFrame 1.0 sender ");
const QByteArray kKeyIdLabel = QByteArrayLiteral("Velmora SFrame 1.0 key id ");
const QByteArray kSecretKeyLabel = QByteArrayLiteral("SFrame 1.0 Secret key ");
const QByteArray kSecretSaltLabel = QByteArrayLiteral("SFrame 1.0 Secret salt ");

struct KdfCtxDeleter {
    void operator()(EVP_KDF_CTX *ctx) const { EVP_KDF_CTX_free(ctx); }
};

QByteArray hkdf(int mode, QByteArrayView salt, QByteArrayView keyMaterial, QByteArrayView info, int length)
{
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        throw std::runtime_error("HKDF is not available");
    std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(EVP_KDF_CTX_new(kdf));
    EVP_KDF_free(kdf);
    if (!ctx)
        throw std::runtime_error("HKDF context");
    char digest[] = "SHA256";
    // Six slots: mode, digest, key, optional salt, optional info and the end marker; an empty salt
    // or info is left out rather than passed as empty.
    OSSL_PARAM params[6];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_KEY, const_cast<char *>(keyMaterial.data()), size_t(keyMaterial.size()));
    if (!salt.isEmpty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char *>(salt.data()),
                                                        size_t(salt.size()));
    if (!info.isEmpty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(info.data()),
                                                        size_t(info.size()));
    params[n] = OSSL_PARAM_construct_end();
    QByteArray out(length, '\0');
    if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), size_t(length), params) != 1)
        throw std::runtime_error("HKDF derivation failed");
    return out;
}

} // namespace

KeyMaterial::~KeyMaterial()
{
    wipe(key);
    wipe(salt);
}

void wipe(QByteArray &secret)
{
    // Only a buffer this array owns alone is wiped; a shared one still serves its other owners.
    if (!secret.isEmpty() && !secret.isDetached())
        return;
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    secret.clear();
}

QByteArray hkdfExtract(QByteArrayView salt, QByteArrayView ikm)
{
    return hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, salt, ikm, {}, 32);
}

QByteArray hkdfExpand(QByteArrayView prk, QByteArrayView info, int length)
{
    return hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, {}, prk, info, length);
}

QByteArray senderBaseKey(QByteArrayView sharedKey, const QString &identity)
{
    QByteArray prk = hkdfExtract({}, sharedKey);
    QByteArray base = hkdfExpand(prk, kSenderLabel + identity.toUtf8(), 32);
    wipe(prk);
    return base;
}

quint32 identityTag(const QString &identity)
{
    // The tag is the first four bytes of SHA-256 over the key id label and the identity, read
    // big-endian.
    const QByteArray digest = QCryptographicHash::hash(kKeyIdLabel + identity.toUtf8(), QCryptographicHash::Sha256);
    return (quint32(quint8(digest[0])) << 24) | (quint32(quint8(digest[1])) << 16)
        | (quint32(quint8(digest[2])) << 8) | quint32(quint8(digest[3]));
}

KeyMaterial deriveKeySalt(quint64 keyId, QByteArrayView baseKey)
{
    // Suffix: the key id as 8 big-endian bytes, then the cipher suite as 2, so each key id yields
    // its own key and salt.
    QByteArray suffix;
    for (int i = 7; i >= 0; --i)
        suffix.append(char((keyId >> (8 * i)) & 0xff));
    suffix.append(char(kCipherSuite >> 8));
    suffix.append(char(kCipherSuite & 0xff));
    QByteArray secret = hkdfExtract({}, baseKey);
    KeyMaterial material(hkdfExpand(secret, kSecretKeyLabel + suffix, kKeySize),
                         hkdfExpand(secret, kSecretSaltLabel + suffix, kNonceSize));
    wipe(secret);
    return material;
}

Nonce makeNonce(QByteArrayView salt, quint64 counter)
{
    Nonce nonce{};
    std::copy_n(reinterpret_cast<const unsigned char *>(salt.data()), std::min<qsizetype>(salt.size(), kNonceSize),
                nonce.begin());
    // Example: counter 1 flips only the lowest bit of the salt's last byte; counter 256 flips the
    // lowest bit of the byte before it.
    for (int i = 0; i < 8; ++i)
        nonce[kNonceSize - 1 - i] ^= quint8((counter >> (8 * i)) & 0xff);
    return nonce;
}

// Nettle's GCM: the same AES-NI and carry-less multiply code paths as OpenSSL's,
// but a frame costs a few plain calls where OpenSSL 3 goes through its provider
// parameter lookups three times per frame, which was most of the time spent.
struct GcmKey::Contexts {
    gcm_aes128_ctx ctx;
    // The key schedule is cleansed when the key goes.
    ~Contexts() { OPENSSL_cleanse(&ctx, sizeof ctx); }
};

namespace {

const quint8 *bytes(QByteArrayView data)
{
    return reinterpret_cast<const quint8 *>(data.data());
}

} // namespace

GcmKey::GcmKey(QByteArrayView key) : d(std::make_unique<Contexts>())
{
    if (key.size() != kKeySize)
        throw std::invalid_argument("an AES-128 key is 16 bytes");
    // The key schedule is set once; each seal or open resets only the IV and the running state.
    gcm_aes128_set_key(&d->ctx, bytes(key));
}

GcmKey::~GcmKey() = default;

bool GcmKey::seal(const Nonce &nonce, QByteArrayView aad, QByteArrayView plaintext, char *out)
{
    auto *o = reinterpret_cast<quint8 *>(out);
    gcm_aes128_set_iv(&d->ctx, nonce.size(), nonce.data());
    gcm_aes128_update(&d->ctx, size_t(aad.size()), bytes(aad));
    gcm_aes128_encrypt(&d->ctx, size_t(plaintext.size()), o, bytes(plaintext));
    // Reports success in every case; the tag is written right after the ciphertext in out.
    gcm_aes128_digest(&d->ctx, kTagSize, o + plaintext.size());
    return true;
}

bool GcmKey::open(const Nonce &nonce, QByteArrayView aad, QByteArrayView sealed, char *out)
{
    if (sealed.size() < kTagSize)
        return false;
    const qsizetype textSize = sealed.size() - kTagSize;
    auto *o = reinterpret_cast<quint8 *>(out);
    gcm_aes128_set_iv(&d->ctx, nonce.size(), nonce.data());
    gcm_aes128_update(&d->ctx, size_t(aad.size()), bytes(aad));
    // The plaintext lands in out before the tag is checked, so callers must discard out when this
    // returns false.
    gcm_aes128_decrypt(&d->ctx, size_t(textSize), o, bytes(sealed));
    quint8 tag[kTagSize];
    gcm_aes128_digest(&d->ctx, kTagSize, tag);
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return CRYPTO_memcmp(tag, bytes(sealed) + textSize, kTagSize) == 0;
}

} // namespace velmora::media::sframe
