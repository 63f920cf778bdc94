#pragma once

// The rows of a conversation's timeline, newest first (row 0 sits at the
// bottom of a bottom-up list): messages, each knowing whether it continues the
// one above it, and the "NEW" line above the oldest unread message.

#include "core/screen/list_model.h"
#include "domain/message.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace velmora {

struct TimelineRow {
    enum class Kind { message, divider };
    Kind kind = Kind::message;
    Message message;
    // Drawn without avatar and header: same author as the older message just
    // above, within 5 whole minutes, and no "NEW" line between them.
    bool continuation = false;

    [[nodiscard]] QString key() const;
};

// Message `newer` continues `older` (whole minutes, so 4:59 groups and 5:00 does not).
bool continuesMessage(const Message &newer, const Message &older);

// The rows for `messages` (newest first) with the divider at position `divider`
// (the divider sits directly above the `divider` newest messages; none when
// not set, below 1 or without messages; clamped to the number of messages).
QList<TimelineRow> timelineRows(const QList<Message> &messages, std::optional<int> divider);

// "3:07 PM" today (local time), "Dec 14 3:07 PM" on any other day, in the
// application's English (United States) form.
QString formatMessageTimestamp(const QDateTime &createdAt, const QDateTime &now = QDateTime::currentDateTime());

// The loaded messages of one conversation, newest first, each id once, and
// the list model the view shows. Every change republishes by id: a new message
// is one inserted row, an older page rows appended, a deletion one changed row.
class Timeline {
public:
    explicit Timeline(QObject *modelParent = nullptr);

    [[nodiscard]] ListModel<TimelineRow> &model() { return m_model; }
    [[nodiscard]] const QList<Message> &messages() const { return m_messages; }
    [[nodiscard]] bool contains(const QString &id) const { return m_ids.contains(id); }
    [[nodiscard]] bool isEmpty() const { return m_messages.isEmpty(); }
    [[nodiscard]] qsizetype size() const { return m_messages.size(); }

    // Replaces everything (a reload); the divider keeps its message if it is still loaded.
    void replace(const QList<Message> &newestFirst);
    // An older page, newest first, below what is loaded; ids already loaded are skipped.
    void appendOlder(const QList<Message> &newestFirst);
    // A new message at the newest end; false when its id is already loaded.
    bool prepend(const Message &message);
    // A message placed by its time and id among the loaded ones; false when already loaded.
    bool insertOrdered(const Message &message);
    // The loaded message with that id turns into its deleted form; false when not loaded.
    bool markDeleted(const QString &id);
    void clear();

    // Unread messages when the conversation was opened (0: no line). The line
    // is anchored to the oldest unread message once placed, so that newer
    // arrivals do not push read messages under it.
    void setDividerCount(int count);
    [[nodiscard]] int dividerCount() const { return m_dividerCount; }
    // Rows below the divider (none when there is no line).
    [[nodiscard]] std::optional<int> dividerPosition() const;

private:
    void placeDivider();
    void publish();

    QList<Message> m_messages;
    QSet<QString> m_ids;
    int m_dividerCount = 0;
    std::optional<QString> m_dividerAnchor;
    // Unread messages below the anchor that were not loaded when it was placed.
    qsizetype m_unplacedUnread = 0;
    ListModel<TimelineRow> m_model;
};

} // namespace velmora
