/*
 * Tracks one attachment's upload. The state follows from which of m_uploaded and m_error is set,
 * progress changes are emitted at most once per 33 ms, and image-named files get a thumbnail
 * decoded on a worker thread and registered with PendingThumbnails under a process-wide key. Once
 * the cancel token fires, or the upload has succeeded or failed, the setters change nothing.
 */
#include "features/chat/pending_attachment.h"

#include "data/attachments/attachment_image_loader.h"
#include "data/attachments/pending_thumbnails.h"

#include <QAtomicInteger>
#include <QFile>
#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kProgressIntervalMs = 33; // about 30 redraws a second

QString nextThumbnailKey()
{
    // Atomic, so keys stay unique across all attachments and threads.
    static QAtomicInteger<quint64> counter;
    return u"t%1"_s.arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

PendingAttachment::PendingAttachment(QString localId, QString path, QString name, qint64 size, QObject *parent)
    : QObject(parent), m_localId(std::move(localId)), m_path(std::move(path)), m_name(std::move(name)), m_size(size)
{
}

PendingAttachment::~PendingAttachment()
{
    // Removes the registered thumbnail so the image provider stops holding it.
    if (!m_thumbnailKey.isEmpty())
        PendingThumbnails::drop(m_thumbnailKey);
}

PendingAttachment::State PendingAttachment::state() const
{
    // Uploaded wins over Failed; the setters never let both be set.
    if (m_uploaded)
        return State::Uploaded;
    if (m_error)
        return State::Failed;
    return State::Uploading;
}

QUrl PendingAttachment::thumbnailSource() const
{
    if (m_thumbnailKey.isEmpty())
        return {};
    return QUrl("image://pending-thumbnail/"_L1 + m_thumbnailKey);
}

bool PendingAttachment::looksLikeImageName(const QString &name)
{
    const QString lower = name.toLower();
    for (const char *ext : {".png", ".jpg", ".jpeg", ".gif", ".webp"})
        if (lower.endsWith(QLatin1String(ext)))
            return true;
    return false;
}

void PendingAttachment::setProgress(double progress)
{
    if (cancelled() || !uploading())
        return;
    m_progress = qBound(0.0, progress, 1.0);
    if (m_flushQueued)
        return; // the queued redraw shows the latest value
    // The first call, or one 33 ms after the last emit, emits now; otherwise one timer covers the
    // rest, e.g. 10 ms after an emit it fires 23 ms later with the latest value.
    if (!m_sinceShown.isValid() || m_sinceShown.elapsed() >= kProgressIntervalMs) {
        flushProgress();
        return;
    }
    m_flushQueued = true;
    // The timer uses this object as context, so it never fires after the attachment is deleted.
    QTimer::singleShot(int(kProgressIntervalMs - m_sinceShown.elapsed()), Qt::PreciseTimer, this, [this] {
        m_flushQueued = false;
        if (!cancelled())
            flushProgress();
    });
}

void PendingAttachment::flushProgress()
{
    m_sinceShown.start();
    // Adding 1.0 keeps qFuzzyCompare usable near zero, where it fails for values like 0.0;
    // unchanged progress emits nothing.
    if (qFuzzyCompare(m_shownProgress + 1.0, m_progress + 1.0))
        return;
    m_shownProgress = m_progress;
    emit progressChanged();
}

void PendingAttachment::setUploaded(const Attachment &attachment)
{
    if (cancelled() || !uploading())
        return;
    m_uploaded = attachment;
    // Forces a full bar on success even if the last progress report was lower.
    m_progress = 1.0;
    flushProgress();
    emit stateChanged();
}

void PendingAttachment::setError(const QString &error)
{
    if (cancelled() || !uploading())
        return;
    m_error = error;
    emit stateChanged();
}

void PendingAttachment::cancel()
{
    m_cancel.cancel();
}

void PendingAttachment::startThumbnail()
{
    if (!looksLikeImage() || !m_thumbnailKey.isEmpty())
        return;
    const QString path = m_path;
    auto *watcher = new QFutureWatcher<QImage>(this);
    // The watcher is parented to this, so finished arrives on this object's thread and the handler
    // cannot outlive it.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher] {
        const QImage image = watcher->result();
        watcher->deleteLater();
        if (image.isNull())
            return; // the file glyph stays
        m_thumbnail = image;
        // The key is assigned only for a decoded image, so thumbnailSource stays empty and the
        // file glyph shows on failure.
        m_thumbnailKey = nextThumbnailKey();
        PendingThumbnails::put(m_thumbnailKey, image);
        emit thumbnailChanged();
    });
    // Read before the upload ends: a pasted file is deleted once it is sent.
    watcher->setFuture(QtConcurrent::run([path] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QImage();
        return AttachmentImageLoader::decodeScaled(&file, QSize(thumbnailEdge, thumbnailEdge));
    }));
}

} // namespace velmora
