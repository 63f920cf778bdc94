#pragma once

#include <QString>

namespace velmora {

// A short text for avatars: the first user-perceived character of the first
// and the last word of the name, upper-cased; "?" for a blank name.
QString initialsOf(const QString &name);

} // namespace velmora
