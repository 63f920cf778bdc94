#pragma once

// A video attachment for the media player: fetched through the authorised REST
// client into a private temporary file (never a token in an address), removed
// when this object goes.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>

namespace velmora {

// Whether the media player library initialised at start-up; inline video
// plays only while true. Set once by start-up.
bool inlineVideoAvailable();
void setInlineVideoAvailable(bool available);

class VideoCopy {
public:
    using Fetch = std::function<QCoro::Task<QByteArray>(QString url)>;

    VideoCopy() = default;
    ~VideoCopy(); // removes the file and its private folder
    VideoCopy(const VideoCopy &) = delete;
    VideoCopy &operator=(const VideoCopy &) = delete;
    VideoCopy(VideoCopy &&) = delete;
    VideoCopy &operator=(VideoCopy &&) = delete;

    // Fetches `url` and writes it to "<private folder>/video<extension>";
    // the local file's address. Throws when fetching or writing fails.
    QCoro::Task<QUrl> fetch(Fetch fetch, QString url, QString extension);

    [[nodiscard]] QString path() const { return m_path; }
    void remove();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velmora
