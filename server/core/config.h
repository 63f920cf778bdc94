#pragma once

#include <QString>

namespace devserver {

// Settings of one server process. Shortened lifetimes and cheap hashing are
// only reachable with --test-faults (see main.cpp).
struct ServerConfig {
    static constexpr int kSafeIterationFloor = 600000; // PBKDF2-HMAC-SHA256
    static constexpr qint64 kMaxUploadBytes = 25 * 1024 * 1024;
    static constexpr int kMaxPerMessage = 10;

    QString dataDir;
    int pbkdf2Iterations = kSafeIterationFloor;
    qint64 accessTtlMs = 15 * 60 * 1000;
    qint64 refreshTtlMs = qint64(30) * 24 * 60 * 60 * 1000;
    bool testFaults = false;

    QString databasePath() const { return dataDir + QStringLiteral("/velmora.sqlite3"); }
    QString uploadsDir() const { return dataDir + QStringLiteral("/uploads"); }
    QString mediaPolicyPath() const { return dataDir + QStringLiteral("/media-policy.json"); }
};

} // namespace devserver
