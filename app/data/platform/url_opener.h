#pragma once

// Opens an address in the user's default browser.

#include <QUrl>

namespace velmora {

class UrlOpener {
public:
    UrlOpener() = default;
    virtual ~UrlOpener() = default;
    UrlOpener(const UrlOpener &) = delete;
    UrlOpener &operator=(const UrlOpener &) = delete;
    UrlOpener(UrlOpener &&) = delete;
    UrlOpener &operator=(UrlOpener &&) = delete;

    // Whether the platform accepted the address.
    virtual bool open(const QUrl &url) = 0;
};

class DesktopUrlOpener : public UrlOpener {
public:
    bool open(const QUrl &url) override;
};

} // namespace velmora
