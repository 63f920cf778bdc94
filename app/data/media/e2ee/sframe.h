#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace velmora::media {

// Protects the frames of one local sender for one call (AES_128_GCM_SHA256_128).
// Keep one instance for the whole call: its counter never repeats, across
// renegotiations too. A new instance picks a fresh random key id epoch, so a
// sender that rejoins with the same shared key never reuses a nonce.
class SFrameEncryptor {
public:
    SFrameEncryptor(QByteArray sharedKey, QString senderIdentity);
    ~SFrameEncryptor();
    SFrameEncryptor(const SFrameEncryptor &) = delete;
    SFrameEncryptor &operator=(const SFrameEncryptor &) = delete;

    // frame = clear prefix (clearBytes, authenticated not encrypted) + payload.
    // Returns clear prefix + SFrame header + ciphertext + tag, or an empty array
    // when clearBytes does not fit the frame, the shared key is empty or the
    // counter is exhausted.
    QByteArray protect(QByteArrayView frame, int clearBytes = 0);
    quint64 keyId() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

// Opens the frames of every remote sender of one call. A frame that does not
// open (unknown sender, wrong key, altered bytes, replayed or too old counter)
// is dropped and counted.
class SFrameDecryptor {
public:
    explicit SFrameDecryptor(QByteArray sharedKey);
    ~SFrameDecryptor();
    SFrameDecryptor(const SFrameDecryptor &) = delete;
    SFrameDecryptor &operator=(const SFrameDecryptor &) = delete;

    void addSender(QString senderIdentity);
    void removeSender(const QString &senderIdentity);
    // Returns the clear frame (prefix + payload), or nullopt when it fails (counted).
    std::optional<QByteArray> unprotect(QByteArrayView data, int clearBytes = 0);
    quint64 failedFrames() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace velmora::media
