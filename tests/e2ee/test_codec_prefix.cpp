// The bytes of VP8 and VP9 RTP payloads that stay readable.
#include "data/media/e2ee/codec_prefix.h"
#include "test_registry.h"

using namespace velmora::media;

class TestCodecPrefix : public QObject {
    Q_OBJECT
private slots:
    void vp8_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("clearBytes");
        // Filler after the leading bytes; every expected count is shorter than the payload, so
        // only leading bytes are counted.
        const QByteArray body(20, char(0x55));
        QTest::newRow("frame start, delta") << QByteArray::fromHex("1001") + body << 4;
        // Only the second byte differs from the delta row, yet the count goes from 4 to 11.
        QTest::newRow("frame start, key frame") << QByteArray::fromHex("1000") + body << 11;
        QTest::newRow("continuation") << QByteArray::fromHex("00") + body << 1;
        QTest::newRow("start of a later partition") << QByteArray::fromHex("1100") + body << 1;
        QTest::newRow("long picture id, TL0PICIDX, TID, delta")
            << QByteArray::fromHex("90e0800105400100") + body << 9;
        QTest::newRow("short picture id, continuation") << QByteArray::fromHex("808005") + body << 3;
        QTest::newRow("KEYIDX only") << QByteArray::fromHex("8010") + QByteArray::fromHex("1f") + body << 3;
        // -1 marks a payload that ends before its readable part does: the key frame row below
        // needs 11 bytes but holds 3, and an empty payload holds none.
        QTest::newRow("cut in the descriptor") << QByteArray::fromHex("90e080") << -1;
        QTest::newRow("key frame cut short") << QByteArray::fromHex("100000") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
    }
    void vp8()
    {
        QFETCH(QByteArray, payload);
        QFETCH(int, clearBytes);
        QCOMPARE(vp8ClearBytes(payload), clearBytes);
    }

    void vp9_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("clearBytes");
        const QByteArray body(12, char(0x33));
        // Smallest case: with no optional fields, a single leading byte stays readable.
        QTest::newRow("no fields") << QByteArray::fromHex("0c") + body << 1;
        QTest::newRow("short picture id, layers, non-flexible") << QByteArray::fromHex("a005" "20" "07") + body << 4;
        QTest::newRow("flexible, long picture id, two references")
            << QByteArray::fromHex("d0" "8102" "03" "04") + body << 5;
        QTest::newRow("scalability structure with sizes and a group")
            << QByteArray::fromHex("0a" "18" "05000300" "01" "04" "01") + body << 9;
        // The cut rows repeat the start of the full rows above them and end after 4 bytes, short
        // of the 5 and 9 those rows give.
        QTest::newRow("cut in the references") << QByteArray::fromHex("d08102" "03") << -1;
        QTest::newRow("cut in the structure") << QByteArray::fromHex("0a" "18" "0500") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
    }
    void vp9()
    {
        QFETCH(QByteArray, payload);
        QFETCH(int, clearBytes);
        QCOMPARE(vp9ClearBytes(payload), clearBytes);
    }
};

VELMORA_TEST(TestCodecPrefix)
#include "test_codec_prefix.moc"
