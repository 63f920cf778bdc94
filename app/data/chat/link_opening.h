#pragma once

// Opening a link of a message body or a preview card in the browser.

#include "data/platform/url_opener.h"

#include <QString>

#include <functional>

namespace velmora {

// Opens http and https links through `opener`; anything else (another scheme,
// text that does not parse) does nothing. When the system cannot open it,
// `complain` gets "Could not open " and the link. True when it was opened.
bool openLink(const QString &link, UrlOpener &opener, const std::function<void(const QString &)> &complain);

} // namespace velmora
