#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <array>
#include <memory>
#include <optional>

namespace velmora::media::sframe {

// AES_128_GCM_SHA256_128: 16-byte key, 12-byte nonce, 16-byte tag, HKDF-SHA256.
inline constexpr quint16 kCipherSuite = 0x0004;
inline constexpr int kKeySize = 16;
inline constexpr int kNonceSize = 12;
inline constexpr int kTagSize = 16;

// Key and salt of one key id; the bytes are wiped when it goes away.
struct KeyMaterial {
    QByteArray key;
    QByteArray salt;
    KeyMaterial() = default;
    KeyMaterial(QByteArray k, QByteArray s) : key(std::move(k)), salt(std::move(s)) { }
    KeyMaterial(const KeyMaterial &) = default;
    KeyMaterial(KeyMaterial &&) = default;
    KeyMaterial &operator=(const KeyMaterial &) = default;
    KeyMaterial &operator=(KeyMaterial &&) = default;
    ~KeyMaterial();
};

// Overwrites the bytes of a secret in place (no copy is made first).
void wipe(QByteArray &secret);

QByteArray hkdfExtract(QByteArrayView salt, QByteArrayView ikm);
QByteArray hkdfExpand(QByteArrayView prk, QByteArrayView info, int length);

// The base key of one sender: the call's shared key bound to the sender's identity.
QByteArray senderBaseKey(QByteArrayView sharedKey, const QString &identity);

// The upper 32 bits of every key id the sender uses (the lower 32 are a random epoch).
quint32 identityTag(const QString &identity);

inline quint64 makeKeyId(quint32 tag, quint32 epoch) { return (quint64(tag) << 32) | epoch; }
inline quint32 keyIdTag(quint64 keyId) { return quint32(keyId >> 32); }
inline quint32 keyIdEpoch(quint64 keyId) { return quint32(keyId & 0xffffffffu); }

// The SFrame key and salt of a key id under a base key.
KeyMaterial deriveKeySalt(quint64 keyId, QByteArrayView baseKey);

using Nonce = std::array<unsigned char, kNonceSize>;

// salt XOR the counter, big-endian, right-aligned.
Nonce makeNonce(QByteArrayView salt, quint64 counter);

// AES-128-GCM under one key, scheduled once; each call then sets the nonce.
// Not for use by two threads at once.
class GcmKey {
public:
    explicit GcmKey(QByteArrayView key); // throws unless the key is 16 bytes
    ~GcmKey();
    GcmKey(const GcmKey &) = delete;
    GcmKey &operator=(const GcmKey &) = delete;

    // Writes the ciphertext and then the tag (plaintext.size() + kTagSize bytes) to `out`.
    bool seal(const Nonce &nonce, QByteArrayView aad, QByteArrayView plaintext, char *out);
    // Writes sealed.size() - kTagSize bytes to `out`; false when it does not authenticate.
    bool open(const Nonce &nonce, QByteArrayView aad, QByteArrayView sealed, char *out);

private:
    struct Contexts;
    std::unique_ptr<Contexts> d;
};

} // namespace velmora::media::sframe
