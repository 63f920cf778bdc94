#pragma once

// Draws a video track's newest frame fitted inside the item with its
// proportions kept, on black (the bars of a picture of other proportions).
// The picture goes through the scene graph as a texture, so it shows with the
// software renderer as well as with OpenGL; a frame is uploaded at most once,
// and only when the window draws (frames arriving in between replace it).

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velmora {

namespace media {
class MediaTrack;
class LocalTrack;
} // namespace media

class VideoView : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // A media::MediaTrack (video), or null.
    Q_PROPERTY(QObject *track READ track WRITE setTrack NOTIFY trackChanged)
    // Whether a picture is shown (a frame has arrived since the track was set).
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY hasFrameChanged)
    // While paused the last picture stays and new frames are not taken.
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)

public:
    explicit VideoView(QQuickItem *parent = nullptr);
    ~VideoView() override;
    VideoView(const VideoView &) = delete;
    VideoView &operator=(const VideoView &) = delete;
    VideoView(VideoView &&) = delete;
    VideoView &operator=(VideoView &&) = delete;

    [[nodiscard]] QObject *track() const;
    void setTrack(QObject *track);
    [[nodiscard]] bool hasFrame() const { return !m_frame.isNull(); }
    [[nodiscard]] bool paused() const { return m_paused; }
    void setPaused(bool paused);

    // Shows this picture (what a track's new frame does).
    void showFrame(const QImage &frame);
    // Where the picture lands inside the item (empty without one).
    [[nodiscard]] QRectF pictureRect() const;
    // How many frames went to the scene graph (each at most once).
    [[nodiscard]] int uploadedFrames() const { return m_uploads; }

signals:
    void trackChanged();
    void hasFrameChanged();
    void pausedChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void takeFrame();
    void followPreview();

    QPointer<media::MediaTrack> m_track;
    QPointer<media::LocalTrack> m_previewing; // the own track whose preview this view turned on
    QMetaObject::Connection m_frames;
    QImage m_frame;
    bool m_frameChanged = false;
    bool m_paused = false;
    int m_uploads = 0;
};

} // namespace velmora
