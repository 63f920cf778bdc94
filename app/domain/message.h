#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

// A file attached to a message. Equal by id.
class Attachment {
    struct Data {
        QString id;
        QString url; // relative to the server origin, or absolute
        QString contentType;
        QString filename;
        std::optional<qint64> size;
        std::optional<qint64> width;
        std::optional<qint64> height;
        std::optional<qint64> durationMs;
        std::optional<QString> thumbnailUrl;
    };

public:
    Attachment() : Attachment(fromJson({})) {}
    static Attachment fromJson(const QJsonObject &json);

    [[nodiscard]] const QString &id() const { return d->id; }
    [[nodiscard]] const QString &url() const { return d->url; }
    [[nodiscard]] const QString &contentType() const { return d->contentType; }
    [[nodiscard]] const QString &filename() const { return d->filename; }
    [[nodiscard]] std::optional<qint64> size() const { return d->size; }
    [[nodiscard]] std::optional<qint64> width() const { return d->width; }
    [[nodiscard]] std::optional<qint64> height() const { return d->height; }
    [[nodiscard]] std::optional<qint64> durationMs() const { return d->durationMs; }
    [[nodiscard]] const std::optional<QString> &thumbnailUrl() const { return d->thumbnailUrl; }

    [[nodiscard]] bool isImage() const;
    [[nodiscard]] bool isVideo() const;
    // One of the exact types the client can show inline.
    [[nodiscard]] bool isDisplayable() const;

    friend bool operator==(const Attachment &a, const Attachment &b) { return a.d->id == b.d->id; }

private:
    friend class Message;
    // The decoding rules, over any JSON reader (Qt's DOM or the fast one of a page's text).
    template <class Reader>
    static Attachment decode(const typename Reader::Object &json);
    explicit Attachment(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

// The preview of a link in a message. No identifier: equal only to itself.
class LinkPreview {
    struct Data {
        QString url;
        QString title;
        QString description;
        std::optional<QString> imageId;
        std::optional<QString> imageUrl;
    };

public:
    LinkPreview() : LinkPreview(fromJson({})) {}
    static LinkPreview fromJson(const QJsonObject &json);

    [[nodiscard]] const QString &url() const { return d->url; }
    [[nodiscard]] const QString &title() const { return d->title; }
    [[nodiscard]] const QString &description() const { return d->description; }
    [[nodiscard]] const std::optional<QString> &imageId() const { return d->imageId; }
    [[nodiscard]] const std::optional<QString> &imageUrl() const { return d->imageUrl; }

    // The host of url, or "" when it does not parse.
    [[nodiscard]] QString host() const;
    // An http or https address with a host.
    [[nodiscard]] bool isRenderable() const;

    friend bool operator==(const LinkPreview &a, const LinkPreview &b) { return a.d == b.d; }

private:
    friend class Message;
    template <class Reader>
    static LinkPreview decode(const typename Reader::Object &json);
    explicit LinkPreview(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

// One message of a channel. Equal by id.
class Message {
    struct Data {
        QString id;
        QString channelId;
        QString authorId;
        QString authorUsername;
        QString authorDisplayName;
        QString body;
        std::optional<LinkPreview> linkPreview;
        bool isDeleted = false;
        bool isSystem = false;
        // Kept in UTC: converting every decoded message to local time costs a
        // time-zone lookup each (most of a page's decoding time), and ordering
        // local times costs two more per comparison.
        QDateTime createdAtUtc;
        QList<Attachment> attachments;
    };

public:
    Message() : Message(fromJson({})) {}
    static Message fromJson(const QJsonObject &json);

    [[nodiscard]] const QString &id() const { return d->id; }
    [[nodiscard]] const QString &channelId() const { return d->channelId; }
    [[nodiscard]] const QString &authorId() const { return d->authorId; }
    [[nodiscard]] const QString &authorUsername() const { return d->authorUsername; }
    [[nodiscard]] const QString &authorDisplayName() const { return d->authorDisplayName; }
    [[nodiscard]] const QString &body() const { return d->body; }
    [[nodiscard]] const std::optional<LinkPreview> &linkPreview() const { return d->linkPreview; }
    [[nodiscard]] bool isDeleted() const { return d->isDeleted; }
    [[nodiscard]] bool isSystem() const { return d->isSystem; }
    // In local time, for display.
    [[nodiscard]] QDateTime createdAt() const { return d->createdAtUtc.toLocalTime(); }
    // The same instant in UTC, for ordering and cursors.
    [[nodiscard]] const QDateTime &createdAtUtc() const { return d->createdAtUtc; }
    [[nodiscard]] const QList<Attachment> &attachments() const { return d->attachments; }

    [[nodiscard]] QString authorInitials() const;
    // The same message as it shows once deleted: author and time kept, content gone.
    [[nodiscard]] Message asDeleted() const;

    friend bool operator==(const Message &a, const Message &b) { return a.d->id == b.d->id; }

private:
    friend class MessagePage;
    template <class Reader>
    static Message decode(const typename Reader::Object &json);
    explicit Message(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

// One page of a channel's history, with the cursor of the next older page.
class MessagePage {
    struct Data {
        QList<Message> messages;
        std::optional<QDateTime> nextBefore; // as sent
        std::optional<QString> nextBeforeId;
    };

public:
    MessagePage() : MessagePage(fromJson({})) {}
    static MessagePage fromJson(const QJsonObject &json);
    // The page from the JSON text of an answer, through a parser several times
    // faster than QJsonDocument; records, errors and the verdict on malformed
    // text are those of parseJsonObject followed by fromJson.
    static MessagePage fromJsonText(QByteArrayView text);

    [[nodiscard]] const QList<Message> &messages() const { return d->messages; }
    [[nodiscard]] const std::optional<QDateTime> &nextBefore() const { return d->nextBefore; }
    [[nodiscard]] const std::optional<QString> &nextBeforeId() const { return d->nextBeforeId; }
    // No cursor at all: this is the oldest page.
    [[nodiscard]] bool isLast() const { return !d->nextBefore && !d->nextBeforeId; }

    friend bool operator==(const MessagePage &a, const MessagePage &b) { return a.d == b.d; }

private:
    template <class Reader>
    static MessagePage decode(const typename Reader::Object &json);
    explicit MessagePage(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

inline size_t qHash(const Attachment &a, size_t seed = 0) noexcept { return qHash(a.id(), seed); }
inline size_t qHash(const Message &m, size_t seed = 0) noexcept { return qHash(m.id(), seed); }

} // namespace velmora
