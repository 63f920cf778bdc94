#pragma once

// The link preview of the composer: 700 ms after the first link in the text
// changes, its preview is fetched; a newer link, an emptied composer, a channel
// change or the end of the panel cancels it. The preview travels with the next
// message only if its link is still in the text being sent.

#include "data/api/api_client.h"
#include "data/api/rest_transport.h"
#include "domain/message.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

namespace velmora {

class Container;

class ComposerPreview : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // Bind the composer's text here; every change is looked at.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // The link whose preview is pending or held; empty when none.
    Q_PROPERTY(QString previewUrl READ previewUrl NOTIFY previewChanged)
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY previewChanged)

public:
    using Fetch = std::function<QCoro::Task<std::optional<LinkPreview>>(QUrl uri, CancelToken cancel)>;

    static inline constexpr std::chrono::milliseconds debounce{700};
    static inline constexpr qsizetype maxUrlLength = 2048;

    explicit ComposerPreview(QObject *parent = nullptr);
    ~ComposerPreview() override;

    void attach(Container &container);
    void setFetch(Fetch fetch) { m_fetch = std::move(fetch); }

    [[nodiscard]] const QString &text() const { return m_text; }
    void setText(const QString &text);
    [[nodiscard]] const QString &previewUrl() const { return m_previewUrl; }
    [[nodiscard]] bool hasPreview() const { return m_preview.has_value(); }
    [[nodiscard]] const std::optional<LinkPreview> &preview() const { return m_preview; }

    // The preview to send with `sentText` (trimmed composer text): the held
    // preview when its link still occurs in it, otherwise none.
    [[nodiscard]] std::optional<LinkPreviewDraft> previewFor(const QString &sentText) const;

    // Cancels the timer and any fetch ("composer moved on") and forgets the preview.
    Q_INVOKABLE void abandon();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void textChanged();
    void previewChanged();

private:
    QCoro::Task<> _fetchPreview(QString link);

    Fetch m_fetch;
    QString m_text;
    QString m_previewUrl;
    std::optional<LinkPreview> m_preview;
    std::optional<CancelToken> m_cancel;
    QTimer m_timer;
};

} // namespace velmora
