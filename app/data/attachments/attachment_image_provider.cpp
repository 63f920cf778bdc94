#include "data/attachments/attachment_image_provider.h"

#include "core/task.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

class AttachmentImageResponse : public QQuickImageResponse {
public:
    // Called on the UI thread when the load ends.
    void finish(QImage image, QString error)
    {
        {
            // finish runs on the UI thread while textureFactory and errorString are called from Qt
            // Quick's threads, so all three take the same mutex.
            QMutexLocker lock(&m_mutex);
            m_image = std::move(image);
            m_error = std::move(error);
        }
        // Emitted after the lock is released, so a receiver that reads the image or error at once
        // does not wait on this mutex.
        emit finished();
    }
    QQuickTextureFactory *textureFactory() const override
    {
        QMutexLocker lock(&m_mutex);
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_error;
    }

private:
    mutable QMutex m_mutex;
    QImage m_image;
    QString m_error;
};

// Takes its arguments by value so the coroutine keeps them across its suspension.
QCoro::Task<> serve(QPointer<AttachmentImageLoader> loader, QPointer<AttachmentImageResponse> response,
                    QString address, QSize size)
{
    QImage image;
    QString error;
    try {
        // The getter may have produced no loader (no session), which ends as this error text.
        if (!loader)
            throw std::runtime_error("the image loader is gone");
        image = co_await loader->load(address, size);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    // The error is settled before the image is handed over: argument order is unspecified.
    if (error.isEmpty() && image.isNull())
        error = u"no image"_s;
    // If Qt Quick deleted the response meanwhile, the QPointer is null and the result is dropped.
    if (response)
        response->finish(std::move(image), error);
}

} // namespace

AttachmentImageProvider::AttachmentImageProvider(std::function<AttachmentImageLoader *()> loader)
    : m_loader(std::move(loader))
{
}

QUrl AttachmentImageProvider::sourceFor(const QString &attachmentUrl)
{
    return QUrl("image://"_L1 + providerId + u'/'
                + QString::fromLatin1(QUrl::toPercentEncoding(attachmentUrl)));
}

QString AttachmentImageProvider::addressOf(const QString &id)
{
    return QUrl::fromPercentEncoding(id.toUtf8());
}

QQuickImageResponse *AttachmentImageProvider::requestImageResponse(const QString &id,
                                                                   const QSize &requestedSize)
{
    // Returned to Qt Quick, which takes ownership; finished is emitted later by finish.
    auto *response = new AttachmentImageResponse;
    const QString address = addressOf(id);
    QPointer<AttachmentImageResponse> target(response);
    // The loader and the REST client live on the UI thread: the work goes there.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [getter = m_loader, target, address, requestedSize] {
            spawn(serve(QPointer<AttachmentImageLoader>(getter ? getter() : nullptr), target, address,
                        requestedSize));
        },
        Qt::QueuedConnection);
    return response;
}

} // namespace velmora
