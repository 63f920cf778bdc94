/*
 * Builds the rows of a bottom-up chat list from newest-first messages and keeps them in a
 * ListModel. Timeline holds the messages plus an id set that lets each id in only once. Most
 * mutators call placeDivider, which pins the "NEW" line to a message id, and then publish. publish
 * rebuilds every row with timelineRows and hands the model either an insertion plus in-place
 * replacements, or a full reset. The constructor's lambdas turn each row into the values the view
 * reads.
 */
#include "features/chat/timeline.h"

#include <QLocale>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

const QString dividerKey = u"divider"_s;

QVariantMap attachmentFields(const Attachment &a)
{
    QVariantMap map{{u"id"_s, a.id()},
                    {u"url"_s, a.url()},
                    {u"content_type"_s, a.contentType()},
                    {u"filename"_s, a.filename()}};
    // Each optional field is checked for presence, not truth: a size of 0 is still inserted, and
    // an absent field leaves no key in the map.
    if (a.size())
        map.insert(u"size"_s, *a.size());
    if (a.width())
        map.insert(u"width"_s, *a.width());
    if (a.height())
        map.insert(u"height"_s, *a.height());
    if (a.durationMs())
        map.insert(u"duration_ms"_s, *a.durationMs());
    if (a.thumbnailUrl())
        map.insert(u"thumbnail_url"_s, *a.thumbnailUrl());
    return map;
}

// The attachments drawn under the body: the link card shows its own image.
QVariantList shownAttachments(const Message &m)
{
    // With no preview, cardImage is empty and every attachment is listed. Otherwise only the one
    // whose id equals the card's image id is left out.
    const std::optional<QString> cardImage = m.linkPreview() ? m.linkPreview()->imageId() : std::nullopt;
    QVariantList list;
    for (const Attachment &a : m.attachments())
        if (!cardImage || a.id() != *cardImage)
            list.append(attachmentFields(a));
    return list;
}

QVariant previewFields(const Message &m)
{
    // Without a preview the role holds an invalid QVariant rather than a map.
    if (!m.linkPreview())
        return {};
    const LinkPreview &p = *m.linkPreview();
    QVariantMap map{{u"url"_s, p.url()}, {u"title"_s, p.title()}, {u"description"_s, p.description()}};
    if (p.imageUrl())
        map.insert(u"imageUrl"_s, *p.imageUrl());
    return map;
}

// Newer first: by time, then by id.
bool newerThan(const Message &a, const Message &b)
{
    // Ties on time fall back to comparing ids as strings, so two messages in the same instant
    // still have a fixed order.
    if (a.createdAtUtc() != b.createdAtUtc())
        return a.createdAtUtc() > b.createdAtUtc();
    return a.id() > b.id();
}

} // namespace

QString TimelineRow::key() const
{
    // Every divider row shares one key. timelineRows emits at most one divider, and message ids
    // are unique, so keys stay unique.
    return kind == Kind::divider ? dividerKey : message.id();
}

bool continuesMessage(const Message &newer, const Message &older)
{
    if (newer.authorId() != older.authorId())
        return false;
    // Positive when `newer` is later. 299 s gives 4 and groups; 300 s gives 5 and does not. A
    // newer message timed before the older one gives a negative count and groups.
    const qint64 seconds = older.createdAtUtc().secsTo(newer.createdAtUtc());
    // Whole minutes, rounded towards zero.
    return seconds / 60 < 5;
}

QList<TimelineRow> timelineRows(const QList<Message> &messages, std::optional<int> divider)
{
    std::optional<qsizetype> d;
    // Nothing loaded: nothing to mark.
    if (divider && *divider >= 1 && !messages.isEmpty())
        d = std::clamp<qsizetype>(*divider, 0, messages.size());
    QList<TimelineRow> rows;
    rows.reserve(messages.size() + 1);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        // The line goes before message d, after the d newest. With d = 2 the rows are m0, m1,
        // line, m2.
        if (d && *d == i)
            rows.append(TimelineRow{.kind = TimelineRow::Kind::divider});
        const bool hasOlder = i + 1 < messages.size();
        // The newest message just below the line gets no continuation, so it shows its author
        // header even when the message above it matches.
        const bool acrossDivider = d && *d == i + 1;
        rows.append(TimelineRow{.kind = TimelineRow::Kind::message,
                                .message = messages[i],
                                .continuation = hasOlder && !acrossDivider
                                                && continuesMessage(messages[i], messages[i + 1])});
    }
    // When every loaded message is unread, the loop never reaches index d, so the line is appended
    // after the oldest one.
    if (d && *d == messages.size())
        rows.append(TimelineRow{.kind = TimelineRow::Kind::divider});
    return rows;
}

QString formatMessageTimestamp(const QDateTime &createdAt, const QDateTime &now)
{
    // A fixed locale keeps the format the same whatever the system language.
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime local = createdAt.toLocalTime();
    QString time = english.toString(local.time(), u"h:mm AP"_s);
    if (local.date() == now.toLocalTime().date())
        return time;
    return english.toString(local.date(), u"MMM d"_s) + u' ' + time;
}

Timeline::Timeline(QObject *modelParent)
    : m_model(
          [](const TimelineRow &r) { return r.key(); },
          {{"kind",
            [](const TimelineRow &r) {
                return QVariant(r.kind == TimelineRow::Kind::divider ? u"divider"_s : u"message"_s);
            }},
           {"messageId", [](const TimelineRow &r) { return QVariant(r.message.id()); }},
           {"authorName", [](const TimelineRow &r) { return QVariant(r.message.authorDisplayName()); }},
           {"authorInitials", [](const TimelineRow &r) { return QVariant(r.message.authorInitials()); }},
           {"body", [](const TimelineRow &r) { return QVariant(r.message.body()); }},
           {"hasBody", [](const TimelineRow &r) { return QVariant(!r.message.body().trimmed().isEmpty()); }},
           {"timestamp",
            [](const TimelineRow &r) {
                // Divider rows have no message time to show.
                return QVariant(r.kind == TimelineRow::Kind::divider
                                    ? QString()
                                    : formatMessageTimestamp(r.message.createdAt()));
            }},
           {"system", [](const TimelineRow &r) { return QVariant(r.message.isSystem()); }},
           {"deleted", [](const TimelineRow &r) { return QVariant(r.message.isDeleted()); }},
           {"continuation", [](const TimelineRow &r) { return QVariant(r.continuation); }},
           {"linkPreview", [](const TimelineRow &r) { return previewFields(r.message); }},
           {"attachments", [](const TimelineRow &r) { return QVariant(shownAttachments(r.message)); }}},
          modelParent)
{
    // Comparing every role of every row on each change would cost a
    // formatted time and a map per row; a row changes only in these.
    m_model.setSame([](const TimelineRow &a, const TimelineRow &b) {
        // Only these fields are compared. A change only in author name, time, or which attachments
        // are attached (same count) counts as the same row.
        return a.kind == b.kind && a.continuation == b.continuation
               && a.message.isDeleted() == b.message.isDeleted() && a.message.body() == b.message.body()
               && a.message.attachments().size() == b.message.attachments().size()
               && a.message.linkPreview().has_value() == b.message.linkPreview().has_value();
    });
}

void Timeline::replace(const QList<Message> &newestFirst)
{
    m_messages.clear();
    m_ids.clear();
    m_messages.reserve(newestFirst.size());
    // Ids repeated within the list keep their first, newest occurrence.
    for (const Message &m : newestFirst)
        if (!m_ids.contains(m.id())) {
            m_ids.insert(m.id());
            m_messages.append(m);
        }
    // The anchor survives only if its message is still loaded. Otherwise placeDivider counts the
    // line afresh from the newest message.
    if (m_dividerAnchor && !m_ids.contains(*m_dividerAnchor))
        m_dividerAnchor.reset();
    placeDivider();
    publish();
}

void Timeline::appendOlder(const QList<Message> &newestFirst)
{
    qsizetype added = 0;
    // New messages are appended at the oldest end, not sorted; the page is taken to be older than
    // everything loaded.
    for (const Message &m : newestFirst)
        if (!m_ids.contains(m.id())) {
            m_ids.insert(m.id());
            m_messages.append(m);
            ++added;
        }
    // A page holding only known ids changes nothing, so nothing is published.
    if (added == 0)
        return;
    // A line placed before all unread messages were loaded moves down to them.
    if (m_dividerAnchor && m_unplacedUnread > 0) {
        if (const std::optional<int> d = dividerPosition()) {
            const qsizetype anchor = *d - 1;
            // Example: count 30 with 20 loaded anchors m[19], leaving 10 unplaced. A page of 20
            // more gives k = min(10, 39 - 19) = 10, so the anchor becomes m[29] and 0 are left. A
            // page of 5 gives k = 5, the anchor m[24], and 5 left.
            const qsizetype k = std::min<qsizetype>(m_unplacedUnread, m_messages.size() - 1 - anchor);
            m_dividerAnchor = m_messages[anchor + k].id();
            m_unplacedUnread -= k;
        }
    }
    placeDivider();
    publish();
}

bool Timeline::prepend(const Message &message)
{
    if (m_ids.contains(message.id()))
        return false;
    m_ids.insert(message.id());
    // The anchor keeps its id, so the divider position grows by one and the new message sits below
    // the line.
    m_messages.prepend(message);
    placeDivider();
    publish();
    return true;
}

bool Timeline::insertOrdered(const Message &message)
{
    if (m_ids.contains(message.id()))
        return false;
    m_ids.insert(message.id());
    // The first loaded message older than the new one; the new one goes just before it, or at the
    // end when none is older.
    const auto at = std::find_if(m_messages.begin(), m_messages.end(),
                                 [&](const Message &loaded) { return newerThan(message, loaded); });
    m_messages.insert(at, message);
    placeDivider();
    publish();
    return true;
}

bool Timeline::markDeleted(const QString &id)
{
    if (!m_ids.contains(id))
        return false;
    // The id set rules out unknown ids before this scan. The row keeps its key, so publish updates
    // it in place.
    for (Message &m : m_messages)
        if (m.id() == id) {
            m = m.asDeleted();
            break;
        }
    publish();
    return true;
}

void Timeline::clear()
{
    // m_dividerCount is kept, so the next load places the line again from that count.
    m_messages.clear();
    m_ids.clear();
    m_dividerAnchor.reset();
    publish();
}

void Timeline::setDividerCount(int count)
{
    m_dividerCount = count;
    // The line is re-placed from the newest loaded message.
    m_dividerAnchor.reset();
    placeDivider();
    publish();
}

std::optional<int> Timeline::dividerPosition() const
{
    if (!m_dividerAnchor)
        return std::nullopt;
    for (qsizetype i = 0; i < m_messages.size(); ++i)
        if (m_messages[i].id() == *m_dividerAnchor)
            return int(i + 1);
    return std::nullopt;
}

void Timeline::placeDivider()
{
    // A count below 1 removes the line. With no messages an existing anchor is kept, but no new
    // one can be placed.
    if (m_dividerCount < 1 || m_messages.isEmpty()) {
        if (m_dividerCount < 1)
            m_dividerAnchor.reset();
        return;
    }
    // Once anchored, the line stays on that message as new ones arrive.
    if (m_dividerAnchor)
        return;
    const qsizetype d = std::min<qsizetype>(m_dividerCount, m_messages.size());
    m_dividerAnchor = m_messages[d - 1].id();
    // With count 30 and 20 loaded, the anchor is m[19] and 10 are recorded for appendOlder to
    // place later.
    m_unplacedUnread = m_dividerCount - d;
}

void Timeline::publish()
{
    QList<TimelineRow> rows = timelineRows(m_messages, dividerPosition());
    // Nearly every change adds rows at one place (a new message, an older
    // page) or changes rows in place (a deletion, a flag): found by walking in
    // from both ends, without the general diff's hashing of every id.
    const QList<TimelineRow> &old = m_model.items();
    const qsizetype n = old.size();
    const qsizetype m = rows.size();
    qsizetype prefix = 0;
    while (prefix < n && prefix < m && old[prefix].key() == rows[prefix].key())
        ++prefix;
    qsizetype suffix = 0;
    // The suffix is bounded so it never overlaps the prefix in either list.
    while (suffix < n - prefix && suffix < m - prefix
           && old[n - 1 - suffix].key() == rows[m - 1 - suffix].key())
        ++suffix;
    // Old rows left between prefix and suffix mean removals or a reorder, and only a full reset
    // expresses that.
    if (n - prefix - suffix != 0) {
        m_model.setItems(std::move(rows));
        return;
    }
    for (qsizetype i = 0; i < prefix; ++i)
        m_model.replace(int(i), rows[i]);
    m_model.insertMany(int(prefix), rows.mid(prefix, m - prefix - suffix));
    for (qsizetype i = m - suffix; i < m; ++i)
        m_model.replace(int(i), rows[i]);
}

} // namespace velmora
