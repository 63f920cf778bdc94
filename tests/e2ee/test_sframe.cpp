// Frame protection between a sender and the receivers of a call.
#include "data/media/e2ee/replay_window.h"
#include "data/media/e2ee/sframe.h"
#include "data/media/e2ee/sframe_header.h"
#include "test_registry.h"

using namespace velmora::media;

namespace {

// The call-wide secret both sides are built from; refusedSenders flips one bit of it to get
// another call's key.
const QByteArray kShared = QByteArray::fromHex("8d3c1f7a0b9e44c2a1d5e6f70819293a4b5c6d7e8f90a1b2c3d4e5f60718293a");
const QString kAlice = QStringLiteral("alice");
const QString kBob = QStringLiteral("bob");

// Deterministic content: byte i is seed + 7i, wrapping in char, so seed 3 gives 3, 10, 17, and so
// on, and different seeds give different frames.
QByteArray frameOf(int size, char seed)
{
    QByteArray f(size, '\0');
    for (int i = 0; i < size; ++i)
        f[i] = char(seed + i * 7);
    return f;
}

quint64 counterOf(const QByteArray &protectedFrame, int clearBytes)
{
    // Reads the counter from the header that follows the clear prefix; the parse result is
    // dereferenced without a check, so callers pass only frames that protect produced.
    return sframe::parseHeader(QByteArrayView(protectedFrame).sliced(clearBytes))->header.counter;
}

} // namespace

class TestSFrame : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("clearBytes");
        // The empty and all-clear rows leave no bytes to encrypt; clearBytes 0 seals the whole
        // frame.
        QTest::newRow("opus frame") << 80 << 0;
        QTest::newRow("vp8 packet with descriptor and frame tag") << 1100 << 7;
        QTest::newRow("empty payload") << 0 << 0;
        QTest::newRow("all clear") << 12 << 12;
    }
    void roundTrip()
    {
        QFETCH(int, size);
        QFETCH(int, clearBytes);
        SFrameEncryptor alice(kShared, kAlice);
        SFrameDecryptor receiver(kShared);
        receiver.addSender(kAlice);
        // Bob is registered but sends nothing; his entry must not disturb alice's frames.
        receiver.addSender(kBob);
        const QByteArray frame = frameOf(size, 3);
        // The same frame is sealed three times; each copy gets a new counter, so none is taken for
        // a replay.
        for (int i = 0; i < 3; ++i) {
            const QByteArray sealed = alice.protect(frame, clearBytes);
            // The clear prefix passes through unchanged.
            QCOMPARE(sealed.first(clearBytes), frame.first(clearBytes));
            // The four bytes right after the prefix must not appear anywhere in the sealed output;
            // the check runs only when more than four bytes follow the prefix.
            if (size > clearBytes + 4)
                QVERIFY(!sealed.contains(frame.sliced(clearBytes, 4)));
            const auto opened = receiver.unprotect(sealed, clearBytes);
            QVERIFY(opened);
            QCOMPARE(*opened, frame);
        }
        // No frame failed, the repeats included.
        QCOMPARE(receiver.failedFrames(), quint64(0));
    }

    void counterStrictlyIncreases()
    {
        SFrameEncryptor alice(kShared, kAlice);
        quint64 previous = 0;
        for (int i = 0; i < 40; ++i) {
            const QByteArray sealed = alice.protect(frameOf(20, char(i)), 2);
            const auto parsed = sframe::parseHeader(QByteArrayView(sealed).sliced(2));
            QVERIFY(parsed);
            // Every header carries the encryptor's own key id.
            QCOMPARE(parsed->header.keyId, alice.keyId());
            if (i > 0)
                QVERIFY(parsed->header.counter > previous);
            previous = parsed->header.counter;
        }
    }

    // A second encryptor for the same sender and call (a rejoin) must not reuse
    // the first one's nonces: it uses another key id, and both are accepted.
    void rejoinUsesAnotherKey()
    {
        SFrameEncryptor first(kShared, kAlice);
        SFrameEncryptor second(kShared, kAlice);
        // Two encryptors for one sender and one secret get different key ids.
        QVERIFY(first.keyId() != second.keyId());
        const QByteArray frame = frameOf(64, 1);
        const QByteArray a = first.protect(frame);
        const QByteArray b = second.protect(frame);
        // Both start from the same counter, so any difference in their output comes from the key
        // id.
        QCOMPARE(counterOf(a, 0), counterOf(b, 0));
        // The last 80 bytes are the 64 encrypted bytes and the 16-byte tag; they must differ
        // between the two.
        QVERIFY(a.right(80) != b.right(80));
        SFrameDecryptor receiver(kShared);
        receiver.addSender(kAlice);
        // A single addSender(kAlice) accepts both key ids.
        QVERIFY(receiver.unprotect(a));
        QVERIFY(receiver.unprotect(b));
    }

    void tamperFails_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("config byte") << QStringLiteral("config");
        QTest::newRow("key id") << QStringLiteral("kid");
        QTest::newRow("clear prefix") << QStringLiteral("prefix");
        QTest::newRow("ciphertext") << QStringLiteral("ciphertext");
        QTest::newRow("tag") << QStringLiteral("tag");
        QTest::newRow("truncated tag") << QStringLiteral("truncate");
        QTest::newRow("clearBytes mismatch") << QStringLiteral("clearBytes");
    }
    void tamperFails()
    {
        QFETCH(QString, where);
        const int clearBytes = 4;
        SFrameEncryptor alice(kShared, kAlice);
        SFrameDecryptor receiver(kShared);
        receiver.addSender(kAlice);
        const QByteArray frame = frameOf(50, 9);
        const QByteArray sealed = alice.protect(frame, clearBytes);
        // The header's length depends on the key id and the counter, so it is read from the sealed
        // frame rather than assumed.
        const int headerLength = sframe::parseHeader(QByteArrayView(sealed).sliced(clearBytes))->length;
        QByteArray bad = sealed;
        // Only the clearBytes row changes how many bytes the receiver skips; every other row keeps
        // 4 and alters the frame instead.
        int readClear = clearBytes;
        auto flip = [&bad](int i) { bad[i] = char(bad[i] ^ 0x01); };
        // The places covered: the first header byte, the last header byte, a byte of the clear
        // prefix, the sixth ciphertext byte, the last tag byte, or one byte cut off the tag.
        if (where == QLatin1String("config"))
            flip(clearBytes);
        else if (where == QLatin1String("kid"))
            flip(clearBytes + headerLength - 1); // counter 0 sits in the config byte
        else if (where == QLatin1String("prefix"))
            flip(1);
        else if (where == QLatin1String("ciphertext"))
            flip(clearBytes + headerLength + 5);
        else if (where == QLatin1String("tag"))
            flip(int(bad.size()) - 1);
        else if (where == QLatin1String("truncate"))
            bad.chop(1);
        else
            readClear = clearBytes - 1;

        // The forged frame is refused and counted as exactly one failure.
        QVERIFY(!receiver.unprotect(bad, readClear));
        QCOMPARE(receiver.failedFrames(), quint64(1));
        // The forged frame moved nothing: the genuine one still opens.
        const auto opened = receiver.unprotect(sealed, clearBytes);
        QVERIFY(opened);
        QCOMPARE(*opened, frame);
        // Opening the genuine frame adds no failure, so the forgery did not mark its counter as
        // seen.
        QCOMPARE(receiver.failedFrames(), quint64(1));
    }

    void refusedSenders()
    {
        SFrameEncryptor alice(kShared, kAlice);
        const QByteArray frame = frameOf(30, 5);

        // A receiver that knows only bob refuses alice's frames.
        SFrameDecryptor onlyBob(kShared);
        onlyBob.addSender(kBob);
        QVERIFY(!onlyBob.unprotect(alice.protect(frame)));

        QByteArray otherKey = kShared;
        otherKey[0] = char(otherKey[0] ^ 0x80);
        // Same sender, but a secret that differs in one bit: refused.
        SFrameDecryptor wrongKey(otherKey);
        wrongKey.addSender(kAlice);
        QVERIFY(!wrongKey.unprotect(alice.protect(frame)));

        // A known sender whose frames were sealed under another call's key.
        SFrameEncryptor bob(otherKey, kBob);
        SFrameDecryptor receiver(kShared);
        receiver.addSender(kAlice);
        receiver.addSender(kBob);
        QVERIFY(!receiver.unprotect(bob.protect(frame)));

        // late is sealed first, so its counter is one below that of the frame accepted next and
        // still inside the replay window; its refusal comes from removing alice, not from replay
        // protection.
        const QByteArray late = alice.protect(frame);
        QVERIFY(receiver.unprotect(alice.protect(frame)));
        receiver.removeSender(kAlice);
        QVERIFY(!receiver.unprotect(late));

        // One refusal each from onlyBob and wrongKey, and two from receiver (bob's foreign-key
        // frame and late).
        QCOMPARE(onlyBob.failedFrames() + wrongKey.failedFrames() + receiver.failedFrames(), quint64(4));
    }

    void garbageIsCountedNotReturned_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("clearBytes");
        // Each input must be refused and counted as exactly one failure, never returned as a
        // frame.
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("header cut short") << QByteArray::fromHex("ff0102") << 0;
        // 00 is the whole header for key id 0 and counter 0 (see the header rows of the format
        // test), with no ciphertext or tag after it.
        QTest::newRow("header only") << QByteArray::fromHex("00") << 0;
        QTest::newRow("clearBytes past the end") << QByteArray("abc") << 4;
        QTest::newRow("negative clearBytes") << QByteArray("abc") << -1;
    }
    void garbageIsCountedNotReturned()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, clearBytes);
        SFrameDecryptor receiver(kShared);
        receiver.addSender(kAlice);
        QVERIFY(!receiver.unprotect(data, clearBytes));
        QCOMPARE(receiver.failedFrames(), quint64(1));
    }

    void protectRefusesBadClearBytes()
    {
        SFrameEncryptor alice(kShared, kAlice);
        // A clearBytes beyond the frame's end or below zero gives an empty array instead of a
        // sealed frame, and so does an encryptor with no key.
        QVERIFY(alice.protect("abc", 4).isEmpty());
        QVERIFY(alice.protect("abc", -1).isEmpty());
        SFrameEncryptor keyless(QByteArray(), kAlice);
        QVERIFY(keyless.protect("abc").isEmpty());
    }

    void replayWindow()
    {
        SFrameEncryptor alice(kShared, kAlice);
        SFrameDecryptor receiver(kShared);
        receiver.addSender(kAlice);
        // kSize + 10 frames, where frame i carries counter i, so accepting the last frame pushes
        // the first ten counters out of the window.
        const int total = int(sframe::ReplayWindow::kSize) + 10;
        QList<QByteArray> frames;
        for (int i = 0; i < total; ++i)
            frames.append(alice.protect(frameOf(16, char(i))));

        // Reordered within the window: accepted once each.
        QVERIFY(receiver.unprotect(frames[3]));
        QVERIFY(receiver.unprotect(frames[1]));
        QVERIFY(receiver.unprotect(frames[2]));
        QVERIFY(!receiver.unprotect(frames[1]));
        QVERIFY(!receiver.unprotect(frames[3]));
        // Two replays refused so far.
        QCOMPARE(receiver.failedFrames(), quint64(2));

        // Jump ahead: the oldest counters fall out of the window and are refused,
        // even ones never seen; the window's oldest still is accepted.
        QVERIFY(receiver.unprotect(frames[total - 1]));
        QVERIFY(!receiver.unprotect(frames[0]));
        // With the newest index at kSize + 9, index 10 is the window's oldest; index 9 is refused
        // though it was never delivered.
        QVERIFY(!receiver.unprotect(frames[total - 1 - int(sframe::ReplayWindow::kSize)]));
        QVERIFY(receiver.unprotect(frames[total - int(sframe::ReplayWindow::kSize)]));
        // total - 2 is older than the newest but was never seen, so it is accepted; the newest
        // itself is now a replay.
        QVERIFY(receiver.unprotect(frames[total - 2]));
        QVERIFY(!receiver.unprotect(frames[total - 1]));
        // Three more refusals: frames 0 and total - 1 - kSize, and the repeated newest.
        QCOMPARE(receiver.failedFrames(), quint64(5));
    }

    // Frames recorded from a sender's earlier session are not accepted again
    // once that session is over, also after the sender left and came back.
    void earlierSessionsAreNotReplayable()
    {
        SFrameDecryptor receiver(kShared);
        receiver.addSender(kAlice);
        auto session = std::make_unique<SFrameEncryptor>(kShared, kAlice);
        const QByteArray recorded = session->protect(frameOf(16, 1));
        const QByteArray unseen = session->protect(frameOf(16, 2));
        QVERIFY(receiver.unprotect(recorded));

        receiver.removeSender(kAlice);
        receiver.addSender(kAlice);
        // A new encryptor for alice, as after a rejoin; its key id differs from the first
        // session's (see rejoinUsesAnotherKey).
        session = std::make_unique<SFrameEncryptor>(kShared, kAlice);
        QVERIFY(receiver.unprotect(session->protect(frameOf(16, 3))));
        // After the new session's frame has arrived, neither the delivered frame nor the
        // never-delivered one from the old session opens, though alice was removed and added again
        // in between.
        QVERIFY(!receiver.unprotect(recorded));
        QVERIFY(!receiver.unprotect(unseen));
    }
};

VELMORA_TEST(TestSFrame)
#include "test_sframe.moc"
