/*
 * Keeps the list model of files attached in one composer. attachFiles checks each file against the
 * server's count and size limits, appends the accepted ones to m_pending, and starts a thumbnail
 * and an upload for each. A generation counter, bumped on every channel change, together with
 * membership in m_pending decides whether a late upload result is applied. beginSend moves the
 * whole list into m_inSend; sendSucceeded releases it, and sendFailed puts it back at the front if
 * the channel is unchanged. Pasted clipboard images are written to files owned by m_pasted and
 * discarded once their upload returns or the item is released.
 */
#include "features/chat/composer_attachments.h"

#include "core/messages.h"
#include "core/provider_container.h"
#include "core/provider_scope.h"
#include "core/task.h"
#include "providers/chat_providers.h"
#include "providers/chat_providers.h"
#include "providers/session_providers.h"

#include <QCoro/QCoroSignal>
#include <QFileInfo>

#include <cmath>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// Carries the clipboard's answer to a paste that may have stopped waiting for it.
class ClipboardAnswer : public QObject {
    Q_OBJECT
public:
    // Empty until readClipboard stores the reader's result, and reset again when the read throws.
    std::optional<QByteArray> png;
signals:
    void answered();
};

// Reader and answer are shared so both outlive a paste that gave up after clipboardWait; a failed
// read still ends in answered() with png empty.
QCoro::Task<> readClipboard(std::shared_ptr<ClipboardImageReader> reader, std::shared_ptr<ClipboardAnswer> answer)
{
    try {
        answer->png = co_await reader->readPng();
    } catch (const std::exception &) {
        answer->png.reset();
    }
    // Emitted on success and failure alike, so a waiting paste always wakes before its timeout.
    emit answer->answered();
}

} // namespace

// Rounds to whole KB below 1,048,576 bytes and whole MB from there: 500,000 gives "488 KB",
// 26,214,400 gives "25 MB", and 1,048,575 gives "1024 KB".
QString formatLimit(qint64 maxBytes)
{
    if (maxBytes < 1'048'576)
        return u"%1 KB"_s.arg(qint64(std::round(double(maxBytes) / 1024.0)));
    return u"%1 MB"_s.arg(qint64(std::round(double(maxBytes) / 1'048'576.0)));
}

QString countLimitMessage(qint64 maxPerMessage)
{
    // Only exactly 1 takes the singular; 0 reads "0 files".
    return u"You can attach %1 %2 to one message."_s.arg(maxPerMessage).arg(maxPerMessage == 1 ? u"file"_s
                                                                                                : u"files"_s);
}

QString sizeLimitMessage(const QString &name, qint64 maxBytes)
{
    return u"%1 is larger than %2."_s.arg(name, formatLimit(maxBytes));
}

QString attachmentNameOf(const QString &path)
{
    // Both separators count, so "C:\docs\a.txt" gives "a.txt"; with neither present lastIndexOf
    // gives -1, cut + 1 is 0 and the whole path is returned.
    const qsizetype cut = qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

ComposerAttachments::ComposerAttachments(QObject *parent) : QAbstractListModel(parent) {}

ComposerAttachments::~ComposerAttachments()
{
    // Items are children of this object and are deleted with it; cancelling their tokens first
    // lets running uploads abort and their results be ignored.
    for (PendingAttachment *item : std::as_const(m_pending))
        item->cancel();
    for (PendingAttachment *item : std::as_const(m_inSend))
        item->cancel();
    // m_pasted goes last and deletes every pasted file it still owns.
}

void ComposerAttachments::componentComplete()
{
    // With no provider scope no services are bound: limits stay unknown and every upload ends with
    // uploadFailedMessage.
    if (Container *c = ProviderScope::of(this))
        attach(*c);
}

void ComposerAttachments::attach(Container &container)
{
    // The lambdas capture the shared pointer, so the client lives as long as these services do.
    std::shared_ptr<ApiClient> api = container.read(apiClientProvider);
    ComposerAttachmentServices services;
    services.uploadLimits = [api]() { return api->uploadLimits(); };
    services.upload = [api](QString path, QString name, ProgressCallback progress, CancelToken cancel) {
        return api->uploadAttachment(std::move(path), std::move(name), std::move(progress), std::move(cancel));
    };
    services.clipboard = container.read(clipboardImageReaderProvider);
    services.pastedFolder = container.read(pastedImagesFolderProvider);
    setServices(std::move(services));
}

void ComposerAttachments::setServices(ComposerAttachmentServices services)
{
    m_services = std::move(services);
    // Pasted files written under the old services are deleted before a new store, possibly for
    // another folder, replaces it.
    if (m_pasted)
        m_pasted->discardAll();
    m_pasted = std::make_unique<PastedImageFiles>(m_services.pastedFolder);
}

void ComposerAttachments::setChannelId(const QString &channelId)
{
    if (channelId == m_channelId)
        return;
    // Bumped before cancelAll so an attachFiles still awaiting the limits, and any upload still
    // running, see a different generation and change nothing.
    ++m_generation;
    cancelAll();
    m_channelId = channelId;
    emit channelIdChanged();
}

bool ComposerAttachments::uploading() const
{
    // Counts only listed items in the Uploading state; items held by beginSend are not counted.
    return std::any_of(m_pending.cbegin(), m_pending.cend(), [](const PendingAttachment *p) { return p->uploading(); });
}

bool ComposerAttachments::hasReady() const
{
    return std::any_of(m_pending.cbegin(), m_pending.cend(),
                       [](const PendingAttachment *p) { return p->uploaded().has_value(); });
}

// Serves the cached limits; otherwise awaits the service and caches only a success, writing
// through a QPointer because this object may be destroyed during the await.
QCoro::Task<std::optional<UploadLimits>> ComposerAttachments::_uploadLimits()
{
    if (m_limits)
        co_return std::optional<UploadLimits>(m_limits);
    if (!m_services.uploadLimits)
        co_return std::nullopt;
    const QPointer<ComposerAttachments> self(this);
    try {
        const UploadLimits limits = co_await m_services.uploadLimits();
        if (self)
            self->m_limits = limits;
        co_return limits;
    } catch (const std::exception &) {
        co_return std::nullopt; // unknown limits refuse nothing; the next attach asks again
    }
}

QCoro::Task<> ComposerAttachments::attachFiles(QList<std::pair<QString, QString>> files)
{
    const QPointer<ComposerAttachments> self(this);
    const quint64 generation = m_generation;
    // The only await in this method; afterwards a destroyed composer or a channel change drops the
    // whole batch silently.
    const std::optional<UploadLimits> limits = co_await _uploadLimits();
    if (!self || m_generation != generation)
        co_return;
    // A limit of 0 is no limit that the client could know: the server decides when sending.
    const qint64 maxCount = limits ? limits->maxPerMessage : 0;
    const qint64 maxBytes = limits ? limits->maxBytes : 0;
    QList<PendingAttachment *> added;
    // No await from here on: the count below is the count at the moment each file is added.
    for (const std::pair<QString, QString> &file : std::as_const(files)) {
        const QString &name = file.first;
        const QString &path = file.second;
        // Example: maxCount 3, two listed and one already accepted gives 3 - 3 = 0, so one
        // complaint is shown and every remaining file is skipped.
        if (maxCount > 0 && maxCount - (m_pending.size() + added.size()) < 1) {
            _complain(countLimitMessage(maxCount));
            break;
        }
        const QFileInfo info(path);
        // A missing file counts as 0 bytes and passes the size check; the upload decides its fate.
        const qint64 size = info.exists() ? info.size() : 0;
        // A size refusal skips only this file, one complaint per refused file.
        if (maxBytes > 0 && size > maxBytes) {
            _complain(sizeLimitMessage(name, maxBytes));
            continue;
        }
        // Local ids come from a per-composer counter and are unique within it; the item is
        // parented to this model.
        auto *item = new PendingAttachment(u"local-%1"_s.arg(m_nextLocalId++), path, name, size, this);
        added.append(item);
    }
    if (added.isEmpty())
        co_return;
    // All accepted files are inserted in one row insertion before their uploads start, so _current
    // finds each item in m_pending.
    _insert(m_pending.size(), added);
    for (PendingAttachment *item : std::as_const(added)) {
        item->startThumbnail();
        spawn(_upload(item));
    }
}

void ComposerAttachments::attachPaths(const QStringList &paths)
{
    QList<std::pair<QString, QString>> files;
    for (const QString &path : paths)
        files.append({attachmentNameOf(path), path});
    spawn(attachFiles(std::move(files)));
}

void ComposerAttachments::attachUrls(const QList<QUrl> &urls)
{
    QStringList paths;
    for (const QUrl &url : urls)
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    attachPaths(paths);
}

// Returns false when nothing could be attached; true once an image file was written and handed to
// attachFiles, even if a limit then refused it.
QCoro::Task<bool> ComposerAttachments::pasteImage()
{
    if (!m_services.clipboard || !m_pasted)
        co_return false;
    const QPointer<ComposerAttachments> self(this);
    auto answer = std::make_shared<ClipboardAnswer>();
    // The task starts at once, so a reader that answers without suspending has already set png
    // when spawn returns and the wait is skipped.
    spawn(readClipboard(m_services.clipboard, answer));
    if (!answer->png) {
        // A slow clipboard counts as one without an image.
        if (!co_await qCoro(answer.get(), &ClipboardAnswer::answered, clipboardWait))
            co_return false;
    }
    if (!self || !answer->png || answer->png->isEmpty())
        co_return false;
    // Fails when the image cannot be written to the pasted folder; nothing is attached then.
    const std::optional<QString> path = m_pasted->write(*answer->png);
    if (!path)
        co_return false;
    QList<std::pair<QString, QString>> files;
    files.append({pastedImageName, *path});
    co_await attachFiles(std::move(files));
    if (!self)
        co_return true;
    // Refused by a limit, or the channel changed meanwhile: the file is not needed.
    bool listed = false;
    // The path identifies the pasted file; an empty scan result means attachFiles did not list it.
    for (const PendingAttachment *p : std::as_const(m_pending))
        listed = listed || p->path() == *path;
    if (!listed)
        _discardPasted(*path);
    co_return true;
}

QCoro::QmlTask ComposerAttachments::pasteImageFromClipboard()
{
    return pasteImage();
}

// An item is stale once the generation moved on, it was deleted or cancelled, or it left m_pending
// through remove, cancelAll or beginSend.
bool ComposerAttachments::_current(const PendingAttachment *item, quint64 generation) const
{
    return m_generation == generation && item && !item->cancelled() && m_pending.contains(item);
}

QCoro::Task<> ComposerAttachments::_upload(PendingAttachment *item)
{
    // Plain values and guards made here: g++ 12 destroys the captures of a lambda
    // (or a guard parameter) twice when an awaited task ends in an exception.
    const QPointer<ComposerAttachments> self(this);
    const QPointer<PendingAttachment> pending(item);
    const quint64 generation = m_generation;
    const QString path = item->path();
    const QString name = item->name();
    const CancelToken cancel = item->cancelToken();
    const auto upload = m_services.upload;
    // The callback holds a QPointer so a deleted item is skipped, and a total of 0 is ignored so
    // no division by zero occurs.
    ProgressCallback progress = [item = QPointer<PendingAttachment>(item)](qint64 sent, qint64 total) {
        if (item && total > 0)
            item->setProgress(double(sent) / double(total));
    };
    std::optional<Attachment> uploaded;
    std::optional<QString> error;
    try {
        if (!upload)
            throw std::runtime_error("no upload service");
        uploaded = co_await upload(path, name, std::move(progress), cancel);
    } catch (const ApiException &refusal) {
        error = refusal.message();
    } catch (const TransportFailure &failure) {
        // A cancelled transfer sets no error text, so a cancelled item keeps no failure message.
        if (!failure.isCancelled())
            error = uploadFailedMessage;
    } catch (const std::exception &) {
        error = uploadFailedMessage;
    }
    // Results count only while the file is still listed in the channel it was attached in.
    if (!self)
        co_return;
    // pending.data() is null if the item was deleted meanwhile; _current rejects null.
    if (self->_current(pending.data(), generation)) {
        if (uploaded)
            pending->setUploaded(*uploaded);
        else if (error)
            pending->setError(*error);
    }
    // Runs on every outcome, stale or cancelled included; this is where the pasted file of an item
    // released mid-upload is finally deleted.
    self->_discardPasted(path);
}

void ComposerAttachments::remove(const QString &localId)
{
    // An unknown id changes nothing.
    for (qsizetype row = 0; row < m_pending.size(); ++row) {
        if (m_pending[row]->localId() != localId)
            continue;
        PendingAttachment *item = m_pending[row];
        beginRemoveRows({}, int(row), int(row));
        m_pending.remove(row);
        endRemoveRows();
        // Released only after the row is gone; deleteLater keeps the object valid for handlers
        // still on the stack.
        _release(item);
        emit countChanged();
        emit uploadingChanged();
        return;
    }
}

void ComposerAttachments::cancelAll()
{
    if (m_pending.isEmpty())
        return;
    // One reset instead of per-row removals; views rebuild from the emptied list.
    beginResetModel();
    const QList<PendingAttachment *> items = std::exchange(m_pending, {});
    endResetModel();
    for (PendingAttachment *item : items)
        _release(item);
    emit countChanged();
    emit uploadingChanged();
}

// Returns only the ids of finished uploads, in list order, yet holds every item, failed and
// uploading ones too; a batch still held from an earlier send is released first.
QStringList ComposerAttachments::beginSend()
{
    QStringList ids;
    for (const PendingAttachment *item : std::as_const(m_pending))
        if (item->uploaded())
            ids.append(item->uploaded()->id());
    for (PendingAttachment *item : std::as_const(m_inSend))
        _release(item);
    beginResetModel();
    m_inSend = std::exchange(m_pending, {});
    endResetModel();
    // Remembered so sendFailed can tell whether the panel moved to another channel meanwhile.
    m_inSendChannel = m_channelId;
    emit countChanged();
    emit uploadingChanged();
    return ids;
}

void ComposerAttachments::sendSucceeded()
{
    // std::exchange empties m_inSend before the loop, so releasing never touches the list being
    // iterated.
    for (PendingAttachment *item : std::exchange(m_inSend, {}))
        _release(item);
}

void ComposerAttachments::sendFailed()
{
    QList<PendingAttachment *> held = std::exchange(m_inSend, {});
    if (held.isEmpty())
        return;
    // The channel changed since beginSend: the held items are released rather than shown in the
    // wrong channel.
    if (m_inSendChannel != m_channelId) {
        for (PendingAttachment *item : held)
            _release(item);
        return;
    }
    // Row 0 puts the held items ahead of files attached while the send was in flight.
    _insert(0, held);
}

void ComposerAttachments::_insert(qsizetype row, const QList<PendingAttachment *> &items)
{
    // Callers never pass an empty list, so the last row index is never below row.
    beginInsertRows({}, int(row), int(row + items.size() - 1));
    for (qsizetype i = 0; i < items.size(); ++i) {
        m_pending.insert(row + i, items[i]);
        // beginSend keeps the items' connections, so UniqueConnection stops a second connection
        // when sendFailed reinserts them.
        connect(items[i], &PendingAttachment::stateChanged, this, &ComposerAttachments::uploadingChanged,
                Qt::UniqueConnection);
    }
    endInsertRows();
    emit countChanged();
    emit uploadingChanged();
}

void ComposerAttachments::_release(PendingAttachment *item)
{
    // Cancelling first turns the item's setters into no-ops and makes its upload's result stale.
    item->cancel();
    // Drops every connection from the item to this model, including the stateChanged forwarding.
    disconnect(item, nullptr, this, nullptr);
    // A pasted file whose upload already ended is deleted now; one still
    // uploading is deleted when its aborted upload returns.
    if (!item->uploading())
        _discardPasted(item->path());
    // deleteLater lets a running upload's QPointer observe the deletion safely after this call
    // returns.
    item->deleteLater();
}

void ComposerAttachments::_discardPasted(const QString &path)
{
    // Only files this composer wrote; the user's own files are never deleted.
    if (m_pasted)
        m_pasted->discard(path);
}

void ComposerAttachments::_complain(const QString &text)
{
    emit complaint(text);
    // The refusal goes both to QML through complaint and to the window's messages.
    showMessage(this, text);
}

int ComposerAttachments::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invalid root has rows.
    return parent.isValid() ? 0 : int(m_pending.size());
}

QVariant ComposerAttachments::data(const QModelIndex &index, int role) const
{
    // Negative rows already fail isValid; the upper bound guards an index taken before the list
    // shrank.
    if (!index.isValid() || index.row() >= m_pending.size())
        return {};
    PendingAttachment *item = m_pending[index.row()];
    switch (role) {
    case AttachmentRole:
        return QVariant::fromValue(item);
    case LocalIdRole:
        return item->localId();
    case NameRole:
    case Qt::DisplayRole:
        return item->name();
    default:
        return {};
    }
}

QHash<int, QByteArray> ComposerAttachments::roleNames() const
{
    // These replace Qt's default role names, so Qt::DisplayRole has no name in QML here.
    return {{AttachmentRole, "attachment"}, {LocalIdRole, "localId"}, {NameRole, "name"}};
}

} // namespace velmora

#include "composer_attachments.moc"
