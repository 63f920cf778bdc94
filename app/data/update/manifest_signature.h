#pragma once

// Ed25519 signatures of the update manifest: the publisher signs the exact
// bytes of manifest.json with its private key; a build that carries the public
// key uses a manifest only when the detached signature verifies.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace velmora {

inline constexpr qsizetype ed25519PublicKeyBytes = 32;
inline constexpr qsizetype ed25519SignatureBytes = 64;

// Whether `signature` is the Ed25519 signature of `message` under `publicKey`
// (32 raw bytes). False for a key or a signature of another length.
bool verifyEd25519(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

// The raw public key written in base64 (the form of the build option); none
// when the text is not the base64 of exactly 32 bytes.
std::optional<QByteArray> decodeEd25519PublicKey(const QString &base64);

} // namespace velmora
