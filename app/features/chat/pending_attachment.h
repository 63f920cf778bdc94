#pragma once

// One file in the composer, from the moment it is attached until it is sent or
// removed: its upload's progress, the server's record once uploaded, or why it
// failed. A chip in the composer's strip draws one of these.

#include "data/api/rest_transport.h"
#include "domain/message.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmora {

class PendingAttachment : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by ComposerAttachments")

    Q_PROPERTY(QString localId READ localId CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(qint64 size READ size CONSTANT)
    Q_PROPERTY(bool looksLikeImage READ looksLikeImage CONSTANT)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool uploading READ uploading NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    // 0 to 1; redrawn at most about 30 times a second.
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    // Why the upload failed (shown on hover); empty otherwise.
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    // "image://pending-thumbnail/<id>" once a small thumbnail is decoded; empty for the file glyph.
    Q_PROPERTY(QUrl thumbnailSource READ thumbnailSource NOTIFY thumbnailChanged)

public:
    enum class State { Uploading, Uploaded, Failed };
    Q_ENUM(State)

    // The chip's thumbnail edge in device pixels: an 80-pixel tile at up to 2x.
    static inline constexpr int thumbnailEdge = 160;

    PendingAttachment(QString localId, QString path, QString name, qint64 size, QObject *parent = nullptr);
    ~PendingAttachment() override;

    [[nodiscard]] const QString &localId() const { return m_localId; }
    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] qint64 size() const { return m_size; }
    [[nodiscard]] bool looksLikeImage() const { return looksLikeImageName(m_name); }
    [[nodiscard]] State state() const;
    [[nodiscard]] bool uploading() const { return state() == State::Uploading; }
    [[nodiscard]] bool failed() const { return state() == State::Failed; }
    [[nodiscard]] double progress() const { return m_progress; }
    [[nodiscard]] QString errorText() const { return m_error.value_or(QString()); }
    [[nodiscard]] const std::optional<Attachment> &uploaded() const { return m_uploaded; }
    [[nodiscard]] QUrl thumbnailSource() const;
    [[nodiscard]] CancelToken cancelToken() const { return m_cancel; }
    [[nodiscard]] bool cancelled() const { return m_cancel.isCancelled(); }

    // The upload's progress; ignored once the upload ended or was cancelled.
    void setProgress(double progress);
    void setUploaded(const Attachment &attachment);
    void setError(const QString &error);
    // Aborts the upload; a cancelled attachment never changes again.
    void cancel();

    // Decodes a small thumbnail of the local file on a worker thread, once.
    void startThumbnail();
    [[nodiscard]] QImage thumbnail() const { return m_thumbnail; }

    // ".png", ".jpg", ".jpeg", ".gif" or ".webp", any letter case.
    static bool looksLikeImageName(const QString &name);

signals:
    void stateChanged();
    void progressChanged();
    void thumbnailChanged();

private:
    void flushProgress();

    QString m_localId;
    QString m_path;
    QString m_name;
    qint64 m_size;
    double m_progress = 0;
    double m_shownProgress = 0;
    QElapsedTimer m_sinceShown;
    bool m_flushQueued = false;
    std::optional<Attachment> m_uploaded;
    std::optional<QString> m_error;
    CancelToken m_cancel;
    QImage m_thumbnail;
    QString m_thumbnailKey;
};

} // namespace velmora
