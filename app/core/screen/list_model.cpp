/*
 * Exposes one row as a role-name map for QML, and publishes loading and error status only when it
 * really changes.
 */
#include "core/screen/list_model.h"

namespace velmora {

QVariantMap ListModelBase::get(int row) const
{
    QVariantMap map;
    // A row out of range yields an empty map.
    if (row < 0 || row >= rowCount())
        return map;
    const QModelIndex at = index(row);
    const auto names = roleNames();
    for (auto it = names.begin(); it != names.end(); ++it)
        map.insert(QString::fromUtf8(it.value()), data(at, it.key()));
    return map;
}

void ListModelBase::setStatus(bool loading, const QString &error)
{
    // Skipping an unchanged status keeps statusChanged, which also drives empty, from firing
    // needlessly.
    if (loading == m_loading && error == m_error)
        return;
    m_loading = loading;
    m_error = error;
    emit statusChanged();
}

} // namespace velmora
