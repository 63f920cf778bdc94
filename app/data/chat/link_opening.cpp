/*
 * Opens a link only when it parses in strict mode and its scheme, in any case, is http or https; a
 * failed open is reported through `complain` when one is given.
 */
#include "data/chat/link_opening.h"

namespace velmora {

using namespace Qt::StringLiterals;

bool openLink(const QString &link, UrlOpener &opener, const std::function<void(const QString &)> &complain)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != "http"_L1 && scheme != "https"_L1)
        return false;
    if (opener.openUrl(url))
        return true;
    if (complain)
        complain("Could not open "_L1 + link);
    return false;
}

} // namespace velmora
