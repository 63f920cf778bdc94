/*
 * Checks how MediaPolicy and its nested audio and screen-share policies fill in defaults, read the
 * profile, truncate fractional numbers and order screen-share modes, and how ScreenShareAllowance
 * and CallVerdict decode. Each slot decodes a JSON object through fromJson and asserts on
 * accessors. The data-driven slot pairs a _data function that adds rows with a body that fetches
 * and checks them.
 */
#include "decode_helpers.h"
#include "domain/json_reader.h"
#include "domain/media_policy.h"
#include "test_registry.h"

using namespace velmora;

class TestMediaPolicy : public QObject {
    Q_OBJECT
private slots:
    // Decoding an empty object must not throw, so every value compared below is a fallback rather
    // than something read from JSON.
    void emptyPolicyHasTheDefaults()
    {
        const MediaPolicy p = MediaPolicy::fromJson({});
        QCOMPARE(p.profile(), QStringLiteral("constrained"));
        QVERIFY(p.isConstrained());
        const AudioPolicy &a = p.audio();
        QCOMPARE(a.bitrateKbps(), 32);
        QVERIFY(a.echoCancellation() && a.noiseSuppression() && a.autoGainControl() && a.dtx());
        QVERIFY(!a.redundancy());
        const ScreenSharePolicy &s = p.screenShare();
        QCOMPARE(s.maxWidth(), 1920);
        QCOMPARE(s.maxHeight(), 1080);
        QCOMPARE(s.maxFps(), 15);
        QCOMPARE(s.maxBitrateKbps(), 1500);
        QCOMPARE(s.codec(), QStringLiteral("vp9"));
        QVERIFY(!s.simulcast());
        QCOMPARE(s.maxViewers(), 5);
        QVERIFY(s.modes().isEmpty());
        QVERIFY(!s.audioEnabled());
    }

    // isConstrained follows the exact profile string: absent and null fall back to constrained,
    // while a capitalised Constrained counts as unconstrained, so the comparison is
    // case-sensitive.
    void profile_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("constrained");
        QTest::newRow("null") << QByteArray("{'profile':null}") << true;
        QTest::newRow("absent") << QByteArray("{}") << true;
        QTest::newRow("standard") << QByteArray("{'profile':'standard'}") << false;
        QTest::newRow("Constrained") << QByteArray("{'profile':'Constrained'}") << false;
    }

    void profile()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, constrained);
        QCOMPARE(MediaPolicy::fromJson(obj(json)).isConstrained(), constrained);
    }

    // Fractional numbers are truncated toward zero, not rounded and not floored: 29.9 becomes 29,
    // and -3.7 becomes -3 where flooring would give -4.
    void wholeNumbersAreTruncated()
    {
        const MediaPolicy p = MediaPolicy::fromJson(obj("{'screen_share':{'max_fps':29.9},'audio':{'bitrate_kbps':-3.7}}"));
        QCOMPARE(p.screenShare().maxFps(), 29);
        QCOMPARE(p.audio().bitrateKbps(), -3);
    }

    // Traced here: the JSON lists text, custom, broken and video. orderedModes yields video, text,
    // custom, so the output is not the JSON key order. The non-object broken entry is dropped. The
    // custom mode has no label, so it uses its key, and with no max_fps it falls back to 30.
    void modes()
    {
        const ScreenSharePolicy s = ScreenSharePolicy::fromJson(obj("{'modes':{ 'text':{'label':'Sharp text','max_fps':5},'custom':{'description':'mine'},'broken':true,'video':{'label':'Smooth'}}}"));
        QStringList keys;
        for (const ScreenShareMode &m : s.orderedModes())
            keys << m.key();
        QCOMPARE(keys, QStringList({"video", "text", "custom"}));
        const ScreenShareMode custom = s.orderedModes().at(2);
        QCOMPARE(custom.label(), QStringLiteral("custom"));
        QCOMPARE(custom.maxFps(), 30);
        QCOMPARE(custom.description(), QStringLiteral("mine"));
        QCOMPARE(s.orderedModes().at(1).maxFps(), 5);
    }

    // max_viewers 4.5 truncates to 4 like the MediaPolicy numbers. refused() gives a disallowed
    // allowance with zero viewers. For CallVerdict, a null causes gives an empty list and an
    // absent rating gives unknown. The poor verdict keeps all three causes, even the number and
    // the object.
    void allowanceAndVerdict()
    {
        const ScreenShareAllowance allowed = ScreenShareAllowance::fromJson(obj("{'allowed':true,'viewers':2,'max_viewers':4.5}"));
        QVERIFY(allowed.allowed());
        QCOMPARE(allowed.maxViewers(), 4);
        QVERIFY(!ScreenShareAllowance::refused().allowed());
        QCOMPARE(ScreenShareAllowance::refused().maxViewers(), 0);

        const CallVerdict none = CallVerdict::fromJson(obj("{'causes':null}"));
        QCOMPARE(none.rating(), QStringLiteral("unknown"));
        QVERIFY(!none.isPoor());
        QVERIFY(none.causes().isEmpty());
        const CallVerdict poor = CallVerdict::fromJson(obj("{'rating':'poor','summary':'s','causes':['loss',3,{'a':1}]}"));
        QVERIFY(poor.isPoor());
        QCOMPARE(poor.causes().size(), 3);
        QCOMPARE(poor.causes().first(), QStringLiteral("loss"));
    }
};

// Registers the class with the shared test registry; the moc include follows for the same reason
// as in the other test files.
VELMORA_TEST(TestMediaPolicy)

#include "test_media_policy.moc"
