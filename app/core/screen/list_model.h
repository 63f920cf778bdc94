#pragma once

// One list model for every list a screen shows (channels, members,
// conversations, invitations, messages): rows change by identifier, so a view
// keeps its scroll position, its delegates and their state when one row
// changes, and a record whose fields changed (a rename) is republished even
// though records compare equal by identifier.

#include "core/async_value.h"
#include "core/provider_container.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace velmora {

// What QML sees of every list: its rows and whether it is loading, failed or empty.
class ListModelBase : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool loading READ loading NOTIFY statusChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY statusChanged)
    Q_PROPERTY(QString error READ error NOTIFY statusChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY statusChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    // Loading and no rows to show yet (a reload with rows keeps showing them).
    [[nodiscard]] bool loading() const { return m_loading; }
    // The last load failed; rows of an earlier load may still be shown.
    [[nodiscard]] bool failed() const { return !m_error.isEmpty(); }
    [[nodiscard]] const QString &error() const { return m_error; }
    // Loaded, without failure, and without rows.
    [[nodiscard]] bool empty() const { return !m_loading && m_error.isEmpty() && rowCount() == 0; }
    [[nodiscard]] int count() const { return rowCount(); }

    // One row as a map of its roles (for views that need a row outside a delegate).
    Q_INVOKABLE QVariantMap get(int row) const;

signals:
    void statusChanged();
    void countChanged();

protected:
    void setStatus(bool loading, const QString &error);

private:
    bool m_loading = false;
    QString m_error;
};

template <class T>
class ListModel : public ListModelBase {
public:
    struct Role {
        QByteArray name;
        std::function<QVariant(const T &)> value;
    };
    using IdOf = std::function<QString(const T &)>;
    // Whether two records with the same identifier show the same; by default
    // every role's value is compared.
    using Same = std::function<bool(const T &, const T &)>;

    ListModel(IdOf id, QList<Role> roles, QObject *parent = nullptr)
        : ListModelBase(parent), m_id(std::move(id)), m_roles(std::move(roles))
    {
    }

    void setSame(Same same) { m_same = std::move(same); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_items.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const int row = index.row();
        const int r = role - Qt::UserRole - 1;
        if (index.parent().isValid() || row < 0 || row >= m_items.size() || r < 0 || r >= m_roles.size())
            return {};
        return m_roles[r].value(m_items[row]);
    }
    QHash<int, QByteArray> roleNames() const override
    {
        QHash<int, QByteArray> names;
        for (int r = 0; r < m_roles.size(); ++r)
            names.insert(Qt::UserRole + 1 + r, m_roles[r].name);
        return names;
    }

    [[nodiscard]] const QList<T> &items() const { return m_items; }
    [[nodiscard]] int indexOf(const QString &id) const
    {
        for (int i = 0; i < m_items.size(); ++i)
            if (m_id(m_items[i]) == id)
                return i;
        return -1;
    }
    [[nodiscard]] const T *find(const QString &id) const
    {
        const int i = indexOf(id);
        return i < 0 ? nullptr : &m_items[i];
    }

    // Makes the rows equal `next`, by identifier: rows that went are removed,
    // new ones inserted, moved ones moved, changed ones republished. A list
    // with a repeated identifier keeps its first occurrence.
    void setItems(QList<T> next)
    {
        const int before = rowCount();
        dedupe(next);
        QSet<QString> nextIds;
        nextIds.reserve(next.size());
        for (const T &item : next)
            nextIds.insert(m_id(item));

        // Rows that went, from the end, a contiguous run at a time.
        for (int i = static_cast<int>(m_items.size()) - 1; i >= 0;) {
            if (nextIds.contains(m_id(m_items[i]))) {
                --i;
                continue;
            }
            int first = i;
            while (first > 0 && !nextIds.contains(m_id(m_items[first - 1])))
                --first;
            beginRemoveRows({}, first, i);
            m_items.remove(first, i - first + 1);
            endRemoveRows();
            i = first - 1;
        }

        // Then walk the new order: keep, move into place, or insert.
        for (int i = 0; i < next.size(); ++i) {
            const QString id = m_id(next[i]);
            if (i < m_items.size() && m_id(m_items[i]) == id) {
                replaceAt(i, std::move(next[i]));
                continue;
            }
            int from = -1;
            for (int j = i + 1; j < m_items.size(); ++j)
                if (m_id(m_items[j]) == id) {
                    from = j;
                    break;
                }
            if (from >= 0) {
                beginMoveRows({}, from, from, {}, i);
                m_items.move(from, i);
                endMoveRows();
                replaceAt(i, std::move(next[i]));
            } else {
                beginInsertRows({}, i, i);
                m_items.insert(i, std::move(next[i]));
                endInsertRows();
            }
        }
        countMayHaveChanged(before);
    }

    // Shows an asynchronous list: its data (or the data it carries while
    // loading again or after a failure), and its status.
    void setAsync(const AsyncValue<QList<T>> &value)
    {
        // Without data of its own or carried, the rows of an earlier list stay (none at first).
        if (const QList<T> *items = value.valueOrNull())
            setItems(*items);
        const bool showingRows = value.hasValue();
        setStatus(value.isLoading() && !showingRows, value.hasError() ? errorText(value.error()) : QString());
    }

    // Follows a future provider until the subscription ends.
    [[nodiscard]] Subscription bind(Container &container, const FutureProvider<QList<T>> &provider)
    {
        auto subscription = container.listen(provider, [this](const AsyncValue<QList<T>> &v) { setAsync(v); });
        setAsync(container.read(provider));
        return subscription;
    }

    // Single-row changes for lists a screen keeps itself (a timeline).
    void insert(int row, T item)
    {
        const int before = rowCount();
        beginInsertRows({}, row, row);
        m_items.insert(row, std::move(item));
        endInsertRows();
        countMayHaveChanged(before);
    }
    void append(T item) { insert(static_cast<int>(m_items.size()), std::move(item)); }
    void insertMany(int row, QList<T> items)
    {
        if (items.isEmpty())
            return;
        const int before = rowCount();
        beginInsertRows({}, row, row + static_cast<int>(items.size()) - 1);
        for (int k = 0; k < items.size(); ++k)
            m_items.insert(row + k, std::move(items[k]));
        endInsertRows();
        countMayHaveChanged(before);
    }
    bool removeId(const QString &id)
    {
        const int row = indexOf(id);
        if (row < 0)
            return false;
        const int before = rowCount();
        beginRemoveRows({}, row, row);
        m_items.removeAt(row);
        endRemoveRows();
        countMayHaveChanged(before);
        return true;
    }
    // Republishes one row with new contents (same identifier).
    void replace(int row, T item) { replaceAt(row, std::move(item)); }
    void clear() { setItems({}); }
    void setLoadStatus(bool loading, const QString &error) { setStatus(loading, error); }

private:
    static QString errorText(const std::exception_ptr &error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return QStringLiteral("unknown error");
        }
    }

    // `before` rows before a change: tell of the count, and of emptiness when it flipped.
    void countMayHaveChanged(int before)
    {
        const int after = rowCount();
        if (after == before)
            return;
        emit countChanged();
        if ((before == 0) != (after == 0))
            emit statusChanged();
    }

    void dedupe(QList<T> &list) const
    {
        QSet<QString> seen;
        seen.reserve(list.size());
        list.removeIf([&](const T &item) {
            const QString id = m_id(item);
            if (seen.contains(id))
                return true;
            seen.insert(id);
            return false;
        });
    }

    bool same(const T &a, const T &b) const
    {
        if (m_same)
            return m_same(a, b);
        for (const Role &role : m_roles)
            if (role.value(a) != role.value(b))
                return false;
        return true;
    }

    void replaceAt(int row, T item)
    {
        const bool changed = !same(m_items[row], item);
        m_items[row] = std::move(item);
        if (changed) {
            const QModelIndex at = index(row);
            emit dataChanged(at, at);
        }
    }

    IdOf m_id;
    QList<Role> m_roles;
    Same m_same;
    QList<T> m_items;
};

} // namespace velmora
