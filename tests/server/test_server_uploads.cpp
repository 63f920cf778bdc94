// Uploads: the type comes from the bytes, names never reach the disk, limits hold.

#include "server_checks.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <cstring>

using namespace velmora::test;

namespace {

// Draws a width-by-height image in one flat colour and encodes it in the named Qt image format
// into memory; if Qt cannot write that format, save fails and the returned array stays empty.
QByteArray encodeImage(const char *format, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Builds a minimal GIF by hand, so the test does not depend on Qt having a GIF writer; width and
// height follow the signature as 16-bit little-endian values.
QByteArray gif(int width, int height)
{
    QByteArray d("GIF89a");
    // Low byte first, then high byte: a width of 300 (0x012C) is written as 0x2C then 0x01, and
    // the server should report it back as 300.
    d.append(char(width & 0xFF))
        .append(char(width >> 8))
        .append(char(height & 0xFF))
        .append(char(height >> 8));
    d.append(QByteArray("\x80\x00\x00\x00\x00\x00\xff\xff\xff\x2c", 10))
        .append(QByteArray(20, '\0'))
        .append(';');
    return d;
}

// An MP4 file with a movie header (duration in time-scale units) and a video
// track header (16.16 fixed-point size), as a camera writes them.
QByteArray mp4(quint32 timescale, quint32 duration, quint16 width, quint16 height)
{
    // Writes v as four big-endian bytes; for example 512 becomes 00 00 02 00.
    auto be32 = [](quint32 v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = char((v >> (24 - 8 * i)) & 0xFF);
        return b;
    };
    // The size field counts the 8 bytes of size and type as well as the payload, so an empty
    // payload gives a box of size 8.
    auto box = [&](const QByteArray &type, const QByteArray &payload) {
        return be32(quint32(8 + payload.size())) + type + payload;
    };
    // Movie header payload: 4 bytes of version and flags, two zeroed 32-bit fields, then the time
    // scale and the duration the server must divide, then 80 bytes of padding.
    QByteArray mvhd =
        QByteArray(4, '\0') + be32(0) + be32(0) + be32(timescale) + be32(duration) + QByteArray(80, '\0');
    // Track header payload: 4 bytes of version and flags plus 72 zero bytes, then width and height
    // shifted left 16 so they read as whole numbers in 16.16 fixed point.
    QByteArray tkhd =
        QByteArray(4, '\0') + QByteArray(72, '\0') + be32(quint32(width) << 16) + be32(quint32(height) << 16);
    // The type box is 8 + 4 + 4 + 12 = 28 bytes, so the movie box that follows starts at offset
    // 28, which the lying-header check later relies on.
    const QByteArray ftyp = box("ftyp", "isom" + be32(512) + "isomiso2mp41");
    return ftyp + box("moov", box("mvhd", mvhd) + box("trak", box("tkhd", tkhd)))
           + box("mdat", QByteArray(64, '\x11'));
}

// A WebM file as a muxer writes it: the EBML header, then a segment with its
// info (timecode scale in nanoseconds, duration as a float in those units) and
// a video track's size, then the media.
QByteArray webm(double durationUnits, quint32 timecodeScale, quint16 width, quint16 height,
                bool doubleDuration)
{
    // Writes the low `bytes` bytes of v, most significant first.
    auto bigEndian = [](quint64 v, int bytes) {
        QByteArray b(bytes, '\0');
        for (int i = 0; i < bytes; ++i)
            b[i] = char((v >> (8 * (bytes - 1 - i))) & 0xFF);
        return b;
    };
    // Sizes in eight bytes (0x01 marker), as some muxers write them.
    auto element = [&](quint64 id, int idBytes, const QByteArray &payload) {
        // A 4- or 2-byte ID, then the 0x01 marker and 7 size bytes, which together form an
        // eight-byte size field holding the payload length.
        return bigEndian(id, idBytes) + char(0x01) + bigEndian(quint64(payload.size()), 7) + payload;
    };
    QByteArray duration;
    // The duration is either a 64-bit double or a 32-bit float; memcpy copies its bit pattern
    // unchanged into an integer so it can be written big-endian.
    if (doubleDuration) {
        quint64 bits = 0;
        std::memcpy(&bits, &durationUnits, sizeof bits);
        duration = bigEndian(bits, 8);
    } else {
        const float f = float(durationUnits);
        quint32 bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        duration = bigEndian(bits, 4);
    }
    // The nesting follows the comment above: the header element holds the doc type string "webm",
    // and the last element wraps info, tracks and cluster as one segment.
    const QByteArray header = element(0x1A45DFA3, 4, element(0x4282, 2, "webm"));
    const QByteArray info = element(
        0x1549A966, 4, element(0x2AD7B1, 3, bigEndian(timecodeScale, 4)) + element(0x4489, 2, duration));
    const QByteArray tracks = element(0x1654AE6B, 4,
                                      element(0xAE, 1,
                                              element(0xD7, 1, bigEndian(1, 1))
                                                  + element(0xE0, 1,
                                                            element(0xB0, 1, bigEndian(width, 2))
                                                                + element(0xBA, 1, bigEndian(height, 2)))));
    // The media cluster is 4 ID bytes, 8 size bytes and 32 payload bytes, 44 in all, the last
    // element of the file.
    const QByteArray cluster = element(0x1F43B675, 4, QByteArray(32, '\x22'));
    return header + element(0x18538067, 4, info + tracks + cluster);
}

} // namespace

// Runs upload tests against one development server started once for the whole class; the server,
// the owner and the member are shared, so uploads from earlier tests stay in the data directory
// for later ones.
class TestServerUploads : public QObject {
    Q_OBJECT

    DevServerFixture m_server;
    // Filled by initTestCase and used as the second reader or as a would-be thief of the member's
    // uploads.
    DevServerFixture::Account m_owner;
    // The account that makes nearly every upload in these tests.
    DevServerFixture::Account m_member;

    // Lists every file in the server's uploads folder, hidden ones included, so tests can compare
    // the set before and after a request.
    QStringList storedFiles() const
    {
        return QDir(m_server.dataDir() + QStringLiteral("/uploads")).entryList(QDir::Files | QDir::Hidden);
    }

private slots:
    // Must run before every other slot: it starts the server and creates both accounts whose
    // tokens the tests use.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_owner = m_server.signInOwner();
        m_member = m_server.registerUser(QStringLiteral("member"));
        QVERIFY(!m_member.accessToken.isEmpty());
    }

    // 25 * 1024 * 1024 is 26,214,400 bytes, the same limit the refusal rows exceed by one byte,
    // and 10 per message matches the attachment count test.
    void limitsAreAnnounced()
    {
        const Reply r = m_server.call("GET", QStringLiteral("/uploads/limits"), {}, m_member.accessToken);
        VELMORA_EXPECT_STATUS(r, 200);
        QCOMPARE(r.json().value(QStringLiteral("max_bytes")).toInteger(), 25 * 1024 * 1024);
        QCOMPARE(r.json().value(QStringLiteral("max_per_message")).toInt(), 10);
        QVERIFY(r.json()
                    .value(QStringLiteral("inline_content_types"))
                    .toArray()
                    .contains(QStringLiteral("image/png")));
        QVERIFY(r.json().value(QStringLiteral("allowed_content_types")).isArray());
    }

    // Each row pairs content with a misleading or missing name; the expected type depends only on
    // the bytes, and the name must come back exactly as sent.
    void theTypeComesFromTheBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("claimedName");
        QTest::addColumn<QString>("type");
        // A row with -1 expects the key to be absent; the test reads it with toInt(-1), so a
        // missing value compares equal to -1.
        QTest::addColumn<int>("width"); // -1: not reported
        QTest::addColumn<int>("height");
        QTest::newRow("png called .txt") << encodeImage("PNG", 37, 21) << "notes.txt"
                                         << "image/png" << 37 << 21;
        QTest::newRow("jpeg called .exe") << encodeImage("JPEG", 64, 48) << "setup.exe"
                                          << "image/jpeg" << 64 << 48;
        QTest::newRow("bmp without a name") << encodeImage("BMP", 5, 7) << "file"
                                            << "image/bmp" << 5 << 7;
        QTest::newRow("gif") << gif(300, 2) << "anim.gif"
                             << "image/gif" << 300 << 2;
        QTest::newRow("text called .png") << QByteArray("just some words\n") << "photo.png"
                                          << "text/plain" << -1 << -1;
        // HTML with a script is expected to be stored and served as plain text.
        QTest::newRow("html called .jpg") << QByteArray("<html><script>alert(1)</script></html>") << "cat.jpg"
                                          << "text/plain" << -1 << -1;
        QTest::newRow("svg") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>") << "logo.png"
                             << "image/svg+xml" << -1 << -1;
        QTest::newRow("pdf") << QByteArray("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n") << "doc.png"
                             << "application/pdf" << -1 << -1;
        QTest::newRow("zip") << QByteArray("PK\x03\x04\x14\x00\x00\x00", 8) << "a.txt"
                             << "application/zip" << -1 << -1;
        QTest::newRow("mp4") << QByteArray("\x00\x00\x00\x18"
                                           "ftypisom\x00\x00\x02\x00isomiso2",
                                           24)
                             << "clip"
                             << "video/mp4" << -1 << -1;
        // The WebM row is sent with an .mp4 name, so a name-based guess would give the wrong type.
        QTest::newRow("webm") << QByteArray("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x84webm", 16)
                              << "clip.mp4"
                              << "video/webm" << -1 << -1;
        // Bytes matching no known signature fall back to application/octet-stream despite the .png
        // name.
        QTest::newRow("binary") << QByteArray("\x00\x01\x02\x03\xfe\xff", 6) << "image.png"
                                << "application/octet-stream" << -1 << -1;
    }

    void theTypeComesFromTheBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, claimedName);
        QFETCH(QString, type);
        QFETCH(int, width);
        QFETCH(int, height);
        const Reply r = m_server.upload(bytes, claimedName, m_member.accessToken);
        VELMORA_EXPECT_STATUS(r, 201);
        const QJsonObject a = r.json();
        QCOMPARE(a.value(QStringLiteral("content_type")).toString(), type);
        QCOMPARE(a.value(QStringLiteral("filename")).toString(), claimedName);
        // The reported size must equal the bytes sent, so nothing may be added or stripped on the
        // way in.
        QCOMPARE(a.value(QStringLiteral("size")).toInteger(), bytes.size());
        QCOMPARE(a.value(QStringLiteral("width")).toInt(-1), width);
        QCOMPARE(a.value(QStringLiteral("height")).toInt(-1), height);

        // Served back byte for byte, with the sniffed type and no guessing by the reader.
        const QString url = a.value(QStringLiteral("url")).toString();
        // The URL must be a path, so it can be joined to either base below.
        QVERIFY(url.startsWith(QLatin1Char('/')));
        // Fetches through both the origin and the API base; each must return the same bytes, the
        // sniffed type and nosniff, which stops browsers guessing a type from the content.
        for (const QString &base : {m_server.origin().toString(), m_server.apiUrl().toString()}) {
            const Reply got = m_server.call("GET", base + url, {}, m_member.accessToken);
            VELMORA_EXPECT_STATUS(got, 200);
            QCOMPARE(got.body, bytes);
            QCOMPARE(QString::fromUtf8(got.header("content-type")), type);
            QCOMPARE(got.header("x-content-type-options"), QByteArray("nosniff"));
        }
    }

    // Each row gives a hostile name and the name the server should show; only the part after the
    // last separator survives, and ".." alone becomes "file".
    void clientNamesNeverBecomePaths_data()
    {
        QTest::addColumn<QString>("claimedName");
        QTest::addColumn<QString>("shownName");
        QTest::newRow("parent folders") << "../../../../etc/passwd"
                                        << "passwd";
        QTest::newRow("windows parent folders") << "..\\..\\boot.ini"
                                                << "boot.ini";
        QTest::newRow("absolute") << "/tmp/evil"
                                  << "evil";
        QTest::newRow("dot dot") << ".."
                                 << "file";
        QTest::newRow("control characters") << QStringLiteral("a\tb\u0001c.txt") << "abc.txt";
    }

    void clientNamesNeverBecomePaths()
    {
        QFETCH(QString, claimedName);
        QFETCH(QString, shownName);
        // Exactly one new file must appear per upload, so the snapshot is taken before the
        // request.
        const QStringList before = storedFiles();
        const Reply r = m_server.upload("contents", claimedName, m_member.accessToken);
        VELMORA_EXPECT_STATUS(r, 201);
        QCOMPARE(r.json().value(QStringLiteral("filename")).toString(), shownName);
        const QStringList after = storedFiles();
        QCOMPARE(after.size(), before.size() + 1);
        // Every stored file, including those from earlier tests, must be named with 32 lowercase
        // hex characters, so no client name ever becomes a path on disk.
        static const QRegularExpression generated(QStringLiteral("^[0-9a-f]{32}$"));
        for (const QString &name : after)
            QVERIFY2(generated.match(name).hasMatch(), qPrintable(name));
        // Checks that the "/tmp/evil" row created nothing next to the data directory.
        QVERIFY(!QFile::exists(m_server.dataDir() + QStringLiteral("/../evil")));
    }

    // The order matters: the checks before sending need the upload unattached, the checks after
    // need it attached to one message.
    void anUnsentUploadIsTheUploadersAlone()
    {
        const Reply up =
            m_server.upload(encodeImage("PNG", 4, 4), QStringLiteral("private.png"), m_member.accessToken);
        VELMORA_EXPECT_STATUS(up, 201);
        const QString id = up.json().value(QStringLiteral("id")).toString();
        const QString url = up.json().value(QStringLiteral("url")).toString();
        // Another user gets 404 rather than a refusal, so the upload's existence is not revealed;
        // without a token the answer is 401.
        VELMORA_EXPECT_STATUS(
            m_server.call("GET", m_server.origin().toString() + url, {}, m_owner.accessToken), 404);
        VELMORA_EXPECT_STATUS(m_server.call("GET", m_server.origin().toString() + url), 401);
        // Someone else cannot attach it either.
        VELMORA_EXPECT_STATUS(
            m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(m_server.generalChannelId()),
                          QJsonObject{{QStringLiteral("body"), QStringLiteral("mine now")},
                                      {QStringLiteral("attachment_ids"), QJsonArray{id}}},
                          m_owner.accessToken),
            422);

        // An empty body is accepted when the message carries an attachment.
        const Reply sent =
            m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(m_server.generalChannelId()),
                          QJsonObject{{QStringLiteral("body"), QString()},
                                      {QStringLiteral("attachment_ids"), QJsonArray{id}}},
                          m_member.accessToken);
        VELMORA_EXPECT_STATUS(sent, 201);
        const QJsonArray attachments = sent.json().value(QStringLiteral("attachments")).toArray();
        QCOMPARE(attachments.size(), 1);
        QCOMPARE(attachments.first().toObject().value(QStringLiteral("id")).toString(), id);
        // Now everyone who reads the channel may fetch it.
        VELMORA_EXPECT_STATUS(
            m_server.call("GET", m_server.origin().toString() + url, {}, m_owner.accessToken), 200);
        // And it cannot travel with a second message.
        VELMORA_EXPECT_STATUS(
            m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(m_server.generalChannelId()),
                          QJsonObject{{QStringLiteral("body"), QStringLiteral("again")},
                                      {QStringLiteral("attachment_ids"), QJsonArray{id}}},
                          m_member.accessToken),
            422);
    }

    // 75,300 units at a time scale of 600 per second is 125.5 s, so 125,500 ms is expected.
    void videosCarryTheirDurationAndSize()
    {
        const Reply r =
            m_server.upload(mp4(600, 75'300, 1280, 720), QStringLiteral("clip.mp4"), m_member.accessToken);
        VELMORA_EXPECT_STATUS(r, 201);
        QCOMPARE(r.json().value(QStringLiteral("content_type")).toString(), QStringLiteral("video/mp4"));
        QCOMPARE(r.json().value(QStringLiteral("duration_ms")).toInteger(), 125'500);
        QCOMPARE(r.json().value(QStringLiteral("width")).toInt(), 1280);
        QCOMPARE(r.json().value(QStringLiteral("height")).toInt(), 720);
        // WebM: milliseconds by default (a float), any timecode scale, a double.
        struct Case {
            double units;
            quint32 scale;
            bool wide;
            qint64 ms;
        };
        // First case: 2,500 float units at 1,000,000 ns each is 2,500 ms. Second: 125,500,000
        // double units at 1,000 ns each is 125.5 s, or 125,500 ms.
        for (const Case &c :
             {Case{2500.0, 1'000'000, false, 2'500}, Case{125'500'000.0, 1'000, true, 125'500}}) {
            const Reply w = m_server.upload(webm(c.units, c.scale, 320, 240, c.wide),
                                            QStringLiteral("c.webm"), m_member.accessToken);
            VELMORA_EXPECT_STATUS(w, 201);
            QCOMPARE(w.json().value(QStringLiteral("content_type")).toString(), QStringLiteral("video/webm"));
            QCOMPARE(w.json().value(QStringLiteral("duration_ms")).toInteger(), c.ms);
            QCOMPARE(w.json().value(QStringLiteral("width")).toInt(), 320);
            QCOMPARE(w.json().value(QStringLiteral("height")).toInt(), 240);
        }
        // A WebM whose segment claims more than there is: nothing read from it.
        QByteArray cut = webm(2500.0, 1'000'000, 320, 240, false);
        // Cutting 40 of the cluster's 44 bytes leaves the segment's declared size larger than the
        // data, so the upload is stored but no duration is reported.
        cut.truncate(cut.size() - 40);
        const Reply cutReply = m_server.upload(cut, QStringLiteral("cut.webm"), m_member.accessToken);
        VELMORA_EXPECT_STATUS(cutReply, 201);
        QVERIFY(cutReply.json().value(QStringLiteral("duration_ms")).isNull());
        // Other files have none.
        const Reply png =
            m_server.upload(encodeImage("PNG", 3, 3), QStringLiteral("p.png"), m_member.accessToken);
        // A still image has no duration_ms value at all.
        QVERIFY(png.json().value(QStringLiteral("duration_ms")).isNull());
        // A header that lies about its sizes is ignored, not trusted.
        QByteArray broken = mp4(600, 6000, 10, 10);
        // Offset 28 is the first size byte of the movie box; 0x7f there declares a size in the
        // billions, far past the end of the file.
        broken[28] = char(0x7f); // the movie box claims far more bytes than there are
        const Reply lying = m_server.upload(broken, QStringLiteral("b.mp4"), m_member.accessToken);
        VELMORA_EXPECT_STATUS(lying, 201);
        QCOMPARE(lying.json().value(QStringLiteral("content_type")).toString(), QStringLiteral("video/mp4"));
        // The type still comes from the type box, but the oversized box yields no duration.
        QVERIFY(lying.json().value(QStringLiteral("duration_ms")).isNull());
    }

    // An attachment is served to those who can read its message, and to nobody else.
    void attachmentsFollowTheirMessage()
    {
        // Registered here, so the outsider belongs to the community but is not part of the direct
        // conversation.
        const DevServerFixture::Account outsider = m_server.registerUser(QStringLiteral("outsider"));
        // A direct conversation between the member and the owner.
        const Reply dm =
            m_server.call("POST", QStringLiteral("/dms"),
                          QJsonObject{{QStringLiteral("user_id"), m_owner.userId}}, m_member.accessToken);
        // Either status is accepted, so the test passes whether this request creates the
        // conversation or returns it.
        QVERIFY2(dm.status == 200 || dm.status == 201, qPrintable(describe(dm)));
        const QString dmId = dm.json().value(QStringLiteral("id")).toString();
        const Reply up =
            m_server.upload(encodeImage("PNG", 4, 4), QStringLiteral("dm.png"), m_member.accessToken);
        const QString id = up.json().value(QStringLiteral("id")).toString();
        const QString url = m_server.origin().toString() + up.json().value(QStringLiteral("url")).toString();
        VELMORA_EXPECT_STATUS(m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(dmId),
                                            QJsonObject{{QStringLiteral("body"), QStringLiteral("for you")},
                                                        {QStringLiteral("attachment_ids"), QJsonArray{id}}},
                                            m_member.accessToken),
                              201);
        VELMORA_EXPECT_STATUS(m_server.call("GET", url, {}, m_owner.accessToken), 200);
        VELMORA_EXPECT_STATUS(m_server.call("GET", url, {}, m_member.accessToken), 200);
        // A member of the same community who is not in the conversation sees nothing.
        VELMORA_EXPECT_STATUS(m_server.call("GET", url, {}, outsider.accessToken), 404);

        // In a community channel: readable while a member, not after leaving it.
        const Reply cup =
            m_server.upload(encodeImage("PNG", 4, 4), QStringLiteral("c.png"), m_member.accessToken);
        const QString cid = cup.json().value(QStringLiteral("id")).toString();
        const QString curl =
            m_server.origin().toString() + cup.json().value(QStringLiteral("url")).toString();
        VELMORA_EXPECT_STATUS(
            m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(m_server.generalChannelId()),
                          QJsonObject{{QStringLiteral("body"), QStringLiteral("all")},
                                      {QStringLiteral("attachment_ids"), QJsonArray{cid}}},
                          m_member.accessToken),
            201);
        // The outsider, still a community member, can read the general channel's attachment.
        VELMORA_EXPECT_STATUS(m_server.call("GET", curl, {}, outsider.accessToken), 200);
        VELMORA_EXPECT_STATUS(
            m_server.call(
                "DELETE",
                QStringLiteral("/communities/%1/members/%2").arg(m_server.communityId(), outsider.userId), {},
                m_owner.accessToken),
            204);
        // After removal the same URL returns 404, so access is rechecked on every request.
        VELMORA_EXPECT_STATUS(m_server.call("GET", curl, {}, outsider.accessToken), 404);
    }

    // Ten is the announced per-message limit: eleven is refused, naming only attachment_ids, and
    // the same list minus one is accepted.
    void tooManyAttachmentsAreRefused()
    {
        QJsonArray ids;
        // The upload statuses are not checked here; eleven small files give eleven ids.
        for (int i = 0; i < 11; ++i)
            ids.append(m_server.upload("x", QStringLiteral("f%1").arg(i), m_member.accessToken)
                           .json()
                           .value(QStringLiteral("id")));
        const Reply r =
            m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(m_server.generalChannelId()),
                          QJsonObject{{QStringLiteral("body"), QStringLiteral("many")},
                                      {QStringLiteral("attachment_ids"), ids}},
                          m_member.accessToken);
        VELMORA_EXPECT_STATUS(r, 422);
        QCOMPARE(fieldsOf(r), QStringList{QStringLiteral("attachment_ids")});
        ids.removeLast();
        VELMORA_EXPECT_STATUS(
            m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(m_server.generalChannelId()),
                          QJsonObject{{QStringLiteral("body"), QStringLiteral("ten")},
                                      {QStringLiteral("attachment_ids"), ids}},
                          m_member.accessToken),
            201);
    }

    // Malformed forms give 400, an empty file part 422, and oversize content 413; the status
    // column holds the expected answer.
    void badUploadsAreRefusedAndStoreNothing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("status");
        const QByteArray mp = "multipart/form-data; boundary=XyZ";
        QTest::newRow("json instead of a form")
            << QByteArray("{\"file\": \"x\"}") << QByteArray("application/json") << 400;
        QTest::newRow("no boundary") << QByteArray("--XyZ--\r\n") << QByteArray("multipart/form-data") << 400;
        QTest::newRow("unterminated part")
            << QByteArray("--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\nabc")
            << mp << 400;
        QTest::newRow("no file part")
            << QByteArray("--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nabc\r\n--XyZ--\r\n")
            << mp << 400;
        // The part ends right after its headers, so the file has zero bytes.
        QTest::newRow("empty file") << QByteArray("--XyZ\r\nContent-Disposition: form-data; name=\"file\"; "
                                                  "filename=\"a\"\r\n\r\n\r\n--XyZ--\r\n")
                                    << mp << 422;
        // One byte over the announced 25 MiB limit.
        QTest::newRow("file over the limit")
            << QByteArray("--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big\"\r\n\r\n")
                   + QByteArray(25 * 1024 * 1024 + 1, 'a') + QByteArray("\r\n--XyZ--\r\n")
            << mp << 413;
        // 27 MiB with no multipart structure must still give 413, so the size limit applies before
        // parsing.
        QTest::newRow("body far over the limit") << QByteArray(27 * 1024 * 1024, 'b') << mp << 413;
    }

    // Sends raw bodies with chosen content types, bypassing the fixture's form builder.
    void badUploadsAreRefusedAndStoreNothing()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(int, status);
        const QStringList before = storedFiles();
        const Reply r =
            m_server.callRaw("POST", QStringLiteral("/uploads"), body, contentType, m_member.accessToken);
        VELMORA_EXPECT_STATUS(r, status);
        QVERIFY(isErrorBody(r));
        // A refused request must leave the uploads folder exactly as before, with no partial file.
        QCOMPARE(storedFiles(), before);
    }

    // An empty token means no signed-in user: the upload gets 401 and nothing reaches the disk.
    void uploadingNeedsASignedInUser()
    {
        const QStringList before = storedFiles();
        VELMORA_EXPECT_STATUS(m_server.upload("x", QStringLiteral("a"), QString()), 401);
        QCOMPARE(storedFiles(), before);
    }
};

VELMORA_TEST(TestServerUploads)

#include "test_server_uploads.moc"
