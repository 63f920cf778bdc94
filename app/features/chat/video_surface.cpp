/*
 * Plays a URL through a QMediaPlayer whose QVideoSink feeds frames to takeFrame. Each frame
 * becomes a QImage, is shrunk to the item's pixel size, and is painted letterboxed. setSource
 * drops any previous player, builds a new one, wires its signals and starts it. fail logs once,
 * drops the player and sets the failed flag; play then does nothing until a new player is built.
 */
#include "features/chat/video_surface.h"

#include "core/logging.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPainter>
#include <QQuickWindow>
#include <QVideoFrame>
#include <QVideoSink>

#include <climits>

namespace velmora {

using namespace Qt::StringLiterals;

VideoSurface::VideoSurface(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setFillColor(Qt::black);
    // With opaque painting the black fill shows as the letterbox bars.
    setOpaquePainting(true);
}

VideoSurface::~VideoSurface()
{
    releasePlayer();
}

void VideoSurface::releasePlayer()
{
    if (!m_player)
        return;
    QMediaPlayer *player = m_player;
    m_player = nullptr;
    // Disconnecting before stop keeps the state changes emitted while stopping from reaching this
    // item.
    player->disconnect(this);
    if (QVideoSink *sink = player->videoSink())
        sink->disconnect(this);
    player->stop();
    player->deleteLater();
}

void VideoSurface::setSource(const QUrl &source)
{
    // Setting the same URL again is ignored, even after a failure.
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged();
    releasePlayer();
    // The previous video's picture is not left showing while the new one opens.
    m_frame = QImage();
    m_failed = false;
    if (source.isEmpty()) {
        emit stateChanged();
        update();
        return;
    }
    m_player = new QMediaPlayer;
    // Parented to the player, so it is deleted along with it.
    auto *sink = new QVideoSink(m_player);
    // A machine without a sound device still shows the picture.
    if (!QMediaDevices::audioOutputs().isEmpty())
        m_player->setAudioOutput(new QAudioOutput(m_player));
    m_player->setVideoSink(sink);
    connect(sink, &QVideoSink::videoFrameChanged, this, &VideoSurface::takeFrame);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &VideoSurface::stateChanged);
    connect(m_player, &QMediaPlayer::positionChanged, this, &VideoSurface::positionChanged);
    // The duration property shares the positionChanged notification.
    connect(m_player, &QMediaPlayer::durationChanged, this, &VideoSurface::positionChanged);
    connect(m_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error error, const QString &text) {
                // The player also reports an error being cleared.
                if (error != QMediaPlayer::NoError)
                    fail(u"chat: the video cannot be played: "_s + text);
            });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia)
            fail(u"chat: the video cannot be played: not a video this device can open"_s);
    });
    m_player->setSource(source);
    m_player->play();
    emit stateChanged();
}

bool VideoSurface::playing() const
{
    return m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
}

int VideoSurface::position() const
{
    // The qint64 milliseconds are clamped into 0..INT_MAX for the int property.
    return m_player ? int(qBound(qint64(0), m_player->position(), qint64(INT_MAX))) : 0;
}

int VideoSurface::duration() const
{
    return m_player ? int(qBound(qint64(0), m_player->duration(), qint64(INT_MAX))) : 0;
}

void VideoSurface::play()
{
    if (m_player && !m_failed)
        m_player->play();
}

void VideoSurface::pause()
{
    if (m_player)
        m_player->pause();
}

void VideoSurface::togglePlaying()
{
    if (playing())
        pause();
    else
        play();
}

void VideoSurface::seek(int milliseconds)
{
    if (m_player)
        m_player->setPosition(qMax(0, milliseconds));
}

void VideoSurface::fail(const QString &why)
{
    // Only the first failure is logged; an error report and InvalidMedia can both arrive.
    if (m_failed)
        return;
    Logger().warning(why);
    m_failed = true;
    releasePlayer();
    emit stateChanged();
}

void VideoSurface::takeFrame(const QVideoFrame &frame)
{
    if (!frame.isValid())
        return;
    QImage image = frame.toImage();
    if (image.isNull())
        return;
    // Kept no larger than it is drawn: a 4K video inline costs a small image.
    const QSize shown =
        (boundingRect().size() * (window() ? window()->effectiveDevicePixelRatio() : 1.0)).toSize();
    // Frames are only ever scaled down. Before layout the size is empty and the frame is kept
    // whole.
    if (shown.isValid() && !shown.isEmpty()
        && (image.width() > shown.width() || image.height() > shown.height()))
        image = image.scaled(shown, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_frame = std::move(image);
    ++m_framesShown;
    emit frameShown();
    update();
}

void VideoSurface::paint(QPainter *painter)
{
    if (m_frame.isNull())
        return;
    const QSizeF area = boundingRect().size();
    // A 1920×1080 frame in a 400×400 item fits as 400×225 and is placed at y = 87.5.
    QSizeF fitted = QSizeF(m_frame.size()).scaled(area, Qt::KeepAspectRatio);
    const QRectF target(QPointF((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2),
                        fitted);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_frame);
}

} // namespace velmora
