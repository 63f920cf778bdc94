#pragma once

// Asks the operating system to open an address (the default browser for web
// links, the file manager for a folder).

#include <QList>
#include <QUrl>

#include <memory>

namespace velmora {

class UrlOpener {
public:
    UrlOpener() = default;
    virtual ~UrlOpener() = default;
    UrlOpener(const UrlOpener &) = delete;
    UrlOpener &operator=(const UrlOpener &) = delete;
    UrlOpener(UrlOpener &&) = delete;
    UrlOpener &operator=(UrlOpener &&) = delete;

    // False when the system reports that it could not open it.
    virtual bool openUrl(const QUrl &url) = 0;

    // The desktop's own opener.
    static std::shared_ptr<UrlOpener> create();
};

// Records what it was asked to open and answers as told (tests).
class FakeUrlOpener : public UrlOpener {
public:
    bool succeeds = true;
    QList<QUrl> opened;
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return succeeds;
    }
};

} // namespace velmora
