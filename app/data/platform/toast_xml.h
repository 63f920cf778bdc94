#pragma once

// The XML of a Windows toast with a title and a body. Both are plain text and
// are escaped: text from other users never becomes toast markup.

#include <QString>

namespace velmora {

QString toastXml(const QString &title, const QString &body);

} // namespace velmora
