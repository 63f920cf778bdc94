#pragma once

// Saving an attachment to the user's computer: the bytes through the
// authorised client, written atomically into the downloads folder under a name
// that cannot leave it, then shown in the file manager without waiting on it.

#include "data/platform/file_revealer.h"
#include "domain/message.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace velmora {

struct SaveOutcome {
    bool saved = false;
    QString path;    // the written file when saved
    QString message; // "Saved to {path}" or "Could not save {filename}"
};

class AttachmentSaver {
public:
    using Fetch = std::function<QCoro::Task<QByteArray>(QString url)>;

    // `folder`: where files go (the downloads folder when empty).
    AttachmentSaver(Fetch fetch, std::shared_ptr<FileRevealer> revealer, QString folder = {});

    // Never throws; the outcome carries the text to show.
    QCoro::Task<SaveOutcome> save(Attachment attachment);

    // Writes bytes to `path` atomically: a failure leaves neither a partial file
    // nor a damaged earlier copy. Throws with the reason.
    static void writeAtomically(const QString &path, const QByteArray &bytes);

private:
    Fetch m_fetch;
    std::shared_ptr<FileRevealer> m_revealer;
    QString m_folder;
};

} // namespace velmora
