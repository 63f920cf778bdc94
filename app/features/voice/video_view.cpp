#include "features/voice/video_view.h"

#include "data/media/room/media_room.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGTexture>

#include <utility>

namespace velmora {

namespace {

// The black area and the picture on it. The picture's node joins the tree
// with its first texture (an image node cannot draw without one). The texture
// belongs to this node, not to the image node, so that a new frame replaces it
// and the old one is deleted here, whichever renderer draws.
class VideoNode : public QSGNode {
public:
    explicit VideoNode(QQuickWindow *window) : background(window->createRectangleNode())
    {
        background->setColor(Qt::black);
        appendChildNode(background);
    }
    VideoNode(const VideoNode &) = delete;
    VideoNode &operator=(const VideoNode &) = delete;
    VideoNode(VideoNode &&) = delete;
    VideoNode &operator=(VideoNode &&) = delete;
    ~VideoNode() override
    {
        // The image node goes first: it must not outlive its texture.
        if (picture)
            removeChildNode(picture);
        delete picture;
        delete texture;
    }

    void show(QQuickWindow *window, QSGTexture *next)
    {
        if (!picture) {
            picture = window->createImageNode();
            picture->setOwnsTexture(false);
            picture->setFiltering(QSGTexture::Linear);
            picture->setFlag(QSGNode::OwnedByParent, false);
            picture->setTexture(next);
            appendChildNode(picture);
        } else {
            picture->setTexture(next);
        }
        delete std::exchange(texture, next);
    }

    QSGRectangleNode *background;
    QSGImageNode *picture = nullptr;
    QSGTexture *texture = nullptr;
};

} // namespace

VideoView::VideoView(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

VideoView::~VideoView()
{
    if (m_previewing)
        m_previewing->setPreviewEnabled(false);
}

void VideoView::followPreview()
{
    // One's own video is drawn back only while a view shows it unpaused.
    auto *local = m_paused ? nullptr : qobject_cast<media::LocalTrack *>(m_track.data());
    if (local == m_previewing)
        return;
    if (m_previewing)
        m_previewing->setPreviewEnabled(false);
    m_previewing = local;
    if (local)
        local->setPreviewEnabled(true);
}

QObject *VideoView::track() const
{
    return m_track.data();
}

void VideoView::setTrack(QObject *track)
{
    auto *media = qobject_cast<media::MediaTrack *>(track);
    if (media == m_track && (media || !track))
        return;
    QObject::disconnect(m_frames);
    m_track = media;
    const bool had = hasFrame();
    m_frame = QImage();
    m_frameChanged = true;
    if (m_track)
        m_frames = connect(m_track.data(), &media::MediaTrack::frameReceived, this, &VideoView::takeFrame);
    followPreview();
    emit trackChanged();
    takeFrame(); // a track already running has a picture to show now
    if (had != hasFrame())
        emit hasFrameChanged();
    update();
}

void VideoView::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    followPreview();
    emit pausedChanged();
    if (!m_paused)
        takeFrame();
}

void VideoView::takeFrame()
{
    if (m_paused || !m_track)
        return;
    const QImage frame = m_track->lastFrame();
    if (!frame.isNull())
        showFrame(frame);
}

void VideoView::showFrame(const QImage &frame)
{
    const bool had = hasFrame();
    m_frame = frame;
    m_frameChanged = true;
    if (had != hasFrame())
        emit hasFrameChanged();
    update();
}

QRectF VideoView::pictureRect() const
{
    if (m_frame.isNull() || width() <= 0 || height() <= 0)
        return {};
    const QSizeF fitted = QSizeF(m_frame.size()).scaled(size(), Qt::KeepAspectRatio);
    return {QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

void VideoView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    update();
}

QSGNode *VideoView::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<VideoNode *>(old);
    if (!node)
        node = new VideoNode(window());
    node->background->setRect(boundingRect());
    if (m_frameChanged) {
        m_frameChanged = false;
        if (!m_frame.isNull()) {
            node->show(window(), window()->createTextureFromImage(m_frame));
            ++m_uploads;
        }
    }
    if (node->picture) {
        // Without a frame (another track, none yet) the old picture is not shown.
        node->picture->setRect(m_frame.isNull() ? QRectF() : pictureRect());
        node->picture->setSourceRect(QRectF(QPointF(), node->texture->textureSize()));
    }
    return node;
}

} // namespace velmora
