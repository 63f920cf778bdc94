#pragma once

// The files in the composer of one chat panel: attaching (picker, drop, paste)
// within the server's limits, one upload per file started at once, removal,
// and what a send takes and gives back. A channel change or the end of the
// panel cancels every upload; an upload that ends afterwards changes nothing.
// Pasted images live in files of their own, deleted when their upload ends and
// when this object goes; the user's own files are never deleted.

#include "data/api/api_client.h"
#include "data/chat/pasted_images.h"
#include "data/platform/clipboard_image.h"
#include "features/chat/pending_attachment.h"

#include <QAbstractListModel>
#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Container;

// What the composer needs from the outside world.
struct ComposerAttachmentServices {
    std::function<QCoro::Task<UploadLimits>()> uploadLimits;
    std::function<QCoro::Task<Attachment>(QString path, QString name, ProgressCallback progress, CancelToken cancel)>
        upload;
    std::shared_ptr<ClipboardImageReader> clipboard;
    QString pastedFolder; // where pasted images are written
};

// The text of the limits, exactly as shown.
QString countLimitMessage(qint64 maxPerMessage);                // "You can attach 3 files to one message."
QString sizeLimitMessage(const QString &name, qint64 maxBytes); // "cat.png is larger than 25 MB."
QString formatLimit(qint64 maxBytes);                           // whole KB below 1 MiB, whole MB from there
// The name a picked or dropped file is sent under: its own name, never its folders.
QString attachmentNameOf(const QString &path);

class ComposerAttachments : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // The channel the panel shows; a change cancels every upload ("channel changed").
    Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY channelIdChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Some file is still uploading: the send waits ("Still uploading — one moment.").
    Q_PROPERTY(bool uploading READ uploading NOTIFY uploadingChanged)
    // Some file finished uploading and would go with the message.
    Q_PROPERTY(bool hasReady READ hasReady NOTIFY uploadingChanged)

public:
    enum Role { AttachmentRole = Qt::UserRole + 1, LocalIdRole, NameRole };

    static inline const QString pastedImageName = QStringLiteral("pasted-image.png");
    static inline const QString stillUploadingMessage = QStringLiteral("Still uploading \u2014 one moment.");
    static inline const QString uploadFailedMessage = QStringLiteral("Could not upload this file.");
    static inline constexpr std::chrono::milliseconds clipboardWait{300};

    explicit ComposerAttachments(QObject *parent = nullptr);
    ~ComposerAttachments() override;

    // Binds to the application's services (QML instances do this on completion).
    void attach(Container &container);
    void setServices(ComposerAttachmentServices services);

    [[nodiscard]] const QString &channelId() const { return m_channelId; }
    void setChannelId(const QString &channelId);
    [[nodiscard]] int count() const { return int(m_pending.size()); }
    [[nodiscard]] bool uploading() const;
    [[nodiscard]] bool hasReady() const;
    [[nodiscard]] QList<PendingAttachment *> pending() const { return m_pending; }
    Q_INVOKABLE velmora::PendingAttachment *at(int row) const { return m_pending.value(row); }

    // Attaches files given as (name, path) pairs, in order, within the limits.
    QCoro::Task<> attachFiles(QList<std::pair<QString, QString>> files);
    // The attach button's picker and a drop: local paths or file addresses.
    Q_INVOKABLE void attachPaths(const QStringList &paths);
    Q_INVOKABLE void attachUrls(const QList<QUrl> &urls);
    // The clipboard's image, if it holds one within 300 ms, attached as "pasted-image.png".
    QCoro::Task<bool> pasteImage();
    Q_INVOKABLE QCoro::QmlTask pasteImageFromClipboard();

    // Cancels and removes one file ("removed"); its upload never comes back.
    Q_INVOKABLE void remove(const QString &localId);
    // Cancels every upload and empties the strip.
    Q_INVOKABLE void cancelAll();

    // Sending: the ids of the finished uploads in order, and the attachments
    // held aside until the send ends (failed ones included).
    Q_INVOKABLE QStringList beginSend();
    // The message went out: the held attachments are gone.
    Q_INVOKABLE void sendSucceeded();
    // The message failed: the held attachments come back in front of any added
    // meanwhile, but only while the panel still shows the channel they were
    // meant for (otherwise they are dropped).
    Q_INVOKABLE void sendFailed();

    // The limits once fetched; none while unknown.
    [[nodiscard]] std::optional<UploadLimits> limits() const { return m_limits; }

    // QAbstractListModel
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // QQmlParserStatus
    void classBegin() override {}
    void componentComplete() override;

signals:
    void channelIdChanged();
    void countChanged();
    void uploadingChanged();
    // A refusal to show (the count or size limit); also sent to the window's messages.
    void complaint(const QString &text);

private:
    QCoro::Task<std::optional<UploadLimits>> _uploadLimits();
    QCoro::Task<> _upload(PendingAttachment *item);
    bool _current(const PendingAttachment *item, quint64 generation) const;
    void _complain(const QString &text);
    void _insert(qsizetype row, const QList<PendingAttachment *> &items);
    void _discardPasted(const QString &path);
    void _release(PendingAttachment *item);

    ComposerAttachmentServices m_services;
    std::unique_ptr<PastedImageFiles> m_pasted;
    QList<PendingAttachment *> m_pending;
    QList<PendingAttachment *> m_inSend;
    QString m_inSendChannel;
    std::optional<UploadLimits> m_limits;
    QString m_channelId;
    int m_nextLocalId = 0;
    quint64 m_generation = 0; // bumped by every channel change
};

} // namespace velmora
