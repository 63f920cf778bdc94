#pragma once

// An in-memory credential store for unit tests: entries in a map, optional
// failures per operation, and an optional delay so that concurrent callers
// really overlap.

#include "data/platform/credential_store.h"

#include <QCoro/QCoroTimer>
#include <QMap>

namespace velmora::test {

class FakeCredentialStore final : public CredentialStore {
public:
    QMap<QString, QString> entries;
    // When set, the operation throws CredentialStoreError with this text.
    std::optional<QString> readError;
    std::optional<QString> writeError;
    std::optional<QString> removeError;
    // Each operation waits this long first (0: completes without suspending).
    int delayMs = 0;
    int reads = 0;
    int writes = 0;
    int removes = 0;
    QStringList removedKeys;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        ++reads;
        co_await pause(delayMs);
        if (readError)
            throw CredentialStoreError(readError->toStdString());
        if (!entries.contains(key))
            co_return std::nullopt;
        co_return entries.value(key);
    }

    QCoro::Task<> write(QString key, QString value) override
    {
        ++writes;
        co_await pause(delayMs);
        if (writeError)
            throw CredentialStoreError(writeError->toStdString());
        entries.insert(key, value);
    }

    QCoro::Task<> remove(QString key) override
    {
        ++removes;
        co_await pause(delayMs);
        if (removeError)
            throw CredentialStoreError(removeError->toStdString());
        removedKeys << key;
        entries.remove(key);
    }

private:
    static QCoro::Task<> pause(int ms)
    {
        if (ms > 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
    }
};

} // namespace velmora::test
