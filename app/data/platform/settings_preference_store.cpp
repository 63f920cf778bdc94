#include "data/platform/settings_preference_store.h"

namespace velmora {

namespace {

QString statusText(QSettings::Status status)
{
    return status == QSettings::AccessError ? QStringLiteral("the preference file cannot be written")
                                            : QStringLiteral("the preference file is malformed");
}

} // namespace

SettingsPreferenceStore::SettingsPreferenceStore() : m_settings(std::make_unique<QSettings>()) {}

SettingsPreferenceStore::SettingsPreferenceStore(const QString &iniPath)
    : m_iniPath(iniPath), m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat))
{
}

QSettings &SettingsPreferenceStore::settings()
{
    if (!m_settings)
        m_settings = m_iniPath.isEmpty() ? std::make_unique<QSettings>()
                                         : std::make_unique<QSettings>(m_iniPath, QSettings::IniFormat);
    if (m_settings->status() == QSettings::FormatError)
        throw PreferenceStoreError(statusText(QSettings::FormatError).toStdString());
    return *m_settings;
}

void SettingsPreferenceStore::commit()
{
    m_settings->sync();
    const QSettings::Status status = m_settings->status();
    if (status == QSettings::NoError)
        return;
    // QSettings keeps its first error for good: without a fresh object every
    // later write would be reported as failed too, even once it succeeds (a
    // store that saves several keys would then stop after the first).
    // Made at the next use, not now: one made while the fault lasts starts
    // with the error too.
    m_settings.reset();
    throw PreferenceStoreError(statusText(status).toStdString());
}

bool SettingsPreferenceStore::contains(const QString &key)
{
    return settings().contains(key);
}

void SettingsPreferenceStore::remove(const QString &key)
{
    settings().remove(key);
    commit();
}

std::optional<QVariant> SettingsPreferenceStore::value(const QString &key)
{
    QSettings &s = settings();
    if (!s.contains(key))
        return std::nullopt;
    return s.value(key);
}

void SettingsPreferenceStore::setValue(const QString &key, const QVariant &value)
{
    settings().setValue(key, value);
    commit();
}

std::optional<QStringList> SettingsPreferenceStore::getStringList(const QString &key)
{
    const auto v = value(key);
    if (!v)
        return std::nullopt;
    // The INI form keeps no list of fewer than two items: an empty list reads
    // back as an invalid value and a one-item list as plain text.
    if (!v->isValid())
        return QStringList{};
    if (v->typeId() == QMetaType::QString)
        return QStringList{v->toString()};
    return VariantPreferenceStore::getStringList(key);
}

} // namespace velmora
