/*
 * Holds one process-wide name-to-view map: add() inserts or replaces, while view() and has() only
 * read it.
 */
#include "core/screen/pages.h"

#include <QHash>

namespace velmora::pages {

namespace {
QHash<QString, QUrl> &registry()
{
    // Built on first call, so Registration objects constructed by other files' static initialisers
    // never reach it unconstructed.
    static QHash<QString, QUrl> views;
    return views;
}
} // namespace

void add(const QString &name, const QUrl &view)
{
    registry().insert(name, view);
}

QUrl view(const QString &name)
{
    return registry().value(name);
}

bool has(const QString &name)
{
    return registry().contains(name);
}

Registration::Registration(const char *name, const char *view)
{
    add(QString::fromLatin1(name), QUrl(QString::fromLatin1(view)));
}

} // namespace velmora::pages
