#pragma once

// The timeline and composer of the open text channel or direct conversation:
// the newest page first, older pages as the user scrolls up, live messages and
// deletions merged once by id, a catch-up after the connection comes back,
// the "NEW" line, and sending with the text and files given back on failure.

#include "core/async/guard.h"
#include "core/screen/screen_state.h"
#include "data/realtime/realtime_events.h"
#include "features/chat/composer_attachments.h"
#include "features/chat/composer_preview.h"
#include "features/chat/timeline.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmora {

class ChatPanelState : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString channelId READ channelId NOTIFY channelChanged)
    Q_PROPERTY(QString name READ name NOTIFY channelChanged)
    Q_PROPERTY(QString topic READ topic NOTIFY channelChanged)
    Q_PROPERTY(bool direct READ direct NOTIFY channelChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY channelChanged)
    Q_PROPERTY(QString startText READ startText NOTIFY channelChanged)
    Q_PROPERTY(velmora::ListModelBase *timeline READ timeline CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY statusChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY statusChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY statusChanged)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY statusChanged)
    Q_PROPERTY(bool hasOlder READ hasOlder NOTIFY statusChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(int dividerCount READ dividerCount WRITE setDividerCount NOTIFY dividerCountChanged)
    // The composer's files and link preview, set by the view.
    Q_PROPERTY(velmora::ComposerAttachments *attachments READ attachments WRITE setAttachments NOTIFY partsChanged)
    Q_PROPERTY(velmora::ComposerPreview *preview READ preview WRITE setPreview NOTIFY partsChanged)

public:
    static inline const QString loadFailedMessage = QStringLiteral("Could not load messages.");
    static inline const QString sendFailedMessage = QStringLiteral("Could not send. Check your connection.");
    // Catch-up asks for at most this many pages before it reloads instead.
    static inline constexpr int catchUpRounds = 10;
    static inline constexpr int pageSize = 50;

    explicit ChatPanelState(QObject *parent = nullptr);
    ~ChatPanelState() override;

    [[nodiscard]] const QString &channelId() const { return m_channelId; }
    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] const QString &topic() const { return m_topic; }
    [[nodiscard]] bool direct() const { return m_direct; }
    // "Message #general"
    [[nodiscard]] QString placeholder() const;
    // "This is the start of #general"
    [[nodiscard]] QString startText() const;

    [[nodiscard]] ListModelBase *timeline() { return &m_timeline.model(); }
    [[nodiscard]] const Timeline &messages() const { return m_timeline; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] const QString &loadError() const { return m_loadError; }
    [[nodiscard]] bool empty() const { return !m_loading && m_loadError.isEmpty() && m_timeline.isEmpty(); }
    [[nodiscard]] bool loadingMore() const { return m_loadingMore; }
    [[nodiscard]] bool hasOlder() const { return m_nextBefore && m_nextBeforeId; }
    [[nodiscard]] bool sending() const { return m_sending; }
    [[nodiscard]] const QString &draft() const { return m_draft; }
    void setDraft(const QString &text);
    [[nodiscard]] int dividerCount() const { return m_timeline.dividerCount(); }
    void setDividerCount(int count);

    [[nodiscard]] ComposerAttachments *attachments() const { return m_attachments; }
    void setAttachments(ComposerAttachments *attachments);
    [[nodiscard]] ComposerPreview *preview() const { return m_preview; }
    void setPreview(ComposerPreview *preview);

    // The view's actions.
    Q_INVOKABLE void retry();
    // The list is within 300 pixels of its oldest message, or does not fill the view.
    Q_INVOKABLE void loadMore();
    // Enter in the composer.
    Q_INVOKABLE void send();

    // The same, awaitable.
    QCoro::Task<> load();
    QCoro::Task<> loadOlder();
    QCoro::Task<> catchUp();
    QCoro::Task<> sendDraft();

signals:
    void channelChanged();
    void statusChanged();
    void sendingChanged();
    void draftChanged();
    void dividerCountChanged();
    void partsChanged();
    // The keyboard goes back to the composer (after a send).
    void composerFocusRequested();
    // An older page was applied: the view checks whether it still needs more.
    void pageApplied();

protected:
    void onAttached() override;

private:
    void followDivider();
    void followChannel();
    void switchTo(const QString &channelId);
    void handleEvent(const RealtimeEvent &event);
    // The newest message the server has given us (a page or a live event): a
    // catch-up asks for what came after it, never for what follows our own sends.
    void noteFromServer(const Message &message);
    void setLoading(bool loading, const QString &error);

    QString m_channelId;
    QString m_name;
    QString m_topic;
    bool m_direct = false;
    Timeline m_timeline;
    bool m_loading = false;
    QString m_loadError;
    bool m_loadingMore = false;
    bool m_sending = false;
    QString m_draft;
    std::optional<QDateTime> m_nextBefore;
    std::optional<QString> m_nextBeforeId;
    std::optional<Message> m_newestFromServer;
    // Live messages that came while the newest page was on its way: the page
    // may have been taken before them.
    QList<Message> m_arrivedWhileLoading;
    QPointer<ComposerAttachments> m_attachments;
    QPointer<ComposerPreview> m_preview;
    // Bumped by every reload and channel change: a page asked for before is dropped.
    Generation m_loads;
    bool m_catchingUp = false;
};

} // namespace velmora
