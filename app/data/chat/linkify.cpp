/*
 * Splits a message body into plain and link spans and turns those spans into escaped rich text.
 * linkify and firstLink find each scheme with findScheme, extend it to the next white space and
 * shorten the match with trimmedLength. bodyRichText builds markup through appendEscaped.
 * BodySpanCache keeps the spans and the last rich text for each message id, rescans only when the
 * body under an id changes, and rebuilds the rich text only when the colour changes.
 */
#include "data/chat/linkify.h"

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

bool isTrailingPunctuation(QChar c)
{
    switch (c.unicode()) {
    case '.':
    case ',':
    case ';':
    case ':':
    case '!':
    case '?':
    case '"':
    case '\'':
    case '>':
        return true;
    default:
        return false;
    }
}

// The length of a matched link once trailing punctuation and unbalanced closing
// brackets are cut off. Bracket counts are kept as characters go, so a link of
// thousands of brackets costs one pass.
qsizetype trimmedLength(QStringView match)
{
    // Closers are counted over the whole match and decremented as each is cut, while openers never
    // change. A trailing closer stays once the openers reach the closers still present.
    qsizetype round = 0, roundOpen = 0, square = 0, squareOpen = 0;
    for (const QChar c : match) {
        switch (c.unicode()) {
        case ')':
            ++round;
            break;
        case '(':
            ++roundOpen;
            break;
        case ']':
            ++square;
            break;
        case '[':
            ++squareOpen;
            break;
        default:
            break;
        }
    }
    qsizetype n = match.size();
    while (n > 0) {
        const QChar last = match[n - 1];
        if (last == u')') {
            if (roundOpen >= round)
                break;
            --round;
        } else if (last == u']') {
            if (squareOpen >= square)
                break;
            --square;
        } else if (!isTrailingPunctuation(last)) {
            break;
        }
        --n;
    }
    return n;
}

// Where "http://" or "https://" (any case) starts at or after `from`, with the
// length of its scheme part; -1 when there is none.
qsizetype findScheme(QStringView text, qsizetype from, qsizetype *schemeLength)
{
    for (;;) {
        const qsizetype at = text.indexOf(u"http", from, Qt::CaseInsensitive);
        if (at < 0)
            return -1;
        qsizetype p = at + 4;
        if (p < text.size() && (text[p] == u's' || text[p] == u'S'))
            ++p;
        if (text.mid(p).startsWith(u"://")) {
            *schemeLength = p + 3 - at;
            return at;
        }
        // A "http" not followed by "://", as in "httpx", restarts the search one character later,
        // so a later candidate is still found.
        from = at + 1;
    }
}

// A '\n' becomes a line break and a '\r' is dropped, so "\r\n" yields one break.
void appendEscaped(QString &out, QStringView text)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '<':
            out += "&lt;"_L1;
            break;
        case '>':
            out += "&gt;"_L1;
            break;
        case '&':
            out += "&amp;"_L1;
            break;
        case '"':
            out += "&quot;"_L1;
            break;
        case '\n':
            out += "<br/>"_L1;
            break;
        case '\r':
            break;
        default:
            out += c;
            break;
        }
    }
}

} // namespace

BodySpans linkify(const QString &text)
{
    BodySpans spans;
    if (text.isEmpty())
        return spans;
    const QStringView view(text);
    qsizetype p = 0;
    qsizetype from = 0;
    qsizetype schemeLength = 0;
    for (qsizetype start = findScheme(view, from, &schemeLength); start >= 0;
         start = findScheme(view, from, &schemeLength)) {
        qsizetype end = start + schemeLength;
        while (end < view.size() && !view[end].isSpace())
            ++end;
        if (end == start + schemeLength) { // "http://" and a space: no link
            from = end;
            continue;
        }
        // from moves to the untrimmed end, so cut punctuation is never searched again and falls
        // into the next plain span.
        from = end;
        const qsizetype length = trimmedLength(view.mid(start, end - start));
        if (length == 0)
            continue;
        if (p < start)
            spans.append({text.mid(p, start - p), std::nullopt});
        const QString link = text.mid(start, length);
        spans.append({link, link});
        p = start + length;
    }
    if (p < text.size())
        spans.append({p == 0 ? text : text.mid(p), std::nullopt});
    return spans;
}

std::optional<QString> firstLink(const QString &text)
{
    qsizetype schemeLength = 0;
    const QStringView view(text);
    qsizetype from = 0;
    for (qsizetype start = findScheme(view, from, &schemeLength); start >= 0;
         start = findScheme(view, from, &schemeLength)) {
        qsizetype end = start + schemeLength;
        while (end < view.size() && !view[end].isSpace())
            ++end;
        from = end;
        if (end == start + schemeLength)
            continue;
        if (const qsizetype length = trimmedLength(view.mid(start, end - start)); length > 0)
            return text.mid(start, length);
    }
    return std::nullopt;
}

QString bodyRichText(const BodySpans &spans, const QColor &linkColor)
{
    // Capacity guess: a link's text appears twice, as href and as anchor text, plus about 96
    // characters of tag markup. Escaping can still grow the string past this.
    qsizetype size = 64;
    for (const BodySpan &s : spans)
        size += s.text.size() * (s.isLink() ? 2 : 1) + (s.isLink() ? 96 : 0);
    QString out;
    out.reserve(size);
    // pre-wrap keeps runs of spaces; lines still wrap at the view's width.
    out += "<span style=\"white-space: pre-wrap\">"_L1;
    const QString color = linkColor.name(QColor::HexRgb);
    for (const BodySpan &s : spans) {
        if (!s.isLink()) {
            appendEscaped(out, s.text);
            continue;
        }
        out += "<a href=\""_L1;
        // The URL is escaped as well, so a '"' inside it becomes &quot; and cannot end the href
        // attribute.
        appendEscaped(out, *s.url);
        out += "\" style=\"color: "_L1 + color + "; text-decoration: underline\">"_L1;
        appendEscaped(out, s.text);
        out += "</a>"_L1;
    }
    out += "</span>"_L1;
    return out;
}

// The same id with the same body is a hit. A changed body is relinkified in place and its rich
// text is cleared, so the next richText call rebuilds it.
BodySpanCache::Entry &BodySpanCache::entry(const QString &messageId, const QString &body)
{
    auto it = m_entries.find(messageId);
    if (it != m_entries.end()) {
        if (it->body == body)
            return *it;
        it->body = body;
        it->spans = std::make_shared<const BodySpans>(linkify(body));
        it->rich.clear();
        return *it;
    }
    // At capacity the older half of m_order is removed from the hash, in insertion order. Example:
    // with 20000 entries, the next new id drops the first 10000. A refreshed body keeps its first
    // place in the order.
    if (m_entries.size() >= m_capacity) {
        const qsizetype drop = m_order.size() / 2;
        for (qsizetype i = 0; i < drop; ++i)
            m_entries.remove(m_order[i]);
        m_order.remove(0, drop);
    }
    m_order.append(messageId);
    Entry fresh{body, std::make_shared<const BodySpans>(linkify(body)), 0, {}};
    return *m_entries.insert(messageId, fresh);
}

std::shared_ptr<const BodySpans> BodySpanCache::spans(const QString &messageId, const QString &body)
{
    return entry(messageId, body).spans;
}

QString BodySpanCache::richText(const QString &messageId, const QString &body, const QColor &linkColor)
{
    Entry &e = entry(messageId, body);
    const QRgb rgb = linkColor.rgba();
    // Cached markup is reused only for the same RGBA value; any other colour rebuilds it from the
    // cached spans.
    if (e.rich.isNull() || e.richColor != rgb) {
        e.rich = bodyRichText(*e.spans, linkColor);
        e.richColor = rgb;
    }
    return e.rich;
}

} // namespace velmora
