#pragma once

// What the chat views call from QML: message text with links, link opening,
// attachment view choice, sizes and texts, saving, and inline video copies.

#include "data/attachments/video_copy.h"
#include "data/chat/linkify.h"
#include "domain/message.h"

#include <QColor>
#include <QCoro/QCoroQmlTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QSize>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlEngine;
class QJSEngine;

namespace velmora {

class Container;

// QML: `ChatText`. Message bodies and link previews.
class ChatText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static ChatText *create(QQmlEngine *engine, QJSEngine *);
    explicit ChatText(QObject *parent = nullptr) : QObject(parent) {}

    // The body as escaped rich text (textFormat: Text.RichText), links in
    // `linkColor`; cached per message id.
    Q_INVOKABLE QString bodyRichText(const QString &messageId, const QString &body, const QColor &linkColor);
    // Whether the body has a link at all: the others are drawn as plain text,
    // which costs a fraction of rich text to lay out.
    Q_INVOKABLE bool bodyHasLinks(const QString &messageId, const QString &body);
    // Opens an http(s) link in the browser; "Could not open " + link when that fails.
    Q_INVOKABLE void openLink(const QString &link);
    // The card's host line and whether a card is drawn at all.
    Q_INVOKABLE static QString previewHost(const QString &url);
    Q_INVOKABLE static bool previewRenderable(const QString &url);
    // The part of pasted text that keeps the composer within 4,000 characters.
    Q_INVOKABLE static QString fitPastedText(const QString &current, int selectionStart, int selectionEnd,
                                             const QString &pasted);

    // Tests and other engines hand the container in directly.
    void setContainer(Container *container) { m_container = container; }

private:
    Container *m_container = nullptr;
    BodySpanCache m_spans;
};

// QML: `Attachments`. Takes the attachment's fields as the server sends them
// (a map with "id", "url", "content_type", "filename", "size", "width",
// "height", "duration_ms", "thumbnail_url").
class Attachments : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static Attachments *create(QQmlEngine *engine, QJSEngine *);
    explicit Attachments(QObject *parent = nullptr) : QObject(parent) {}

    // "image", "video" or "file".
    Q_INVOKABLE static QString viewKind(const QString &contentType);
    // Inline size within 420 x 320, aspect kept; 240 x 160 when the size is unknown (or 0).
    Q_INVOKABLE static QSize frameSize(const QVariant &width, const QVariant &height);
    Q_INVOKABLE static bool hasAspectRatio(const QVariant &width, const QVariant &height);
    Q_INVOKABLE static QString formatDuration(const QVariant &durationMs);
    // "image://attachment/..." for an attachment's url or thumbnail_url.
    Q_INVOKABLE static QUrl imageSource(const QString &url);
    Q_INVOKABLE static bool looksLikeImage(const QString &name);
    // Whether a video may be played inline (the media player library started).
    Q_INVOKABLE static bool inlineVideoAvailable();
    // Whether an animated image of this size is played frame by frame: known
    // and at most 2048 x 2048 (every frame is decoded at full size).
    Q_INVOKABLE static bool animationFits(const QVariant &width, const QVariant &height);
    // Opens the full-size viewer of an image attachment over the window of
    // `context`; it deletes itself once closed. The viewer, or null.
    Q_INVOKABLE QObject *showFullSize(QObject *context, const QVariantMap &attachment);
    // Saves to the downloads folder, reveals it, and shows "Saved to {path}" or
    // "Could not save {filename}"; resolves to that text.
    Q_INVOKABLE QCoro::QmlTask save(const QVariantMap &attachment);
    QCoro::Task<QString> saveAndTell(Attachment attachment);

    void setContainer(Container *container) { m_container = container; }

private:
    Container *m_container = nullptr;
};

// QML: a private local copy of one attachment, for what cannot draw from the
// image provider: an inline video (VideoSurface) or an animated GIF
// (AnimatedImage). Set `url` and `contentType`, call play(); `source` becomes
// the local file, or `unavailable` turns true. The file goes with this object.
// Images come from the image loader's cache (one fetch per address with the
// inline view); videos straight from the client, never cached in memory.
class AttachmentLocalCopy : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QString url MEMBER m_url NOTIFY changed)
    Q_PROPERTY(QString contentType MEMBER m_contentType NOTIFY changed)
    Q_PROPERTY(QUrl source READ source NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool unavailable READ unavailable WRITE setUnavailable NOTIFY changed)
    // Makes the copy as soon as the address and type are known (animated images).
    Q_PROPERTY(bool autoFetch MEMBER m_autoFetch NOTIFY changed)

public:
    explicit AttachmentLocalCopy(QObject *parent = nullptr);
    ~AttachmentLocalCopy() override;

    [[nodiscard]] QUrl source() const { return m_source; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool unavailable() const { return m_unavailable; }
    // The view sets this when the player cannot open the file.
    void setUnavailable(bool unavailable);

    Q_INVOKABLE QCoro::QmlTask play();
    QCoro::Task<> fetch();

    void setFetch(VideoCopy::Fetch fetch) { m_fetch = std::move(fetch); }
    [[nodiscard]] QString localPath() const { return m_copy ? m_copy->path() : QString(); }

    void classBegin() override;
    void componentComplete() override;

signals:
    void changed();

private:
    VideoCopy::Fetch m_fetch;
    QString m_url;
    QString m_contentType;
    QUrl m_source;
    bool m_loading = false;
    bool m_unavailable = false;
    bool m_autoFetch = false;
    std::unique_ptr<VideoCopy> m_copy;
};

} // namespace velmora
