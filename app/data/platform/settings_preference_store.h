#pragma once

// The preference store of the running application, kept by QSettings (an INI
// file under the user's configuration folder on Linux, the registry on Windows).

#include "data/platform/variant_preference_store.h"

#include <QSettings>

#include <memory>

namespace velmora {

class SettingsPreferenceStore : public VariantPreferenceStore {
public:
    // The user's store of this application (organisation and application name).
    SettingsPreferenceStore();
    // A store in the given INI file (tests, portable setups).
    explicit SettingsPreferenceStore(const QString &iniPath);

    std::optional<QStringList> getStringList(const QString &key) override;
    bool contains(const QString &key) override;
    void remove(const QString &key) override;

protected:
    std::optional<QVariant> value(const QString &key) override;
    void setValue(const QString &key, const QVariant &value) override;

private:
    QSettings &settings();
    void commit();

    QString m_iniPath; // empty: the user's store
    std::unique_ptr<QSettings> m_settings;
};

} // namespace velmora
