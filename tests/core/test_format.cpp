/*
 * Table-driven check of velmora::formatBytes: plain bytes below 1024, rounded whole KB below
 * 1048576, and MB with one decimal from there up, with no larger unit.
 */
#include "core/format.h"
#include "test_registry.h"

class TestFormat : public QObject {
    Q_OBJECT
private slots:
    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("below a kibibyte") << qint64(1023) << "1023 B";
        QTest::newRow("one kibibyte") << qint64(1024) << "1 KB";
        // 1536 bytes is 1.5 KB, and the half rounds up to 2.
        QTest::newRow("half rounds up") << qint64(1536) << "2 KB";
        // One byte short of a mebibyte stays in KB; its 1023.999 rounds to 1024 KB instead of
        // switching units.
        QTest::newRow("just below a mebibyte") << qint64(1048575) << "1024 KB";
        QTest::newRow("one mebibyte") << qint64(1048576) << "1.0 MB";
        QTest::newRow("five mebibytes") << qint64(5242880) << "5.0 MB";
        // Adding just over half of a tenth of a mebibyte puts the value past 1.05 MB, which prints
        // as 1.1.
        QTest::newRow("tenth rounds half up") << qint64(1048576 + 104858 / 2 + 1) << "1.1 MB";
        QTest::newRow("large") << qint64(3) * 1024 * 1024 * 1024 << "3072.0 MB";
    }
    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(velmora::formatBytes(bytes), text);
    }
};

VELMORA_TEST(TestFormat)
#include "test_format.moc"
