#pragma once

// A preference store that lives only in memory: for tests, and for runs that
// must not touch the user's saved choices.

#include "data/platform/variant_preference_store.h"

#include <QHash>

namespace velmora {

class MemoryPreferenceStore : public VariantPreferenceStore {
public:
    bool contains(const QString &key) override { return m_values.contains(key); }
    void remove(const QString &key) override { m_values.remove(key); }

protected:
    std::optional<QVariant> value(const QString &key) override
    {
        const auto it = m_values.constFind(key);
        if (it == m_values.cend())
            return std::nullopt;
        return *it;
    }
    void setValue(const QString &key, const QVariant &value) override { m_values.insert(key, value); }

private:
    QHash<QString, QVariant> m_values;
};

} // namespace velmora
