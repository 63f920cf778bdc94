#pragma once

// What a link preview shows, read from the start of a web page: og:title (or the
// title element) and og:description. Every function here is one linear pass over
// the text, so hostile markup cannot stall the caller.

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora {

inline constexpr qsizetype kMaxPreviewTitle = 300;
inline constexpr qsizetype kMaxPreviewDescription = 1000;

struct PageMeta {
    QString title;       // empty when absent
    QString description; // empty when absent
};

// The content of the first <meta> element whose property or name attribute is
// `key` (any letter case) and whose content is not blank, trimmed and unescaped.
// Attribute values end at their own closing quote, so a title holding an
// apostrophe inside double quotes is read whole.
std::optional<QString> metaContent(QStringView page, QStringView key);

// The text of the first <title> element, trimmed and unescaped; none when blank.
std::optional<QString> titleTag(QStringView page);

// Decodes exactly &amp; &lt; &gt; &quot; &#39; &nbsp;, in that order, each over
// the whole text (so "&amp;lt;" ends as "<").
QString unescapeEntities(QString text);

// At most `limit` characters, never splitting a surrogate pair.
QString clampText(const QString &text, qsizetype limit);

// Title (og:title, else the title element) and description of a page, clamped;
// none when both are empty.
std::optional<PageMeta> pageMetaFrom(QStringView page);

// The page prefix as text: UTF-8, malformed sequences replaced.
QString decodePagePrefix(const QByteArray &bytes);

} // namespace velmora
