#pragma once

// The typed part of a preference store built on QVariant values. Stores that
// keep their values as text (an INI file) give back strings for everything,
// so the typed reads accept the text forms of their type as well.

#include "data/platform/preference_store.h"

#include <QVariant>

namespace velmora {

class VariantPreferenceStore : public PreferenceStore {
public:
    std::optional<QString> getString(const QString &key) override;
    std::optional<QStringList> getStringList(const QString &key) override;
    std::optional<bool> getBool(const QString &key) override;
    std::optional<qint64> getInt(const QString &key) override;
    std::optional<double> getDouble(const QString &key) override;

    void setString(const QString &key, const QString &value) override;
    void setStringList(const QString &key, const QStringList &value) override;
    void setBool(const QString &key, bool value) override;
    void setInt(const QString &key, qint64 value) override;
    void setDouble(const QString &key, double value) override;

protected:
    // Nothing for a missing key.
    virtual std::optional<QVariant> value(const QString &key) = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
};

} // namespace velmora
