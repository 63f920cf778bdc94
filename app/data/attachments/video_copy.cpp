/*
 * Keeps a process-wide flag for inline video and writes fetched video bytes into a private
 * temporary folder. fetch awaits the bytes and checks a shared flag that this VideoCopy still
 * exists. It then creates the folder, restricts it to the owner and writes atomically; only then
 * does it take over the folder and path. remove and the destructor drop the folder, which deletes
 * the file with it.
 */
#include "data/attachments/video_copy.h"

#include "data/attachments/attachment_saver.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <stdexcept>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {
// Atomic, so it can be read from any thread.
std::atomic_bool g_inlineVideoAvailable{false};
} // namespace

bool inlineVideoAvailable()
{
    return g_inlineVideoAvailable;
}

void setInlineVideoAvailable(bool available)
{
    g_inlineVideoAvailable = available;
}

VideoCopy::~VideoCopy()
{
    *m_alive = false;
    remove();
}

void VideoCopy::remove()
{
    m_path.clear();
    m_dir.reset(); // QTemporaryDir removes itself and everything in it
}

QCoro::Task<QUrl> VideoCopy::fetch(Fetch fetch, QString url, QString extension)
{
    // A copy of the shared flag outlives this object, so after the await it tells whether the
    // destructor ran.
    const std::shared_ptr<bool> alive = m_alive;
    const QByteArray bytes = co_await fetch(std::move(url));
    if (!*alive)
        throw std::runtime_error("the video view is gone");
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/velmora-video-XXXXXX"_L1);
    if (!dir->isValid())
        throw std::runtime_error("cannot create a temporary folder");
    // Owner-only access to the folder; the file below is made owner read and write only.
    QFile::setPermissions(dir->path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = dir->filePath("video"_L1 + extension);
    AttachmentSaver::writeAtomically(path, bytes);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Replacing m_dir destroys any earlier folder and the video in it.
    m_dir = std::move(dir);
    m_path = path;
    co_return QUrl::fromLocalFile(path);
}

} // namespace velmora
