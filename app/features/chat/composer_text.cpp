/*
 * Gives the part of a paste that fits within the composer's length limit when it replaces the
 * current selection.
 */
#include "features/chat/composer_text.h"

#include "data/chat/page_meta.h"

#include <algorithm>

namespace velmora {

QString fitPastedText(const QString &current, qsizetype selectionStart, qsizetype selectionEnd, const QString &pasted,
                      qsizetype maxLength)
{
    const qsizetype start = std::clamp<qsizetype>(qMin(selectionStart, selectionEnd), 0, current.size());
    const qsizetype end = std::clamp<qsizetype>(qMax(selectionStart, selectionEnd), 0, current.size());
    // Room is the limit minus the text kept outside the selection: 3,990 characters with 5
    // selected leave 4,000 - 3,985 = 15; never below 0.
    const qsizetype room = qMax<qsizetype>(0, maxLength - (current.size() - (end - start)));
    return clampText(pasted, room);
}

} // namespace velmora
