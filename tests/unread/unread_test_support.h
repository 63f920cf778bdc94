/*
 * Extends the in-memory preference store so tests can make reads or string writes throw
 * PreferenceStoreError while a flag is set, and count how many string writes went through. The
 * counter is bumped only after the failure check, so refused writes are not counted.
 */
#pragma once

// Preference stores that fail on demand and count their writes, for the
// unread store and notifier tests.

#include "data/platform/memory_preference_store.h"

namespace velmora::test {

class FlakyPreferenceStore : public MemoryPreferenceStore {
public:
    bool failReads = false;
    bool failWrites = false;
    int stringWrites = 0;

    bool contains(const QString &key) override
    {
        if (failReads)
            throw PreferenceStoreError("the preference file is malformed");
        return MemoryPreferenceStore::contains(key);
    }
    void setString(const QString &key, const QString &value) override
    {
        if (failWrites)
            throw PreferenceStoreError("the preference file cannot be written");
        ++stringWrites;
        MemoryPreferenceStore::setString(key, value);
    }

protected:
    // Guarded like contains(), so reads that go through value() fail too.
    std::optional<QVariant> value(const QString &key) override
    {
        if (failReads)
            throw PreferenceStoreError("the preference file is malformed");
        return MemoryPreferenceStore::value(key);
    }
};

} // namespace velmora::test
