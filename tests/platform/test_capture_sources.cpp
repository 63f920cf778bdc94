// The screens and windows of the X display, with their thumbnails.

#include "await_task.h"
#include "environment.h"
#include "test_registry.h"

#include "data/platform/x11_capture_sources.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QtTest>

using namespace velmora::platform;
using velmora::test::await;

namespace {

// A top-level window that paints its whole area in one colour, so a thumbnail of it can be checked
// by sampling a single pixel.
class FilledWindow : public QRasterWindow {
public:
    FilledWindow(const QString &title, QColor colour) : m_colour(colour) { setTitle(title); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(QRect(QPoint(), size()), m_colour);
    }

private:
    QColor m_colour;
};

// Returns a pointer into sources, or nullptr when no entry has the id. The pointer is valid only
// while that list is alive and unchanged. With duplicate ids the first entry wins.
const CaptureSource *find(const QList<CaptureSource> &sources, const QString &id)
{
    for (const CaptureSource &source : sources)
        if (source.id == id)
            return &source;
    return nullptr;
}

qsizetype indexOf(const QList<CaptureSource> &sources, const QString &id)
{
    const CaptureSource *source = find(sources, id);
    // Subtracting the list's first element from the found pointer gives the entry's position; a
    // missing id gives -1.
    return source ? source - sources.constData() : -1;
}

QImage decoded(const CaptureSource &source)
{
    // The thumbnail is carried as PNG bytes; bytes that do not decode give a null image, whose
    // size then fails the comparisons below.
    return QImage::fromData(source.thumbnail, "PNG");
}

} // namespace

class TestCaptureSources : public QObject {
    Q_OBJECT

    const QSize thumbnail{320, 180};

private slots:
    // Requires Qt to be running on its xcb platform, the one that talks to an X display.
    void initTestCase()
    {
        VELMORA_REQUIRE_ENVIRONMENT(QGuiApplication::platformName() == QLatin1String("xcb"),
                                    "needs an X11 display (run inside scripts/with-test-env)");
    }

    void screensAndWindowsWithThumbnails()
    {
        FilledWindow red(QStringLiteral("Velmora red window"), QColor(220, 20, 20));
        FilledWindow green(QStringLiteral("Velmora green window"), QColor(20, 200, 40));
        FilledWindow hidden(QStringLiteral("Velmora hidden window"), Qt::blue);
        // Worked sizes for the checks below: 400x300 fits 320x180 as 240x180, and 200x400 fits as
        // 90x180. Red at the origin also covers pixel (5,5) of the screen picture.
        red.setGeometry(0, 0, 400, 300);
        green.setGeometry(500, 100, 200, 400); // taller than wide
        red.show();
        green.show();
        QVERIFY(QTest::qWaitForWindowExposed(&red) && QTest::qWaitForWindowExposed(&green));
        // create() gives the window an X id without showing it, so the check further down can look
        // that id up and expect it to be absent.
        hidden.create(); // an X window exists, but it is not on screen

        X11CaptureSourceEnumerator enumerator;
        const QList<CaptureSource> all =
            await(enumerator.listSources({CaptureSourceType::screen, CaptureSourceType::window}, thumbnail));

        const CaptureSource *screen = find(all, QStringLiteral("screen:0"));
        QVERIFY(screen);
        QCOMPARE(all.first().id, screen->id); // screens come first
        QCOMPARE(screen->type, CaptureSourceType::screen);
        QVERIFY(!screen->name.isEmpty());
        const QImage screenPicture = decoded(*screen);
        const QSize screenSize = QGuiApplication::primaryScreen()->size();
        // KeepAspectRatio fits the screen inside 320x180 without stretching; a 1920x1080 screen,
        // for example, gives exactly 320x180.
        QCOMPARE(screenPicture.size(), screenSize.scaled(thumbnail, Qt::KeepAspectRatio));
        // The red window sits at the top left of the screen.
        QCOMPARE(QColor(screenPicture.pixel(5, 5)).red() > 150, true);

        // Pairs each shown window with the colour it paints, so the loop can check the listing,
        // name, thumbnail size and centre colour of both.
        const struct {
            FilledWindow *window;
            QColor colour;
        } shown[] = {{&red, QColor(220, 20, 20)}, {&green, QColor(20, 200, 40)}};
        for (const auto &expected : shown) {
            const CaptureSource *source = find(all, QStringLiteral("window:%1").arg(expected.window->winId()));
            QVERIFY2(source, qPrintable(expected.window->title() + " is listed"));
            QCOMPARE(source->type, CaptureSourceType::window);
            QCOMPARE(source->name, expected.window->title());
            const QImage picture = decoded(*source);
            QCOMPARE(picture.size(), expected.window->size().scaled(thumbnail, Qt::KeepAspectRatio));
            // The red and green channels of the centre pixel must each be within 29 of the painted
            // colour; blue is not checked.
            const QColor middle = picture.pixelColor(picture.width() / 2, picture.height() / 2);
            QVERIFY2(qAbs(middle.red() - expected.colour.red()) < 30 && qAbs(middle.green() - expected.colour.green()) < 30,
                     qPrintable(middle.name()));
        }
        QVERIFY2(!find(all, QStringLiteral("window:%1").arg(hidden.winId())), "a window not on screen is left out");

        // Asks for windows only, so no screen entry may appear, and the windows must come back in
        // stacking order.
        const QList<CaptureSource> windowsOnly = await(enumerator.listSources({CaptureSourceType::window}, thumbnail));
        QVERIFY(!windowsOnly.isEmpty());
        for (const CaptureSource &source : windowsOnly)
            QCOMPARE(source.type, CaptureSourceType::window);
        // Top-most first: the window shown last is above the other.
        QVERIFY(indexOf(windowsOnly, QStringLiteral("window:%1").arg(green.winId()))
                < indexOf(windowsOnly, QStringLiteral("window:%1").arg(red.winId())));
    }
};

VELMORA_TEST(TestCaptureSources)

#include "test_capture_sources.moc"
