/*
 * Keeps the chat page's state for one text channel or direct conversation at a time, driven by
 * providers once attached. onAttached watches the selected channel, the current user, the unread
 * counts and the live event stream. followChannel decides whether a change is a new conversation,
 * and switchTo then resets everything and spawns load. load, loadOlder and catchUp all fetch
 * through listMessages and share m_loads, so after a channel change or reload an earlier answer is
 * dropped when its await returns. Pages, live messages, catch-up pages and sent messages all reach
 * the same timeline, while m_newestFromServer marks where a catch-up resumes.
 */
#include "features/chat/chat_panel.h"

#include "core/screen/pages.h"
#include "core/task.h"
#include "providers/list_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"
#include "providers/unread_providers.h"

#include <utility>

namespace velmora {

VELMORA_PAGE(chat, "qrc:/qt/qml/Velmora/Chat/ChatPanel.qml")

using namespace Qt::StringLiterals;

ChatPanelState::ChatPanelState(QObject *parent) : ScreenState(parent), m_timeline(this) {}

ChatPanelState::~ChatPanelState()
{
    if (m_preview)
        m_preview->abandon();
}

QString ChatPanelState::placeholder() const
{
    return u"Message #"_s + m_name;
}

QString ChatPanelState::startText() const
{
    return u"This is the start of #"_s + m_name;
}

void ChatPanelState::onAttached()
{
    // Both the selected channel and the current user feed the title (titleFor takes the user id),
    // so a change to either re-runs followChannel.
    watch(selectedChannelObjectProvider, [this](const auto &) { followChannel(); });
    watch(currentUserIdProvider, [this](const auto &) { followChannel(); });
    // Where the "NEW" line goes: what was unread when the conversation was opened.
    watch(unreadProvider, [this](const auto &) { followDivider(); });
    // Only Data values carry an event; loading and error states of the stream are ignored.
    watch(realtimeEventsProvider, [this](const AsyncValue<RealtimeEvent> &value) {
        if (value.kind() == AsyncValue<RealtimeEvent>::Kind::Data)
            handleEvent(*value.value());
    });
    // Runs once at once, so a channel already selected is shown without waiting for a provider to
    // change.
    followChannel();
}

void ChatPanelState::followDivider()
{
    // With no container or channel there is nothing to look up, and the divider keeps its value
    // (switchTo has already set it to 0).
    if (!container() || m_channelId.isEmpty())
        return;
    const int count = container()->notifier(unreadProvider).state().dividerCountFor(m_channelId);
    if (count != dividerCount())
        setDividerCount(count);
}

void ChatPanelState::followChannel()
{
    const std::optional<Channel> channel = read(selectedChannelObjectProvider);
    // A voice channel or no channel is shown by another page: this one is on its way out.
    if (!channel || channel->kind() == ChannelKind::voice)
        return;
    const QString name = channel->titleFor(read(currentUserIdProvider));
    // Any other id counts as switching, including the first channel, while m_channelId is still
    // empty.
    const bool switching = channel->id() != m_channelId;
    // Same id with the same title, topic and kind: repeated provider notifications emit nothing.
    if (!switching && name == m_name && channel->topic() == m_topic && channel->isDirect() == m_direct)
        return;
    m_name = name;
    m_topic = channel->topic();
    m_direct = channel->isDirect();
    // Title, topic and kind are stored first, so channelChanged in either branch reads the new
    // values.
    if (switching)
        switchTo(channel->id());
    else
        emit channelChanged();
}

void ChatPanelState::switchTo(const QString &channelId)
{
    // Bumped first, so a page, older page or catch-up still on its way for the previous channel is
    // dropped when it returns.
    m_loads.bump();
    m_channelId = channelId;
    if (m_preview)
        m_preview->abandon();
    // The old channel's messages and divider go at once, so they never show under the new title;
    // followDivider then sets the new channel's count.
    m_timeline.clear();
    m_timeline.setDividerCount(0);
    followDivider();
    // Paging cursors and the catch-up anchor belong to the old channel; kept, they would make
    // loadOlder or catchUp ask the new channel for positions from another conversation.
    m_nextBefore.reset();
    m_nextBeforeId.reset();
    m_newestFromServer.reset();
    // Cleared here because the tasks that set them are now dropped by the bumped generation and
    // return before clearing them.
    m_loadingMore = false;
    m_catchingUp = false;
    // The composer's files follow the channel (a change cancels their uploads);
    // the text stays.
    if (m_attachments)
        m_attachments->setChannelId(channelId);
    // The divider was reset through the timeline directly, not setDividerCount, so its signal is
    // emitted here unconditionally.
    emit channelChanged();
    emit dividerCountChanged();
    // spawn starts the load without awaiting it: switchTo returns before the first page arrives.
    spawn(load());
}

void ChatPanelState::setLoading(bool loading, const QString &error)
{
    // Loading and error change together under one statusChanged, which also refreshes empty; an
    // empty error means none.
    m_loading = loading;
    m_loadError = error;
    emit statusChanged();
}

void ChatPanelState::retry()
{
    spawn(load());
}

QCoro::Task<> ChatPanelState::load()
{
    if (!container() || m_channelId.isEmpty())
        co_return;
    // This bump, on top of the one in switchTo, makes retry, resync and fallback reloads drop any
    // page or older page still pending: only the latest load applies.
    m_loads.bump();
    // Flags and the buffer are reset since the tasks that owned them are now void.
    m_loadingMore = false;
    m_catchingUp = false;
    m_arrivedWhileLoading.clear();
    setLoading(true, {});
    // Channel and client are copied before the await because the members may change while it is
    // suspended.
    const QString channelId = m_channelId;
    const std::shared_ptr<ApiClient> api = read(apiClientProvider);
    const auto guard = guardOf(this, m_loads);
    std::optional<MessagePage> page;
    std::exception_ptr failure;
    // The exception is kept rather than rethrown so the guard is checked first: a failed load that
    // was dropped must not set an error on the current one.
    try {
        page = co_await api->listMessages(channelId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        const std::optional<QString> text = messageFor(failure, loadFailedMessage);
        // messageFor may give no text; the generic text is used then, so a failed load always
        // leaves a non-empty loadError.
        setLoading(false, text.value_or(loadFailedMessage));
        co_return;
    }
    // replace discards live messages prepended during the request; they were also buffered in
    // m_arrivedWhileLoading and go back in below.
    m_timeline.replace(page->messages());
    m_nextBefore = page->nextBefore();
    m_nextBeforeId = page->nextBeforeId();
    // Rebuilt from this page alone; noteFromServer only moves it forward, so the buffered live
    // messages below can still raise it.
    m_newestFromServer.reset();
    if (!page->messages().isEmpty())
        noteFromServer(page->messages().first());
    // std::exchange empties the buffer while looping over its old contents, so later live events
    // start a fresh list; insertOrdered places each by time, and one already in the page is merged
    // by id.
    for (const Message &m : std::exchange(m_arrivedWhileLoading, {})) {
        noteFromServer(m);
        m_timeline.insertOrdered(m);
    }
    setLoading(false, {});
    // Emitted for the newest page too, so the view can ask for more when the first page does not
    // fill it.
    emit pageApplied();
}

void ChatPanelState::loadMore()
{
    spawn(loadOlder());
}

QCoro::Task<> ChatPanelState::loadOlder()
{
    // One older page at a time, never during a full load, and only while the server gave a
    // complete cursor; without one, hasOlder is false and the top is reached.
    if (!container() || m_loading || m_loadingMore || !m_nextBefore || !m_nextBeforeId)
        co_return;
    m_loadingMore = true;
    emit statusChanged();
    MessageCursor cursor;
    cursor.before = m_nextBefore;
    cursor.beforeId = m_nextBeforeId;
    const QString channelId = m_channelId;
    const std::shared_ptr<ApiClient> api = read(apiClientProvider);
    const auto guard = guardOf(this, m_loads);
    std::optional<MessagePage> page;
    try {
        page = co_await api->listMessages(channelId, std::move(cursor));
    } catch (...) {
        // Scrolling up again tries again.
    }
    if (!guard)
        co_return;
    // Cleared only for the request that still counts; a dropped one returns above and leaves the
    // flag to the reset in switchTo or load.
    m_loadingMore = false;
    // The cursor moves only on success, so a failed request asks for the same page again next
    // time.
    if (page) {
        m_timeline.appendOlder(page->messages());
        m_nextBefore = page->nextBefore();
        m_nextBeforeId = page->nextBeforeId();
    }
    emit statusChanged();
    if (page)
        emit pageApplied();
}

void ChatPanelState::noteFromServer(const Message &message)
{
    // Later creation time wins; on equal times the larger id wins, the same pair a catch-up sends
    // as after and afterId. Example: two messages in the same second with ids "a1" and "a2" leave
    // "a2" as the anchor.
    if (!m_newestFromServer || message.createdAtUtc() > m_newestFromServer->createdAtUtc() ||
        (message.createdAtUtc() == m_newestFromServer->createdAtUtc() && message.id() > m_newestFromServer->id()))
        m_newestFromServer = message;
}

void ChatPanelState::handleEvent(const RealtimeEvent &event)
{
    // Events before any channel is open are ignored, hello included, so no catch-up starts without
    // a conversation.
    if (m_channelId.isEmpty())
        return;
    try {
        switch (event.type()) {
        case RealtimeEventType::hello:
            // A hello means the connection is back: catchUp asks for what came after the newest
            // message the server gave.
            spawn(catchUp());
            break;
        case RealtimeEventType::messageCreated:
            if (const std::optional<Message> message = event.message(); message && message->channelId() == m_channelId) {
                noteFromServer(*message);
                // During a full load the message is both buffered and prepended: the page's
                // replace drops the prepended copy, and the buffer restores it.
                if (m_loading)
                    m_arrivedWhileLoading.append(*message);
                // statusChanged, which refreshes empty, only when prepend reports a change.
                if (m_timeline.prepend(*message))
                    emit statusChanged();
            }
            break;
        case RealtimeEventType::messageDeleted:
            if (const std::optional<DeletedMessage> deleted = event.deletedMessage();
                deleted && deleted->channelId == m_channelId)
                m_timeline.markDeleted(deleted->messageId);
            break;
        case RealtimeEventType::resyncRequired:
            // load bumps the generation, so a catch-up still running is dropped.
            spawn(load());
            break;
        default:
            break;
        }
    } catch (const std::exception &e) {
        // An event whose content cannot be read throws; it is logged, and the stream goes on with
        // the next event.
        logger().warning(u"chat: could not read a live event"_s, e);
    }
}

QCoro::Task<> ChatPanelState::catchUp()
{
    // Skipped while a full load runs, since it fetches the newest page anyway, and while another
    // catch-up runs.
    if (!container() || m_channelId.isEmpty() || m_loading || m_catchingUp)
        co_return;
    // With nothing shown, or no server message to resume after, a full load takes the catch-up's
    // place.
    if (m_timeline.isEmpty() || !m_newestFromServer) {
        co_await load();
        co_return;
    }
    m_catchingUp = true;
    const QString channelId = m_channelId;
    const std::shared_ptr<ApiClient> api = read(apiClientProvider);
    const auto guard = guardOf(this, m_loads);
    try {
        bool finished = false;
        // Each round asks for what follows the anchor, which noteFromServer moves, so the next
        // round starts after the last message received. Example: with pageSize 50, 120 missed
        // messages come in rounds of 50, 50 and 20, and the short third page finishes; at most 10
        // rounds, 500 messages, are asked for.
        for (int round = 0; round < catchUpRounds && !finished; ++round) {
            MessageCursor cursor;
            cursor.after = m_newestFromServer->createdAtUtc();
            cursor.afterId = m_newestFromServer->id();
            const MessagePage page = co_await api->listMessages(channelId, std::move(cursor));
            if (!guard)
                co_return;
            if (page.messages().isEmpty()) {
                finished = true;
                break;
            }
            // Oldest first: each goes in at its place, so the newest ends at the bottom.
            bool anyNew = false;
            for (const Message &m : page.messages()) {
                noteFromServer(m);
                anyNew = m_timeline.insertOrdered(m) || anyNew;
            }
            // A page that added nothing, or was shorter than a full page, means the gap is closed.
            if (!anyNew || page.messages().size() < pageSize)
                finished = true;
        }
        m_catchingUp = false;
        if (!finished) {
            // More than the rounds could carry were missed: start again from the newest page.
            co_await load();
        }
    } catch (const std::exception &e) {
        // A dropped catch-up leaves the flag to switchTo or load, which bumped the generation and
        // reset it; a failure is not retried until the next hello.
        if (guard)
            m_catchingUp = false;
        logger().fine(u"chat: could not catch up after reconnect: "_s + QString::fromUtf8(e.what()));
    }
}

void ChatPanelState::setDraft(const QString &text)
{
    if (text == m_draft)
        return;
    m_draft = text;
    emit draftChanged();
}

void ChatPanelState::setDividerCount(int count)
{
    // Compared with the count the timeline holds, so the signal fires only on a real change.
    if (count == m_timeline.dividerCount())
        return;
    m_timeline.setDividerCount(count);
    emit dividerCountChanged();
}

void ChatPanelState::setAttachments(ComposerAttachments *attachments)
{
    if (attachments == m_attachments)
        return;
    m_attachments = attachments;
    // A newly set attachments object is told the current channel, as switchTo does on a change.
    if (m_attachments)
        m_attachments->setChannelId(m_channelId);
    emit partsChanged();
}

void ChatPanelState::setPreview(ComposerPreview *preview)
{
    if (preview == m_preview)
        return;
    m_preview = preview;
    emit partsChanged();
}

void ChatPanelState::send()
{
    spawn(sendDraft());
}

QCoro::Task<> ChatPanelState::sendDraft()
{
    if (!container() || m_channelId.isEmpty())
        co_return;
    // Trimmed, so a draft of only spaces sends nothing unless a file is ready.
    const QString text = m_draft.trimmed();
    const bool ready = m_attachments && m_attachments->hasReady();
    // m_sending allows one send at a time; a second Enter during a send is ignored.
    if ((text.isEmpty() && !ready) || m_sending)
        co_return;
    // Ready files are not enough while any upload still runs: the user is told and nothing is
    // sent.
    if (m_attachments && m_attachments->uploading()) {
        show(ComposerAttachments::stillUploadingMessage);
        co_return;
    }
    // Chosen from the trimmed text before the draft is cleared and the preview abandoned below.
    const std::optional<LinkPreviewDraft> linkPreview = m_preview ? m_preview->previewFor(text) : std::nullopt;
    m_sending = true;
    emit sendingChanged();
    // Cleared before the request; given back below only on failure.
    setDraft(QString());
    if (m_preview)
        m_preview->abandon();
    const QStringList attachmentIds = m_attachments ? m_attachments->beginSend() : QStringList();
    // The outcome goes to the attachments object that began the send, even if the view sets
    // another meanwhile, and to none if it is destroyed.
    const QPointer<ComposerAttachments> attachments = m_attachments;
    const QString channelId = m_channelId;
    const std::shared_ptr<ApiClient> api = read(apiClientProvider);
    // Guarded by the object only, not m_loads: a channel change during the send still lets its
    // outcome be handled.
    const auto guard = guardOf(this);
    std::optional<Message> sent;
    std::exception_ptr failure;
    try {
        sent = co_await api->sendMessage(channelId, text, attachmentIds, linkPreview);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    m_sending = false;
    emit sendingChanged();
    if (sent) {
        if (attachments)
            attachments->sendSucceeded();
        // Placed by its time: others' messages may have come in meanwhile.
        if (channelId == m_channelId && m_timeline.insertOrdered(*sent))
            emit statusChanged();
    } else {
        // Given back only to the conversation it was written for.
        if (attachments)
            attachments->sendFailed();
        if (channelId == m_channelId)
            setDraft(text);
        // When messageFor gives no text, nothing is shown, unlike load, which falls back to its
        // own text.
        const std::optional<QString> message = messageFor(failure, sendFailedMessage);
        if (message)
            show(*message);
    }
    // Focus returns to the composer after success and failure alike.
    emit composerFocusRequested();
}

} // namespace velmora
