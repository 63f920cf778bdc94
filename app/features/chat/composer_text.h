#pragma once

// Text pasted into the composer: what fits within its 4,000 characters.

#include <QString>

namespace velmora {

inline constexpr qsizetype kComposerMaxLength = 4000;

// The part of `pasted` that fits when it replaces [selectionStart, selectionEnd)
// of `current` (an empty range is the caret), never splitting a surrogate pair.
QString fitPastedText(const QString &current, qsizetype selectionStart, qsizetype selectionEnd, const QString &pasted,
                      qsizetype maxLength = kComposerMaxLength);

} // namespace velmora
