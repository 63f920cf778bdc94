/*
 * Saves one attachment. save copies its members into locals, awaits the fetch, creates the folder
 * and builds a contained path from the sanitised file name. It then writes through writeAtomically
 * and starts the reveal without awaiting it. Any exception becomes a failed SaveOutcome carrying
 * the "Could not save" text.
 */
#include "data/attachments/attachment_saver.h"

#include "core/task.h"
#include "data/attachments/attachment_files.h"

#include <QDir>
#include <QSaveFile>

#include <stdexcept>

namespace velmora {

using namespace Qt::StringLiterals;

AttachmentSaver::AttachmentSaver(Fetch fetch, std::shared_ptr<FileRevealer> revealer, QString folder)
    : m_fetch(std::move(fetch)), m_revealer(std::move(revealer)), m_folder(std::move(folder))
{
}

void AttachmentSaver::writeAtomically(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and replaces `path` only on commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.errorString().toStdString());
    // A short write counts as a failure; the reason is taken before cancelWriting discards the
    // temporary file.
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        throw std::runtime_error(error.toStdString());
    }
    if (!file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

QCoro::Task<SaveOutcome> AttachmentSaver::save(Attachment attachment)
{
    const QString failed = "Could not save "_L1 + attachment.filename();
    // Locals are used after the fetch suspends, so nothing is read through this object once it
    // resumes.
    const Fetch fetch = m_fetch;
    const std::shared_ptr<FileRevealer> revealer = m_revealer;
    // An empty folder means the downloads folder, looked up at each save.
    const QString folder = m_folder.isEmpty() ? downloadsFolder() : m_folder;
    try {
        const QByteArray bytes = co_await fetch(attachment.url());
        if (!QDir().mkpath(folder))
            throw std::runtime_error("cannot create the folder");
        const std::optional<QString> path = pathInside(folder, safeFilename(attachment));
        if (!path)
            throw std::runtime_error("the file name leaves the folder");
        writeAtomically(*path, bytes);
        // Shown in the file manager in the background: the outcome never waits for it.
        if (revealer)
            spawn(revealer->reveal(*path));
        co_return SaveOutcome{true, *path, "Saved to "_L1 + QDir::toNativeSeparators(*path)};
    } catch (const std::exception &) {
    }
    co_return SaveOutcome{false, {}, failed};
}

} // namespace velmora
