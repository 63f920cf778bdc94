// The video item in a window drawn by the software renderer (the renderer of
// machines without a GPU): a track's frame shows fitted with black bars, a
// new frame replaces it, frames that arrive between two draws are uploaded
// once, and a paused view keeps its picture.

#include "data/media/room/media_room.h"
#include "features/voice/video_view.h"
#include "test_registry.h"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtTest>

using namespace velmora;

namespace {

// A video track whose frames the test hands out.
class PictureTrack : public media::MediaTrack {
public:
    PictureTrack()
        : MediaTrack(QStringLiteral("v"), media::TrackKind::video, media::TrackSource::screenShare, nullptr)
    {
    }
    QCoro::Task<QList<media::StatsReport>> statistics() override { co_return {}; }
    void setVolume(double) override {}
    [[nodiscard]] double volume() const override { return 1.0; }
    [[nodiscard]] QImage lastFrame() const override { return m_frame; }

    void deliver(QColor colour, QSize size)
    {
        m_frame = QImage(size, QImage::Format_RGBX8888);
        m_frame.fill(colour);
        emit frameReceived();
    }

private:
    QImage m_frame;
};

bool near(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) < 8 && qAbs(a.green() - b.green()) < 8 && qAbs(a.blue() - b.blue()) < 8;
}

} // namespace

class TestVideoView : public QObject {
    Q_OBJECT

    std::unique_ptr<QQuickWindow> m_window;
    VideoView *m_view = nullptr;

    QImage draw()
    {
        // grabWindow renders a frame of its own.
        return m_window->grabWindow();
    }

private slots:
    void initTestCase() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    void init()
    {
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(320, 240);
        m_view = new VideoView(m_window->contentItem());
        m_view->setSize(QSizeF(320, 240));
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QCOMPARE(m_window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    }
    void cleanup()
    {
        m_window.reset();
        m_view = nullptr;
    }

    void aTracksFrameIsDrawnFittedOnBlack()
    {
        PictureTrack track;
        m_view->setTrack(&track);
        QVERIFY(!m_view->hasFrame());
        // Nothing yet: all black.
        QImage shot = draw();
        QVERIFY(near(shot.pixelColor(160, 120), Qt::black));

        // A 16:9 picture in a 4:3 area: full width, 180 high, bars of 30 above and below.
        track.deliver(QColor(220, 40, 30), QSize(160, 90));
        QVERIFY(m_view->hasFrame());
        QCOMPARE(m_view->pictureRect(), QRectF(0, 30, 320, 180));
        shot = draw();
        QVERIFY2(near(shot.pixelColor(160, 120), QColor(220, 40, 30)),
                 qPrintable(shot.pixelColor(160, 120).name()));
        QVERIFY(near(shot.pixelColor(5, 40), QColor(220, 40, 30)));
        QVERIFY(near(shot.pixelColor(160, 10), Qt::black));
        QVERIFY(near(shot.pixelColor(160, 230), Qt::black));

        // A tall picture: bars at the sides instead.
        track.deliver(QColor(30, 200, 60), QSize(90, 160));
        shot = draw();
        QVERIFY(near(shot.pixelColor(160, 120), QColor(30, 200, 60)));
        QVERIFY(near(shot.pixelColor(10, 120), Qt::black));
        QVERIFY(near(shot.pixelColor(310, 120), Qt::black));
    }

    void framesBetweenTwoDrawsAreUploadedOnce()
    {
        PictureTrack track;
        m_view->setTrack(&track);
        track.deliver(Qt::red, QSize(64, 48));
        draw();
        const int before = m_view->uploadedFrames();
        QVERIFY(before >= 1);
        track.deliver(Qt::green, QSize(64, 48));
        track.deliver(Qt::blue, QSize(64, 48));
        track.deliver(Qt::yellow, QSize(64, 48));
        const QImage shot = draw();
        QCOMPARE(m_view->uploadedFrames(), before + 1);
        QVERIFY(near(shot.pixelColor(160, 120), Qt::yellow));
        // Drawing again without a new frame uploads nothing.
        draw();
        QCOMPARE(m_view->uploadedFrames(), before + 1);
    }

    void aPausedViewKeepsItsPictureAndCatchesUpAfterwards()
    {
        PictureTrack track;
        m_view->setTrack(&track);
        track.deliver(Qt::red, QSize(64, 48));
        m_view->setPaused(true);
        track.deliver(Qt::blue, QSize(64, 48));
        QVERIFY(near(draw().pixelColor(160, 120), Qt::red));
        m_view->setPaused(false);
        QVERIFY(near(draw().pixelColor(160, 120), Qt::blue));
    }

    void anotherTrackDropsThePicture()
    {
        PictureTrack first;
        m_view->setTrack(&first);
        first.deliver(Qt::red, QSize(64, 48));
        QVERIFY(near(draw().pixelColor(160, 120), Qt::red));
        PictureTrack second; // no frame yet
        m_view->setTrack(&second);
        QVERIFY(!m_view->hasFrame());
        QVERIFY(near(draw().pixelColor(160, 120), Qt::black));
        m_view->setTrack(nullptr);
        QVERIFY(near(draw().pixelColor(160, 120), Qt::black));
    }
};

VELMORA_TEST(TestVideoView)
#include "test_video_view.moc"
