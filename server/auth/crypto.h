#pragma once

#include <QByteArray>
#include <QString>

namespace devserver::crypto {

// Cryptographically secure random bytes (OpenSSL's generator); throws on failure.
QByteArray randomBytes(int count);

// PBKDF2-HMAC-SHA256 with a 32-byte output.
QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations);

// Constant-time comparison of two byte strings of any length.
bool equalConstantTime(const QByteArray &a, const QByteArray &b);

QByteArray sha256(const QByteArray &data);

// An opaque bearer secret: 32 random bytes, base64url without padding.
QByteArray newToken();

// XXXX-XXXX-XXXX-XXXX from upper-case letters (about 75 bits).
QString newInviteCode();

// The form an invite code is stored and compared in: trimmed, upper-cased.
QString normaliseInviteCode(const QString &code);

// A password for the seeded owner: 20 characters from letters and digits.
QString newPassword();

} // namespace devserver::crypto
