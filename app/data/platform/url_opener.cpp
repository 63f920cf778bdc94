/*
 * Hands the address to QDesktopServices and passes its result straight back.
 */
#include "data/platform/url_opener.h"

#include <QDesktopServices>

namespace velmora {

bool DesktopUrlOpener::open(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace velmora
