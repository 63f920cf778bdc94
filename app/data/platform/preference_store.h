#pragma once

// The key-value preference store: small typed values that outlive the process
// (palette, unread counts and mutes, capture settings). Reads give nothing for
// a missing key; a value of another type, or a store that cannot be read or
// written, throws PreferenceStoreError. Callers are stores of their own that
// log and fall back; nothing here logs.

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace velmora {

class PreferenceStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PreferenceStore {
public:
    PreferenceStore() = default;
    virtual ~PreferenceStore() = default;
    PreferenceStore(const PreferenceStore &) = delete;
    PreferenceStore &operator=(const PreferenceStore &) = delete;
    PreferenceStore(PreferenceStore &&) = delete;
    PreferenceStore &operator=(PreferenceStore &&) = delete;

    virtual std::optional<QString> getString(const QString &key) = 0;
    virtual std::optional<QStringList> getStringList(const QString &key) = 0;
    virtual std::optional<bool> getBool(const QString &key) = 0;
    virtual std::optional<qint64> getInt(const QString &key) = 0;
    virtual std::optional<double> getDouble(const QString &key) = 0;

    virtual void setString(const QString &key, const QString &value) = 0;
    virtual void setStringList(const QString &key, const QStringList &value) = 0;
    virtual void setBool(const QString &key, bool value) = 0;
    virtual void setInt(const QString &key, qint64 value) = 0;
    virtual void setDouble(const QString &key, double value) = 0;

    virtual bool contains(const QString &key) = 0;
    virtual void remove(const QString &key) = 0;
};

} // namespace velmora
