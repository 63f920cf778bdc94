#pragma once

// Plain text made safe as the text of a markup document (a toast's XML, a
// notification body for a daemon that reads markup): "&", "<" and ">" become
// entities, and characters that XML 1.0 cannot carry at all (control
// characters other than tab and line breaks, lone surrogates) are dropped.

#include <QString>

namespace velmora {

QString markupText(const QString &text);

} // namespace velmora
