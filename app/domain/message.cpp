/*
 * Decodes chat messages, their attachments and link previews, and pages of messages into immutable
 * values, each backed by a fresh shared Data block. The decoders are templates over the reader, so
 * the same rules run over Qt's DOM through the fromJson entry points and, for page text, through
 * SimdJsonReader as well. Nested records are decoded with their parent's Reader. Display helpers
 * such as initials, media-type tests and the link host are derived from the decoded strings on
 * each call.
 */
#include "domain/message.h"

#include "domain/initials.h"
#include "domain/json_reader.h"
#include "domain/simd_json_reader.h"

#include <QUrl>

#include <array>

namespace velmora {

using namespace Qt::StringLiterals;

Attachment Attachment::fromJson(const QJsonObject &json)
{
    return decode<JsonReader>(json);
}

template <class Reader>
Attachment Attachment::decode(const typename Reader::Object &json)
{
    const Reader r(json, "Attachment");
    auto data = std::make_shared<Data>();
    data->id = r.string("id"_L1);
    data->url = r.string("url"_L1);
    data->contentType = r.string("content_type"_L1);
    data->filename = r.string("filename"_L1, u"file"_s);
    // Optional integers keep an absent size, dimension or duration apart from zero.
    data->size = r.optionalInteger("size"_L1);
    data->width = r.optionalInteger("width"_L1);
    data->height = r.optionalInteger("height"_L1);
    data->durationMs = r.optionalInteger("duration_ms"_L1);
    data->thumbnailUrl = r.optionalString("thumbnail_url"_L1);
    return Attachment(std::move(data));
}

bool Attachment::isImage() const
{
    // This is a prefix test, so "image/svg+xml" counts as an image here even though it is not in
    // the displayable list below.
    return d->contentType.startsWith("image/"_L1);
}

bool Attachment::isVideo() const
{
    return d->contentType.startsWith("video/"_L1);
}

bool Attachment::isDisplayable() const
{
    static constexpr std::array<QLatin1String, 10> types{
        "image/png"_L1,  "image/jpeg"_L1, "image/gif"_L1,  "image/webp"_L1, "image/bmp"_L1,
        "image/tiff"_L1, "image/avif"_L1, "image/heic"_L1, "video/mp4"_L1,  "video/webm"_L1,
    };
    // The comparison is exact, so a type with parameters or in different case is not displayable.
    for (const QLatin1String type : types) {
        if (d->contentType == type)
            return true;
    }
    return false;
}

LinkPreview LinkPreview::fromJson(const QJsonObject &json)
{
    return decode<JsonReader>(json);
}

template <class Reader>
LinkPreview LinkPreview::decode(const typename Reader::Object &json)
{
    const Reader r(json, "LinkPreview");
    auto data = std::make_shared<Data>();
    data->url = r.string("url"_L1);
    data->title = r.string("title"_L1);
    data->description = r.string("description"_L1);
    data->imageId = r.optionalString("image_id"_L1);
    data->imageUrl = r.optionalString("image_url"_L1);
    return LinkPreview(std::move(data));
}

QString LinkPreview::host() const
{
    // StrictMode refuses malformed text, which then yields no host instead of a guess.
    const QUrl url(d->url, QUrl::StrictMode);
    if (!url.isValid())
        return {};
    return url.host();
}

bool LinkPreview::isRenderable() const
{
    const QUrl url(d->url, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme(); // QUrl lower-cases the scheme
    return scheme == "http"_L1 || scheme == "https"_L1;
}

Message Message::fromJson(const QJsonObject &json)
{
    return decode<JsonReader>(json);
}

template <class Reader>
Message Message::decode(const typename Reader::Object &json)
{
    const Reader r(json, "Message");
    auto data = std::make_shared<Data>();
    data->id = r.string("id"_L1);
    data->channelId = r.string("channel_id"_L1);
    data->authorId = r.string("author_id"_L1);
    data->authorUsername = r.string("author_username"_L1, u"deleted-user"_s);
    data->authorDisplayName = r.string("author_display_name"_L1, u"Deleted User"_s);
    data->body = r.string("body"_L1);
    // A preview that is not an object is dropped rather than failing the message.
    if (const std::optional<typename Reader::Object> preview = r.lenientObject("link_preview"_L1))
        data->linkPreview = LinkPreview::decode<Reader>(*preview);
    const std::optional<QString> kind = r.optionalString("kind"_L1);
    // An absent kind compares unequal to both texts, so an ordinary message has neither flag.
    data->isDeleted = kind == "deleted"_L1;
    data->isSystem = kind == "system"_L1;
    // A missing or unparseable created_at becomes the current time in UTC, so every message
    // carries a valid timestamp.
    data->createdAtUtc = r.timestampUtc("created_at"_L1);
    data->attachments =
        r.template recordsSkippingOthers<Attachment>("attachments"_L1, &Attachment::decode<Reader>);
    // Only the types are checked, so an edited or deleted time string that does not parse is
    // accepted.
    r.validateTimestamp("edited_at"_L1);
    r.validateTimestamp("deleted_at"_L1);
    return Message(std::move(data));
}

QString Message::authorInitials() const
{
    return initialsOf(d->authorDisplayName);
}

Message Message::asDeleted() const
{
    // A fresh Data leaves the original message untouched; body, link preview and attachments are
    // cleared and isSystem is reset.
    auto data = std::make_shared<Data>();
    data->id = d->id;
    data->channelId = d->channelId;
    data->authorId = d->authorId;
    data->authorUsername = d->authorUsername;
    data->authorDisplayName = d->authorDisplayName;
    data->createdAtUtc = d->createdAtUtc;
    data->isDeleted = true;
    data->isSystem = false;
    return Message(std::move(data));
}

MessagePage MessagePage::fromJson(const QJsonObject &json)
{
    return decode<JsonReader>(json);
}

MessagePage MessagePage::fromJsonText(QByteArrayView text)
{
    // Both decoders are instantiations of the same template, so the page rules are the same
    // whichever one decodeJsonText runs.
    return decodeJsonText(text, &decode<SimdJsonReader>, &decode<JsonReader>);
}

template <class Reader>
MessagePage MessagePage::decode(const typename Reader::Object &json)
{
    const Reader r(json, "MessagePage");
    auto data = std::make_shared<Data>();
    // A non-object element in messages throws TypeError and fails the whole page.
    data->messages = r.template records<Message>("messages"_L1, &Message::decode<Reader>);
    const QString before = r.string("next_before"_L1);
    // An empty or unparseable next_before leaves nextBefore at its default.
    if (!before.isEmpty()) {
        const QDateTime parsed = parseTimestamp(before);
        if (parsed.isValid())
            data->nextBefore = parsed;
    }
    const QString beforeId = r.string("next_before_id"_L1);
    // An empty next_before_id is treated like an absent one.
    if (!beforeId.isEmpty())
        data->nextBeforeId = beforeId;
    return MessagePage(std::move(data));
}

} // namespace velmora
