#pragma once

// Links in message text: where they are, how a body is drawn around them.

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

// One piece of a message body, in order: a link (url set, equal to text) or plain text.
struct BodySpan {
    QString text;
    std::optional<QString> url;

    [[nodiscard]] bool isLink() const { return url.has_value(); }
    friend bool operator==(const BodySpan &a, const BodySpan &b) = default;
};

using BodySpans = QList<BodySpan>;

// The spans of a text: every "http://" or "https://" (any letter case) up to the
// next white space (Unicode spaces included) is a link, less trailing punctuation
// and unbalanced closing brackets, which stay plain text.
BodySpans linkify(const QString &text);

// The first link of a text, as the composer previews it.
std::optional<QString> firstLink(const QString &text);

// The spans as rich text for a text view: every character of the body escaped
// (nothing in a body is ever read as markup), white space and line breaks kept,
// links as anchors in `linkColor`, underlined.
QString bodyRichText(const BodySpans &spans, const QColor &linkColor);

// Spans remembered per message id, so a body is scanned once however often its
// row is drawn. A changed body under the same id (a deletion) is scanned again.
// Bounded: past `capacity` entries the oldest half is forgotten.
class BodySpanCache {
public:
    explicit BodySpanCache(qsizetype capacity = 20'000) : m_capacity(capacity) {}

    std::shared_ptr<const BodySpans> spans(const QString &messageId, const QString &body);
    // The rich text of a message for a colour, cached along with the spans.
    QString richText(const QString &messageId, const QString &body, const QColor &linkColor);

    [[nodiscard]] qsizetype size() const { return m_entries.size(); }
    void clear() { m_entries.clear(); m_order.clear(); }

private:
    struct Entry {
        QString body;
        std::shared_ptr<const BodySpans> spans;
        QRgb richColor = 0;
        QString rich;
    };
    Entry &entry(const QString &messageId, const QString &body);

    qsizetype m_capacity;
    QHash<QString, Entry> m_entries;
    QList<QString> m_order;
};

} // namespace velmora
