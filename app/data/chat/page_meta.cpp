/*
 * Reads a link preview's title and description from raw page text with forward-only scans.
 * pageMetaFrom asks metaContent for og:title and og:description and falls back to titleTag for the
 * title only. It then clamps both. metaContent walks each <meta> tag with readAttributes, and both
 * readers pass their result through unescapeEntities. decodePagePrefix makes the text to scan from
 * fetched bytes.
 */
#include "data/chat/page_meta.h"

#include <QList>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// The name and value are views into the page. hasValue tells a bare attribute apart from one with
// an empty value.
struct Attribute {
    QStringView name;
    QStringView value;
    bool hasValue = false;
};

bool isTagSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Reads the attributes of a tag from just after its name up to its closing '>',
// and returns the position after that '>' (the end of the text when the tag never
// closes). A quoted value runs to its own closing quote, '>' included.
qsizetype readAttributes(QStringView page, qsizetype pos, QList<Attribute> &attributes)
{
    const qsizetype n = page.size();
    for (;;) {
        // A '/' is skipped like white space, so a self-closing "<meta ... />" ends normally.
        while (pos < n && (isTagSpace(page[pos]) || page[pos] == u'/'))
            ++pos;
        if (pos >= n)
            return n;
        if (page[pos] == u'>')
            return pos + 1;
        const qsizetype nameStart = pos;
        while (pos < n && !isTagSpace(page[pos]) && page[pos] != u'=' && page[pos] != u'>' && page[pos] != u'/')
            ++pos;
        Attribute attribute{page.mid(nameStart, pos - nameStart), {}, false};
        qsizetype look = pos;
        while (look < n && isTagSpace(page[look]))
            ++look;
        // Spaces around '=' are allowed. Without '=', pos stays at the name's end and the loop
        // reads the next attribute.
        if (look < n && page[look] == u'=') {
            pos = look + 1;
            while (pos < n && isTagSpace(page[pos]))
                ++pos;
            attribute.hasValue = true;
            if (pos < n && (page[pos] == u'"' || page[pos] == u'\'')) {
                const QChar quote = page[pos];
                const qsizetype valueStart = pos + 1;
                qsizetype close = page.indexOf(quote, valueStart);
                // An unclosed quote takes the rest of the page as its value and ends the tag.
                if (close < 0)
                    close = n;
                attribute.value = page.mid(valueStart, close - valueStart);
                pos = close < n ? close + 1 : n;
            } else {
                const qsizetype valueStart = pos;
                while (pos < n && !isTagSpace(page[pos]) && page[pos] != u'>')
                    ++pos;
                attribute.value = page.mid(valueStart, pos - valueStart);
            }
        }
        // A name is empty only when an attribute begins with '='; its value is consumed but not
        // kept.
        if (!attribute.name.isEmpty())
            attributes.append(attribute);
    }
}

} // namespace

std::optional<QString> metaContent(QStringView page, QStringView key)
{
    QList<Attribute> attributes;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype at = page.indexOf(u"<meta", pos, Qt::CaseInsensitive);
        if (at < 0)
            return std::nullopt;
        attributes.clear();
        pos = readAttributes(page, at + 5, attributes);
        bool named = false;
        std::optional<QStringView> content;
        // Attribute order does not matter: content may come before or after the matching name.
        // Only the first content attribute is read.
        for (const Attribute &a : attributes) {
            if (!a.hasValue)
                continue;
            if ((a.name.compare(u"property", Qt::CaseInsensitive) == 0
                 || a.name.compare(u"name", Qt::CaseInsensitive) == 0)
                && a.value.compare(key, Qt::CaseInsensitive) == 0)
                named = true;
            else if (a.name.compare(u"content", Qt::CaseInsensitive) == 0 && !content)
                content = a.value;
        }
        if (named && content) {
            const QStringView trimmed = content->trimmed();
            if (!trimmed.isEmpty())
                return unescapeEntities(trimmed.toString());
        }
        // A tag that matched but had blank content does not end the search; the scan resumes after
        // its '>'.
        if (pos >= page.size())
            return std::nullopt;
    }
}

std::optional<QString> titleTag(QStringView page)
{
    const qsizetype open = page.indexOf(u"<title", 0, Qt::CaseInsensitive);
    if (open < 0)
        return std::nullopt;
    const qsizetype close = page.indexOf(u'>', open + 6);
    if (close < 0)
        return std::nullopt;
    const qsizetype end = page.indexOf(u"</title>", close + 1, Qt::CaseInsensitive);
    if (end < 0)
        return std::nullopt;
    // The text runs from the first '>' after "<title" to "</title>". Trimming comes before
    // unescaping, so spaces made from &nbsp; at the ends stay.
    const QStringView text = page.mid(close + 1, end - close - 1).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return unescapeEntities(text.toString());
}

QString unescapeEntities(QString text)
{
    // An '&' that starts none of the listed entities is left as it is.
    if (!text.contains(u'&'))
        return text;
    text.replace("&amp;"_L1, "&"_L1);
    text.replace("&lt;"_L1, "<"_L1);
    text.replace("&gt;"_L1, ">"_L1);
    text.replace("&quot;"_L1, "\""_L1);
    text.replace("&#39;"_L1, "'"_L1);
    text.replace("&nbsp;"_L1, " "_L1);
    return text;
}

QString clampText(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype n = limit;
    // Example: with limit 300 and a high surrogate at index 299, 299 characters are kept, so the
    // pair is dropped whole.
    if (n > 0 && text[n - 1].isHighSurrogate())
        --n;
    return text.left(n);
}

std::optional<PageMeta> pageMetaFrom(QStringView page)
{
    std::optional<QString> title = metaContent(page, u"og:title");
    if (!title)
        title = titleTag(page);
    const std::optional<QString> description = metaContent(page, u"og:description");
    if ((!title || title->isEmpty()) && (!description || description->isEmpty()))
        return std::nullopt;
    // Clamping comes after unescaping, so the limits count decoded characters.
    return PageMeta{clampText(title.value_or(QString()), kMaxPreviewTitle),
                    clampText(description.value_or(QString()), kMaxPreviewDescription)};
}

QString decodePagePrefix(const QByteArray &bytes)
{
    // A prefix cut inside a multi-byte character decodes with a replacement character at its end.
    return QString::fromUtf8(bytes);
}

} // namespace velmora
