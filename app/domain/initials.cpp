/*
 * Turns a display name into avatar initials: it is trimmed and split on runs of whitespace, then
 * the first grapheme of the first and last words is joined and upper-cased. One word gives one
 * grapheme, and a blank name gives "?".
 */
#include "domain/initials.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace velmora {
namespace {

QString firstGrapheme(const QString &word)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? word.left(end) : word;
}

} // namespace

QString initialsOf(const QString &name)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Trimming first stops split from producing empty leading or trailing parts, so first and last
    // are real words.
    const QStringList parts = name.trimmed().split(blanks);
    if (parts.isEmpty() || parts.first().isEmpty())
        return QStringLiteral("?");
    if (parts.size() == 1)
        return firstGrapheme(parts.first()).toUpper();
    return (firstGrapheme(parts.first()) + firstGrapheme(parts.last())).toUpper();
}

} // namespace velmora
