// The voice panel in a real window against the dev server and Janus: a
// signed-in user opens the voice channel, joins, sees their own card and the
// call's controls; a second person joins with their own voice service, shows
// up speaking, is muted for everyone and then removed from his menu; the
// user's own mute goes through the server and comes back as the own card's
// "Tap to unmute yourself"; leaving brings "Join voice" back. A call over a
// media path too narrow for it ends with the server's "Call quality" verdict.

#include "await_task.h"
#include "data/platform/memory_preference_store.h"
#include "fake_credential_store.h"
#include "media_path_throttle.h"
#include "providers/diagnostics_providers.h"
#include "providers/list_providers.h"
#include "providers/session_providers.h"
#include "providers/theme_providers.h"
#include "providers/voice_providers.h"
#include "test_registry.h"
#include "ui_support.h"
#include "voice_fixture.h"
#include "voice_window.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickItem>
#include <QTest>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

class TestVoiceUi : public QObject {
    Q_OBJECT

    VoiceFixture m_fixture;

    static bool shown(const MountedApp &app, const QString &name)
    {
        QQuickItem *item = app.find(name);
        return item && item->isVisible();
    }

private slots:
    void initTestCase()
    {
        if (const QString why = VoiceFixture::unavailableReason(); !why.isEmpty())
            QFAIL(qPrintable(why + u" (run inside scripts/with-test-env)"_s));
        QVERIFY2(m_fixture.start(), qPrintable(m_fixture.errorString()));
    }

    void joinTheVoiceChannelFromTheWindow()
    {
        const DevServerFixture::Account owner = m_fixture.account(u"owner"_s);
        const DevServerFixture::Account bob = m_fixture.account(u"bob"_s);
        const QString ownerMic = m_fixture.janus().toneMicrophone(440);
        const QString bobMic = m_fixture.janus().toneMicrophone(660, true);

        const std::unique_ptr<MountedApp> mounted = mountVoiceWindow(m_fixture);
        MountedApp &app = *mounted;
        QVERIFY(signInWithMicrophone(app, m_fixture, ownerMic));

        const QString channel = m_fixture.channel();
        QVERIFY(waitForItem(app, u"channelTile_"_s + channel, 20000));
        // The shell opens the first text channel by itself; then the user picks the voice channel.
        QTRY_COMPARE_WITH_TIMEOUT(app.container().read(selectedChannelProvider),
                                  std::optional<QString>(m_fixture.server().generalChannelId()), 10000);
        click(&app.view(), app.find(u"channelTile_"_s + channel));
        QTRY_COMPARE(app.container().read(selectedChannelProvider), std::optional<QString>(channel));
        QVERIFY(waitForItem(app, u"voicePanel"_s, 10000));
        QTRY_COMPARE(app.find(u"voiceEmptyText"_s)->property("text").toString(), u"Nobody is here yet"_s);
        QCOMPARE(app.find(u"voiceHeadCount"_s)->property("text").toString(), u"0 people"_s);
        QQuickItem *joinButton = waitForItem(app, u"joinVoiceButton"_s);
        QVERIFY(joinButton);
        QCOMPARE(joinButton->property("text").toString(), u"Join voice"_s);
        qInfo("screenshot: %s", qPrintable(app.screenshot(u"voice-panel-before-join"_s)));

        click(&app.view(), joinButton);
        QTRY_COMPARE(joinButton->property("text").toString(), u"Connecting…"_s);
        QVERIFY(!joinButton->isEnabled());
        QVERIFY(shown(app, u"joinProgress"_s));
        qInfo("screenshot: %s", qPrintable(app.screenshot(u"voice-panel-connecting"_s)));
        QVERIFY(waitForItem(app, u"callControls"_s, 30000));
        QVERIFY(!shown(app, u"joinVoiceButton"_s));
        QVERIFY(waitForItem(app, u"participantCard_"_s + owner.userId, 10000));
        QCOMPARE(app.find(u"voiceHeadCount"_s)->property("text").toString(), u"1 person"_s);
        QCOMPARE(app.find(u"muteButton"_s)->property("tooltip").toString(), u"Mute"_s);
        QCOMPARE(app.find(u"deafenButton"_s)->property("tooltip").toString(), u"Deafen"_s);
        QVERIFY(shown(app, u"leaveButton"_s));
        const std::shared_ptr<VoiceService> service = app.container().read(voiceServiceProvider);
        QVERIFY(service->isConnected());
        QCOMPARE(m_fixture.seated(), QStringList({owner.userId}));
        // The call is handed to the diagnostics collector.
        const std::shared_ptr<NetworkCollector> collector = app.container().read(networkCollectorProvider);
        QVERIFY(collector->isSampling());
        QCOMPARE(collector->channelId(), std::optional<QString>(channel));

        // A second person joins with a voice service of their own, and is heard speaking.
        std::unique_ptr<VoiceClient> bobClient = m_fixture.client(bob, bobMic);
        await(bobClient->service->join(channel, u"Lounge"_s, u"1.0.0"_s), 30000);
        QVERIFY(bobClient->connected());
        QQuickItem *bobCard = waitForItem(app, u"participantCard_"_s + bob.userId, 15000);
        QVERIFY(bobCard);
        QCOMPARE(bobCard->property("displayName").toString().isEmpty(), false);
        QTRY_COMPARE(app.find(u"voiceHeadCount"_s)->property("text").toString(), u"2 people"_s);
        QTRY_VERIFY_WITH_TIMEOUT(bobCard->property("speaking").toBool(), 15000);
        QVERIFY(bobCard->property("description").toString().contains(u"Speaking"_s));
        QQuickItem *ring = bobCard->findChild<QQuickItem *>(u"speakingRing"_s);
        QVERIFY(ring);
        QTRY_VERIFY(ring->opacity() > 0.9);
        QTest::qWait(200);
        const QString shot = app.screenshot(u"voice-panel-two-people"_s);
        qInfo("screenshot: %s", qPrintable(shot));

        // Bob's menu: his volume for this user only, and a mute for everyone
        // that the server carries out and announces.
        click(&app.view(), bobCard);
        QQuickItem *menu = waitForItem(app, u"participantMenu"_s);
        QVERIFY(menu);
        QCOMPARE(app.find(u"menuSliderTitle"_s)->property("text").toString(),
                 bobCard->property("displayName").toString());
        QCOMPARE(app.find(u"menuSliderPercent"_s)->property("text").toString(), u"100%"_s);
        QVERIFY(shown(app, u"menuRemoveFromCall"_s));
        QTest::qWait(300); // the menu's fade-in
        qInfo("screenshot: %s", qPrintable(app.screenshot(u"voice-participant-menu"_s)));
        click(&app.view(), app.find(u"menuMuteForEveryone"_s));
        QTRY_VERIFY_WITH_TIMEOUT(bobCard->property("muted").toBool(), 10000);
        QVERIFY(waitForItem(app, u"messageText"_s));
        QCOMPARE(app.find(u"messageText"_s)->property("text").toString(),
                 bobCard->property("displayName").toString() + u" muted for everyone."_s);

        // Muting goes to the server; its event marks the own card.
        click(&app.view(), app.find(u"muteButton"_s));
        QTRY_COMPARE(app.find(u"muteButton"_s)->property("tooltip").toString(), u"Unmute"_s);
        QVERIFY(service->isMicMuted());
        QQuickItem *ownCard = app.find(u"participantCard_"_s + owner.userId);
        QTRY_VERIFY_WITH_TIMEOUT(ownCard->property("muted").toBool(), 10000);
        QVERIFY(waitForItem(app, u"tapToUnmute"_s));
        QCOMPARE(app.find(u"tapToUnmute"_s)->property("text").toString(), u"Tap to unmute yourself"_s);
        QVERIFY(ownCard->findChild<QQuickItem *>(u"muteBadge"_s)->isVisible());
        qInfo("screenshot: %s", qPrintable(app.screenshot(u"voice-panel-muted"_s)));
        click(&app.view(), ownCard);
        QTRY_COMPARE(app.find(u"muteButton"_s)->property("tooltip").toString(), u"Mute"_s);
        QTRY_VERIFY(!service->isMicMuted());
        QTRY_VERIFY_WITH_TIMEOUT(!ownCard->property("muted").toBool(), 10000);

        // The user removes bob from the call, once they confirm it.
        const QString bobName = bobCard->property("displayName").toString();
        click(&app.view(), bobCard);
        QVERIFY(waitForItem(app, u"participantMenu"_s));
        QTest::qWait(300);
        click(&app.view(), app.find(u"menuRemoveFromCall"_s));
        QVERIFY(waitForItem(app, u"confirmTitle"_s));
        QCOMPARE(app.find(u"confirmTitle"_s)->property("text").toString(),
                 u"Remove %1 from the call?"_s.arg(bobName));
        QCOMPARE(app.find(u"confirmMessage"_s)->property("text").toString(),
                 u"They will be disconnected straight away. Nothing stops them rejoining, and they are not "
                 u"told who "
                 "removed them."_s);
        QCOMPARE(app.find(u"confirmAccept"_s)->property("text").toString(), u"Remove"_s);
        QTest::qWait(300);
        click(&app.view(), app.find(u"confirmAccept"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(u"participantCard_"_s + bob.userId), 10000);
        QTRY_COMPARE(app.find(u"messageText"_s)->property("text").toString(),
                     u"%1 was removed from the call."_s.arg(bobName));
        QCOMPARE(m_fixture.seated(), QStringList({owner.userId}));
        QTRY_VERIFY_WITH_TIMEOUT(!bobClient->connected(), 10000);

        // The user leaves, and "Join voice" is back.
        click(&app.view(), app.find(u"leaveButton"_s));
        QVERIFY(waitForItem(app, u"joinVoiceButton"_s, 20000));
        QTRY_COMPARE(app.find(u"joinVoiceButton"_s)->property("text").toString(), u"Join voice"_s);
        QTRY_COMPARE(m_fixture.seated(), QStringList());
        QTRY_VERIFY(!collector->isSampling());
        const QList<CallSound> &played = app.container().read(callSoundsProvider)->played();
        QVERIFY(played.contains(CallSound::selfJoin));
        QVERIFY(played.contains(CallSound::selfLeave));
    }

    // The media path loses packets for real (the kernel drops what does not
    // fit); the collector measures the loss, the server judges the call poor,
    // and leaving shows its verdict.
    void aPoorCallEndsWithItsVerdict()
    {
        if (const QString why = MediaPathThrottle::unavailableReason(); !why.isEmpty())
            QFAIL(qPrintable(why + u" (run inside scripts/with-test-env)"_s));
        const DevServerFixture::Account owner = m_fixture.account(u"owner"_s);
        const DevServerFixture::Account bob = m_fixture.account(u"bob"_s);
        const std::unique_ptr<MountedApp> mounted = mountVoiceWindow(m_fixture);
        MountedApp &app = *mounted;
        QVERIFY(signInWithMicrophone(app, m_fixture, m_fixture.janus().toneMicrophone(440)));
        const QString channel = m_fixture.channel();
        const QString joined = joinVoiceFromWindow(app, m_fixture);
        QVERIFY2(joined.isEmpty(), qPrintable(joined));
        std::unique_ptr<VoiceClient> bobClient = m_fixture.client(bob, m_fixture.janus().toneMicrophone(660));
        await(bobClient->service->join(channel, u"Lounge"_s, u"1.0.0"_s), 30000);
        QVERIFY(bobClient->connected());
        QVERIFY(bobClient->hears(owner.userId));
        const std::shared_ptr<NetworkCollector> collector = app.container().read(networkCollectorProvider);
        const QString callId = collector->callId().value_or(QString());
        QVERIFY(!callId.isEmpty());

        {
            // Four voice streams of about 50 kbit/s each through 96 kbit/s.
            MediaPathThrottle throttle;
            QVERIFY2(throttle.apply(96, 4), qPrintable(throttle.errorString()));
            QTest::qWait(22000);
            QVERIFY2(app.container().read(voiceServiceProvider)->isConnected(),
                     "the call holds through the loss");
            click(&app.view(), app.find(u"leaveButton"_s));
            QQuickItem *summary = waitForItem(app, u"verdictSummary"_s, 30000);
            const QJsonObject stored =
                m_fixture.server()
                    .call("GET", u"/diagnostics/calls/%1"_s.arg(callId), {}, owner.accessToken)
                    .json();
            for (const QJsonValueConstRef sample : stored.value(u"samples"_s).toArray())
                qInfo("sample: %s",
                      QJsonDocument(sample.toObject()).toJson(QJsonDocument::Compact).constData());
            QVERIFY2(summary, "the verdict is shown");
            QCOMPARE(app.find(u"verdictTitle"_s)->property("text").toString(), u"Call quality"_s);
            // Each window lost far more than 5 %: all of them struggled.
            const qsizetype windows = stored.value(u"samples"_s).toArray().size();
            QVERIFY(windows >= 2);
            QCOMPARE(summary->property("text").toString(),
                     u"The connection struggled during %1 of %1 measurements."_s.arg(windows));
            QStringList lines;
            for (QQuickItem *line : app.findAll(u"verdictLine"_s))
                lines << line->property("text").toString();
            QVERIFY2(lines.contains(u"• packet loss"_s), qPrintable(lines.join(u", "_s)));
        }
        QTest::qWait(300);
        qInfo("screenshot: %s", qPrintable(app.screenshot(u"voice-call-quality"_s)));
        click(&app.view(), app.find(u"verdictClose"_s));
        QTRY_VERIFY(!app.find(u"verdictSummary"_s) || !app.find(u"verdictSummary"_s)->isVisible());
        QVERIFY(waitForItem(app, u"joinVoiceButton"_s, 20000));
        await(bobClient->service->leave(), 30000);
    }
};

VELMORA_TEST(TestVoiceUi)
#include "test_voice_ui.moc"
