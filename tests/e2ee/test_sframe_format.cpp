// The wire format: header encodings and a known answer computed independently:
// HKDF and AES-CTR with the openssl command line, the GCM tag with OpenSSL's
// library (the code under test seals with Nettle).
#include "data/media/e2ee/sframe.h"
#include "data/media/e2ee/sframe_header.h"
#include "environment.h"
#include "test_registry.h"

#include <QProcess>
#include <QStandardPaths>

#include <openssl/evp.h>

#include <memory>

using namespace velmora::media;

namespace {

// Runs the openssl command line with input on stdin; its stdout, or a null array on failure.
QByteArray runOpenssl(const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    // Starting may take up to 5 s and finishing up to 10 s; any failure or nonzero exit gives an
    // empty array, which the size checks in knownAnswer then catch.
    if (!p.waitForStarted(5000))
        return {};
    p.write(input);
    // Closing stdin marks the end of the input, which openssl reads until then.
    p.closeWriteChannel();
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

// HKDF-SHA256 with an empty salt, as `openssl kdf` computes it.
QByteArray opensslHkdf(const QByteArray &key, const QByteArray &info, int length)
{
    const QByteArray out = runOpenssl({QStringLiteral("kdf"), QStringLiteral("-keylen"), QString::number(length),
                                       QStringLiteral("-kdfopt"), QStringLiteral("digest:SHA256"),
                                       QStringLiteral("-kdfopt"), QStringLiteral("hexkey:") + key.toHex(),
                                       QStringLiteral("-kdfopt"), QStringLiteral("hexinfo:") + info.toHex(),
                                       QStringLiteral("HKDF")});
    // The kdf command prints the bytes as hex joined by colons; the colons and the line end are
    // removed before decoding.
    return QByteArray::fromHex(out.trimmed().replace(':', ""));
}

// AES-128-GCM through OpenSSL: ciphertext followed by the 16-byte tag.
QByteArray opensslGcm(const QByteArray &key, const QByteArray &nonce, const QByteArray &aad, const QByteArray &text)
{
    // The context is freed when ctx leaves scope, on the early failure return as well.
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              &EVP_CIPHER_CTX_free);
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *n = reinterpret_cast<const unsigned char *>(nonce.constData());
    // Room for the ciphertext with the tag after it.
    QByteArray out(text.size() + 16, Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int len = 0;
    int tail = 0;
    // The AAD goes in with a null output buffer before the plaintext, and the tag is written right
    // after the ciphertext, at offset text.size(); any failing call gives an empty array. The
    // nonce is 12 bytes, GCM's default length.
    if (EVP_EncryptInit_ex2(ctx.get(), EVP_aes_128_gcm(), k, n, nullptr) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(aad.constData()),
                             int(aad.size())) != 1
        || EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char *>(text.constData()),
                             int(text.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), o + len, &tail) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, o + text.size()) != 1)
        return {};
    return out;
}

QByteArray bigEndian(quint64 value, int bytes)
{
    QByteArray out;
    // Writes the low `bytes` bytes of value, most significant first: bigEndian(0x1234, 3) gives 00
    // 12 34.
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
    return out;
}

} // namespace

class TestSFrameFormat : public QObject {
    Q_OBJECT
private slots:
    void header_data()
    {
        // Each row holds a key id, a counter and the exact header bytes as lowercase hex.
        QTest::addColumn<quint64>("keyId");
        QTest::addColumn<quint64>("counter");
        QTest::addColumn<QByteArray>("hex");
        // Values up to 7 fit in the config byte itself, the key id in bits 4 to 6 and the counter
        // in bits 0 to 2, so 7 and 7 give 77. A larger key id sets bit 7 and a larger counter sets
        // bit 3; each puts its byte length minus one in its three bits and follows in big-endian
        // order, so 0x1234 and 0x56789a give 9a 1234 56789a.
        QTest::newRow("both short") << quint64(0) << quint64(0) << QByteArray("00");
        QTest::newRow("both short, largest") << quint64(7) << quint64(7) << QByteArray("77");
        QTest::newRow("counter extended") << quint64(0) << quint64(8) << QByteArray("0808");
        QTest::newRow("key id extended") << quint64(8) << quint64(0) << QByteArray("8008");
        QTest::newRow("short key id, two-byte counter") << quint64(7) << quint64(0x100) << QByteArray("790100");
        QTest::newRow("two and three bytes")
            << quint64(0x1234) << quint64(0x56789a) << QByteArray("9a123456789a");
        QTest::newRow("both eight bytes") << ~quint64(0) << ~quint64(0)
                                          << QByteArray("ff") + QByteArray(32, 'f');
    }
    void header()
    {
        QFETCH(quint64, keyId);
        QFETCH(quint64, counter);
        QFETCH(QByteArray, hex);
        const QByteArray encoded = sframe::encodeHeader({keyId, counter});
        QCOMPARE(encoded.toHex(), hex);

        // Bytes after the header must not change the parsed length, which counts the header alone.
        const auto parsed = sframe::parseHeader(encoded + QByteArray("payload"));
        QVERIFY(parsed);
        QCOMPARE(parsed->length, encoded.size());
        QCOMPARE(parsed->header.keyId, keyId);
        QCOMPARE(parsed->header.counter, counter);
        // Every proper prefix of a header, from empty up to one byte short, must fail to parse.
        for (int cut = 0; cut < encoded.size(); ++cut)
            QVERIFY2(!sframe::parseHeader(encoded.first(cut)), qPrintable(QString::number(cut)));
    }

    // Key, salt, nonce and ciphertext agree with HKDF and AES-CTR from the openssl
    // command line (GCM encrypts with the counter block nonce || 2 onward), and
    // the whole sealed part, tag included, with OpenSSL's AES-GCM.
    void knownAnswer()
    {
        // Checked first because runOpenssl gives an empty array when the program can't start,
        // which would otherwise show up only as size mismatches below.
        VELMORA_REQUIRE_ENVIRONMENT(!QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty(),
                                    "the openssl command line is not installed");
        const QByteArray shared = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
        // The identity holds non-ASCII characters, so its UTF-8 bytes enter the HKDF info below.
        const QString identity = QStringLiteral("user-\u00e9l\u00e8ve-42");
        SFrameEncryptor encryptor(shared, identity);
        // These two clear bytes are passed as clearBytes 2, so they stay readable and are still
        // authenticated.
        const QByteArray prefix = QByteArray::fromHex("9010");
        const QByteArray payload = QByteArray("a frame of sound, forty bytes or so ....");
        // The first frame is thrown away so that the checked one uses counter 1, whose nonce
        // differs from the bare salt.
        encryptor.protect(prefix + payload, 2); // counter 0
        const QByteArray out = encryptor.protect(prefix + payload, 2); // counter 1
        const quint64 kid = encryptor.keyId();

        // A per-sender base secret derived from the shared secret and the identity, then a key and
        // a salt derived from that base, each tied to the encryptor's key id through the suffix.
        const QByteArray base = opensslHkdf(shared, "Velmora SFrame 1.0 sender " + identity.toUtf8(), 32);
        QCOMPARE(base.size(), 32);
        const QByteArray suffix = bigEndian(kid, 8) + QByteArray::fromHex("0004");
        const QByteArray key = opensslHkdf(base, "SFrame 1.0 Secret key " + suffix, 16);
        const QByteArray salt = opensslHkdf(base, "SFrame 1.0 Secret salt " + suffix, 12);
        QCOMPARE(key.size(), 16);
        QCOMPARE(salt.size(), 12);
        QByteArray nonce = salt;
        // The nonce is the salt with the counter XORed into its big-endian end; counter 1 changes
        // only the last byte.
        nonce[11] = char(nonce[11] ^ 1);
        // The iv is the 12-byte nonce followed by a 4-byte block counter, which makes the 16 bytes
        // AES-128-CTR takes.
        const QByteArray ciphertext = runOpenssl({QStringLiteral("enc"), QStringLiteral("-aes-128-ctr"),
                                                  QStringLiteral("-K"), QString::fromLatin1(key.toHex()),
                                                  QStringLiteral("-iv"),
                                                  QString::fromLatin1(nonce.toHex()) + QStringLiteral("00000002")},
                                                 payload);
        QCOMPARE(ciphertext.size(), payload.size());

        // The key id's header form: 8 bytes unless its top byte happens to be zero.
        int kidBytes = 8;
        // Shrinks to the fewest bytes that hold kid, never fewer than one: a key id below 2^56
        // takes 7 bytes.
        while (kidBytes > 1 && (kid >> (8 * (kidBytes - 1))) == 0)
            --kidBytes;
        // Config byte: bit 7 marks the extended key id, bits 4 to 6 hold its length minus one, and
        // the low bits hold counter 1 directly; an 8-byte key id gives 0xf1.
        const QByteArray header = QByteArray(1, char(0x80 | ((kidBytes - 1) << 4) | 1)) + bigEndian(kid, kidBytes);
        // The sealed frame is the clear prefix, the header, a ciphertext as long as the payload,
        // and a 16-byte tag.
        QCOMPARE(out.size(), prefix.size() + header.size() + payload.size() + 16);
        QCOMPARE(out.first(prefix.size()).toHex(), prefix.toHex());
        QCOMPARE(out.sliced(prefix.size(), header.size()).toHex(), header.toHex());
        QCOMPARE(out.sliced(prefix.size() + header.size(), payload.size()).toHex(), ciphertext.toHex());
        // The tag authenticates the header followed by the clear prefix.
        const QByteArray sealed = opensslGcm(key, nonce, header + prefix, payload);
        // Compared from the header's end onward, so ciphertext and tag are checked together
        // against OpenSSL's output.
        QCOMPARE(out.sliced(prefix.size() + header.size()).toHex(), sealed.toHex());
    }
};

VELMORA_TEST(TestSFrameFormat)
#include "test_sframe_format.moc"
