// How attachments are shown, named when saved, and limited when attached.

#include "test_registry.h"

#include "data/attachments/attachment_files.h"
#include "data/attachments/attachment_image_provider.h"
#include "features/chat/attachment_view.h"
#include "features/chat/composer_attachments.h"

#include <QJsonObject>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A negative number stands for an unknown dimension and becomes nullopt, while 0 stays a real
// value; the -1 and 0 rows rely on this split.
std::optional<qint64> opt(qint64 v)
{
    return v < 0 ? std::nullopt : std::optional<qint64>(v);
}

} // namespace

class TestAttachmentRules : public QObject {
    Q_OBJECT

private slots:
    void viewChoice_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<int>("kind");
        // Kinds are compared as ints so QFETCH can carry them in an int column.
        const int image = int(AttachmentViewKind::Image), video = int(AttachmentViewKind::Video),
                  file = int(AttachmentViewKind::File);
        for (const char *t : {"image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp", "image/tiff",
                              "image/avif", "image/heic"})
            QTest::newRow(t) << QString::fromLatin1(t) << image;
        QTest::newRow("video/mp4") << u"video/mp4"_s << video;
        QTest::newRow("video/webm") << u"video/webm"_s << video;
        QTest::newRow("svg is a file") << u"image/svg+xml"_s << file;
        QTest::newRow("quicktime is a file") << u"video/quicktime"_s << file;
        // Matching is exact: upper case or a parameter suffix turns a known type into a file.
        QTest::newRow("upper case is a file") << u"IMAGE/PNG"_s << file;
        QTest::newRow("parameters make a file") << u"image/png; charset=x"_s << file;
        QTest::newRow("pdf") << u"application/pdf"_s << file;
        QTest::newRow("empty") << QString() << file;
    }

    void viewChoice()
    {
        QFETCH(QString, contentType);
        QFETCH(int, kind);
        QCOMPARE(int(attachmentViewKind(contentType)), kind);
    }

    void frameSizes_data()
    {
        QTest::addColumn<qint64>("width"); // -1: unknown
        QTest::addColumn<qint64>("height");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<bool>("aspect");
        QTest::newRow("small stays") << qint64(100) << qint64(50) << QSize(100, 50) << true;
        // 4200 x 1000 scales by 420/4200 = 0.1 to 420 x 100; the tall case scales by 320/3200 =
        // 0.1 to 100 x 320.
        QTest::newRow("wide fits the width") << qint64(4200) << qint64(1000) << QSize(420, 100) << true;
        QTest::newRow("tall fits the height") << qint64(1000) << qint64(3200) << QSize(100, 320) << true;
        // 8000 x 6000 limited to 420 wide scales by 0.0525, giving 315 high.
        QTest::newRow("48 megapixels") << qint64(8000) << qint64(6000) << QSize(420, 315) << true;
        QTest::newRow("unknown") << qint64(-1) << qint64(-1) << QSize(240, 160) << false;
        // A zero side gives the 240 x 160 placeholder and no aspect ratio, just as an unknown one
        // does.
        QTest::newRow("width 0 is the placeholder") << qint64(0) << qint64(300) << QSize(240, 160) << false;
        QTest::newRow("height 0 is the placeholder") << qint64(300) << qint64(0) << QSize(240, 160) << false;
        // Scaling 100000 x 1 to 420 wide would give a height of 0.0042; the frame keeps it at 1.
        QTest::newRow("a line") << qint64(100000) << qint64(1) << QSize(420, 1) << true;
    }

    void frameSizes()
    {
        QFETCH(qint64, width);
        QFETCH(qint64, height);
        QFETCH(QSize, frame);
        QFETCH(bool, aspect);
        QCOMPARE(attachmentFrameSize(opt(width), opt(height)), frame);
        QCOMPARE(attachmentAspectRatio(opt(width), opt(height)).has_value(), aspect);
    }

    void durations_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << u"0:00"_s;
        // Seconds are cut, not rounded, so 59,999 ms is still 0:59.
        QTest::newRow("59999") << qint64(59'999) << u"0:59"_s;
        QTest::newRow("60000") << qint64(60'000) << u"1:00"_s;
        QTest::newRow("125000") << qint64(125'000) << u"2:05"_s;
        // Minutes keep counting past an hour instead of adding an hours field, and negative input
        // reads as 0:00.
        QTest::newRow("one hour") << qint64(3'600'000) << u"60:00"_s;
        QTest::newRow("negative") << qint64(-5) << u"0:00"_s;
    }

    void durations()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(formatDuration(ms), text);
    }

    void saveNames_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("saved");
        QTest::newRow("stem cleaned, type decides")
            << u"a1"_s << u"report.final.PDF"_s << u"application/pdf"_s << u"a1-report_final.pdf"_s;
        QTest::newRow("path in the name") << u"a2"_s << u"../../x"_s << u"application/x-unknown"_s << u"a2-x.bin"_s;
        QTest::newRow("backslashes") << u"a3"_s << u"C:\\Users\\me\\cat.png"_s << u"image/png"_s << u"a3-cat.png"_s;
        // A dot file has no stem left, so file is used, with the extension taken from text/plain.
        QTest::newRow("dot file") << u"a4"_s << u".bashrc"_s << u"text/plain"_s << u"a4-file.txt"_s;
        QTest::newRow("svg") << u"a5"_s << u"logo.svg"_s << u"image/svg+xml"_s << u"a5-logo.svg"_s;
        // The extension follows the content type, so run.exe served as JPEG saves as .jpg.
        QTest::newRow("user extension ignored") << u"a6"_s << u"run.exe"_s << u"image/jpeg"_s << u"a6-run.jpg"_s;
        // Each character outside the kept set, here the umlaut and the space, becomes one
        // underscore.
        QTest::newRow("unicode") << u"a7"_s << u"f\u00fcr sie.txt"_s << u"text/plain"_s << u"a7-f_r_sie.txt"_s;
        QTest::newRow("type matched exactly") << u"a8"_s << u"x.png"_s << u"IMAGE/PNG"_s << u"a8-x.bin"_s;
        // Unlike the filename, whose folders are dropped, the id is kept whole with each of its
        // dots and slashes replaced: the leading ../../. gives seven underscores.
        QTest::newRow("id that climbs out")
            << u"../../.config/autostart/x"_s << u"evil.desktop"_s << u"text/plain"_s
            << u"_______config_autostart_x-evil.txt"_s;
    }

    void saveNames()
    {
        QFETCH(QString, id);
        QFETCH(QString, filename);
        QFETCH(QString, contentType);
        QFETCH(QString, saved);
        QCOMPARE(safeFilename(id, filename, contentType), saved);
        // Every clean name must also pass pathInside and join the folder with one slash.
        const std::optional<QString> path = pathInside(u"/home/u/Downloads"_s, saved);
        QVERIFY(path);
        QCOMPARE(*path, u"/home/u/Downloads/"_s + saved);
    }

    void namesThatLeaveTheFolderAreRefused()
    {
        // Parent and current-folder names, either separator and the empty name all fail.
        for (const QString &name : {u".."_s, u"../x"_s, u"a/b"_s, u"a\\b"_s, u"."_s, QString()})
            QVERIFY2(!pathInside(u"/tmp/d"_s, name), qPrintable(name));
    }

    void limitTexts_data()
    {
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("limit");
        // Below 1 MiB the limit reads in KB rounded to the nearest. 1,048,575 / 1024 is just under
        // 1024; 1536 / 1024 = 1.5 goes up to 2; 500 / 1024 is about 0.49 and goes down to 0.
        QTest::newRow("1,048,575") << qint64(1'048'575) << u"1024 KB"_s;
        QTest::newRow("1,048,576") << qint64(1'048'576) << u"1 MB"_s;
        // 1.5 MiB rounds up the same way to 2 MB.
        QTest::newRow("one and a half MiB") << qint64(1'572'864) << u"2 MB"_s;
        QTest::newRow("25 MiB") << qint64(25 * 1'048'576) << u"25 MB"_s;
        QTest::newRow("1536 bytes rounds up") << qint64(1536) << u"2 KB"_s;
        QTest::newRow("500 bytes") << qint64(500) << u"0 KB"_s;
    }

    void limitTexts()
    {
        QFETCH(qint64, maxBytes);
        QFETCH(QString, limit);
        QCOMPARE(formatLimit(maxBytes), limit);
        QCOMPARE(sizeLimitMessage(u"cat.png"_s, maxBytes), u"cat.png is larger than "_s + limit + u"."_s);
    }

    void countTexts()
    {
        // One file takes the singular, three the plural.
        QCOMPARE(countLimitMessage(1), u"You can attach 1 file to one message."_s);
        QCOMPARE(countLimitMessage(3), u"You can attach 3 files to one message."_s);
    }

    void namesAreNeverPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("nested folder") << u"/home/name/Pictures/holiday/cat.png"_s << u"cat.png"_s;
        // Backslash separators are honoured as well as slashes.
        QTest::newRow("windows path") << u"C:\\Users\\name\\cat.png"_s << u"cat.png"_s;
        QTest::newRow("bare name") << u"cat.png"_s << u"cat.png"_s;
    }

    void namesAreNeverPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(attachmentNameOf(path), name);
    }

    void imageSourcesRoundTrip_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("server path") << u"/uploads/abc"_s;
        QTest::newRow("absolute with query") << u"http://127.0.0.1:9/a b/c?x=1&y=%2F#f"_s;
        QTest::newRow("unicode") << u"/uploads/\u00e9t\u00e9"_s;
    }

    void imageSourcesRoundTrip()
    {
        QFETCH(QString, address);
        const QUrl source = AttachmentImageProvider::sourceFor(address);
        QCOMPARE(source.scheme(), u"image"_s);
        QCOMPARE(source.host(), u"attachment"_s);
        // What Qt Quick hands the provider as the id.
        const QString id = source.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).mid(1);
        QCOMPARE(AttachmentImageProvider::addressOf(id), address);
    }
};

VELMORA_TEST(TestAttachmentRules)

#include "test_attachment_rules.moc"
