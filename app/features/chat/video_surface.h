#pragma once

// An inline video: a media player whose frames are painted as images, so the
// video draws with every scene graph renderer, the software one included (no
// hardware-only video output). Plays a local file (see AttachmentLocalCopy);
// `failed` turns true when the player cannot open or decode it.

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QAudioOutput;
class QMediaPlayer;
class QVideoFrame;
class QVideoSink;

namespace velmora {

class VideoSurface : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY frameShown)
    Q_PROPERTY(int position READ position NOTIFY positionChanged)
    Q_PROPERTY(int duration READ duration NOTIFY positionChanged)
    Q_PROPERTY(int framesShown READ framesShown NOTIFY frameShown)

public:
    explicit VideoSurface(QQuickItem *parent = nullptr);
    ~VideoSurface() override;

    [[nodiscard]] QUrl source() const { return m_source; }
    // Opens `source` and starts playing at once.
    void setSource(const QUrl &source);
    [[nodiscard]] bool playing() const;
    [[nodiscard]] bool failed() const { return m_failed; }
    [[nodiscard]] bool hasFrame() const { return !m_frame.isNull(); }
    // Milliseconds.
    [[nodiscard]] int position() const;
    [[nodiscard]] int duration() const;
    [[nodiscard]] int framesShown() const { return m_framesShown; }

    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void togglePlaying();
    Q_INVOKABLE void seek(int milliseconds);

    // Letterboxed: the frame fitted inside the item, centred, on black.
    void paint(QPainter *painter) override;

signals:
    void sourceChanged();
    void stateChanged();
    void positionChanged();
    void frameShown();

private:
    void fail(const QString &why);
    void takeFrame(const QVideoFrame &frame);
    // Stops the player and lets it go once its own signals are done (it may be
    // the one emitting right now).
    void releasePlayer();

    QUrl m_source;
    bool m_failed = false;
    QImage m_frame;
    int m_framesShown = 0;
    // The sink and the sound output are the player's children.
    QMediaPlayer *m_player = nullptr;
};

} // namespace velmora
