#include "data/platform/url_opener.h"

#include <QDesktopServices>

namespace velmora {

namespace {

class DesktopUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

} // namespace

std::shared_ptr<UrlOpener> UrlOpener::create()
{
    return std::make_shared<DesktopUrlOpener>();
}

} // namespace velmora
