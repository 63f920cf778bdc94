// The signed-in window in a real window against the dev server and Janus:
// the rail, the channel sidebar with the voice channel's occupants, the
// member list, a new community, the direct-message list, the three layouts,
// and a voice ring's prompt.

#include "await_task.h"
#include "dev_server_fixture.h"
#include "fake_credential_store.h"
#include "notification_daemon_process.h"
#include "providers/list_providers.h"
#include "providers/notification_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"
#include "providers/theme_providers.h"
#include "providers/unread_providers.h"
#include "test_registry.h"
#include "ui_support.h"

#include <QJsonObject>
#include <QQuickItem>
#include <QTest>
#include <QUuid>

using namespace velmora;
using namespace velmora::test;

namespace {

DevServerFixture::Options withJanus()
{
    DevServerFixture::Options options;
    options.extraArgs = {QStringLiteral("--janus"), qEnvironmentVariable("VELMORA_JANUS_URL"),
                         QStringLiteral("--janus-admin"), qEnvironmentVariable("VELMORA_JANUS_ADMIN_URL")};
    return options;
}

struct SignedInApp {
    std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
    std::unique_ptr<MountedApp> app;

    SignedInApp(const QUrl &origin, const QString &username, const QString &password)
    {
        app = std::make_unique<MountedApp>(
            AppConfig(origin.toString(), true),
            std::vector<Override>{
                credentialStoreProvider.overrideWithValue(
                    std::static_pointer_cast<CredentialStore>(credentials)),
                systemAppearanceProvider.overrideWithValue(
                    std::shared_ptr<SystemAppearance>(std::make_shared<FixedAppearance>(false)))});
        auto &session = app->container().notifier(currentUserProvider);
        (void)QTest::qWaitFor([&] { return !session.state().isLoading(); }, 15000);
        await(session.signIn(username, password));
    }
    // The visible one when a layout change leaves a hidden twin (a closed drawer's rail) in the tree.
    QQuickItem *item(const QString &name) const
    {
        const QList<QQuickItem *> all = app->findAll(name);
        for (QQuickItem *i : all)
            if (i->isVisible())
                return i;
        return all.isEmpty() ? app->find(name) : all.first();
    }
    bool shown(const QString &name) const
    {
        QQuickItem *i = item(name);
        return i && i->isVisible();
    }
    // Some popup (drawer, dialog, menu) is on screen or on its way.
    bool popupShown() const
    {
        for (QQuickItem *child : app->view().contentItem()->childItems())
            if (QString::fromLatin1(child->metaObject()->className()) == QStringLiteral("QQuickOverlay"))
                for (QQuickItem *popup : child->childItems())
                    if (popup->isVisible())
                        return true;
        return false;
    }
    void rightClick(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        QTest::mouseClick(&app->view(), Qt::RightButton, Qt::NoModifier, settledCentre(target));
    }
    // The menu entry with these words, once the menu shows.
    QQuickItem *menuEntry(const QString &text) const
    {
        QQuickItem *found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (int i = 0; i < 8 && !found; ++i)
                    if (QQuickItem *e = item(QStringLiteral("menuEntry%1").arg(i));
                        e && e->isVisible() && e->property("text").toString() == text)
                        found = e;
                return found != nullptr;
            },
            5000);
        return found;
    }
    // Replaces the text of the open text dialog's field as typed.
    void typeInDialog(const QString &text)
    {
        QQuickItem *field = item(QStringLiteral("textInputField"));
        QVERIFY(field);
        if (!field->hasActiveFocus())
            click(&app->view(), field);
        QTRY_VERIFY(field->hasActiveFocus());
        QMetaObject::invokeMethod(field, "selectAll");
        QTest::keyClick(&app->view(), Qt::Key_Backspace);
        typeText(&app->view(), text);
    }
    QList<Channel> channels(const QString &communityId) const
    {
        const QList<Channel> *list = app->container().read(channelsProvider(communityId)).valueOrNull();
        return list ? *list : QList<Channel>();
    }
    std::optional<Channel> channelNamed(const QString &communityId, const QString &name) const
    {
        for (const Channel &c : channels(communityId))
            if (c.name() == name)
                return c;
        return std::nullopt;
    }
    void resize(int width)
    {
        app->view().resize(width, 760);
        QTest::qWait(300);
    }
};

} // namespace

class TestShellUi : public QObject {
    Q_OBJECT

    DevServerFixture m_server{withJanus()};

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VELMORA_JANUS_URL"))
            QFAIL("needs Janus: run inside scripts/with-test-env (scripts/test does)");
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    }

    void theSignedInWindow()
    {
        const DevServerFixture::Account bob = m_server.registerUser(QStringLiteral("bob"));
        // Bob sits in the voice channel.
        const auto joined =
            m_server.call("POST", QStringLiteral("/channels/%1/voice/token").arg(m_server.voiceChannelId()),
                          {}, bob.accessToken);
        QVERIFY2(joined.status == 200, joined.body.constData());

        SignedInApp s(m_server.origin(), m_server.ownerUsername(), m_server.ownerPassword());
        QVERIFY(waitForItem(*s.app, QStringLiteral("appShell"), 20000));
        const QString community = m_server.communityId();
        QVERIFY(waitForItem(*s.app, QStringLiteral("communityAvatar_") + community, 10000));
        QVERIFY(waitForItem(*s.app, QStringLiteral("channelTile_") + m_server.generalChannelId(), 10000));
        QVERIFY(waitForItem(*s.app, QStringLiteral("channelTile_") + m_server.voiceChannelId()));
        QVERIFY(waitForItem(*s.app, QStringLiteral("voiceOccupant_") + bob.userId, 10000));
        // #general is open; the member list shows bob, online because he is in voice.
        QTRY_COMPARE(s.app->container().read(selectedChannelProvider),
                     std::optional<QString>(m_server.generalChannelId()));
        QVERIFY(waitForItem(*s.app, QStringLiteral("memberTile_") + bob.userId, 10000));
        QCOMPARE(s.item(QStringLiteral("memberTile_") + bob.userId)->opacity(), 1.0);
        QTRY_COMPARE(s.app->container().read(realtimeClientProvider)->state(),
                     RealtimeConnectionState::connected);
        QTRY_VERIFY(!s.shown(QStringLiteral("connectionBanner")));
        // Bob's row under the voice channel opens his participant menu, which
        // acts in that channel although #general is the one open.
        click(&s.app->view(), s.item(QStringLiteral("voiceOccupant_") + bob.userId));
        QVERIFY(waitForItem(*s.app, QStringLiteral("participantMenu")));
        QCOMPARE(s.item(QStringLiteral("menuSliderTitle"))->property("text").toString(),
                 QStringLiteral("bob"));
        QTest::qWait(300);
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("shell-occupant-menu"))));
        click(&s.app->view(), s.item(QStringLiteral("menuMuteForEveryone")));
        QVERIFY(waitForItem(*s.app, QStringLiteral("messageText"), 10000));
        QCOMPARE(s.item(QStringLiteral("messageText"))->property("text").toString(),
                 QStringLiteral("bob muted for everyone."));
        QTRY_VERIFY(!s.popupShown());
        click(&s.app->view(), s.item(QStringLiteral("messageDismiss")));
        QTRY_VERIFY(!s.shown(QStringLiteral("messageText")));
        QQuickItem *pane = s.item(QStringLiteral("contentPane"));
        QVERIFY(pane);
        QQuickItem *page = pane->property("item").value<QQuickItem *>();
        QVERIFY(page);
        QTest::qWait(200);
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("shell-wide"))));

        // The three layouts; the content pane's page is the same object throughout.
        s.resize(900);
        QVERIFY(s.shown(QStringLiteral("membersButton")));
        QVERIFY(!s.shown(QStringLiteral("memberSidebar")));
        QCOMPARE(pane->property("item").value<QQuickItem *>(), page);
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("shell-medium"))));
        s.resize(640);
        QVERIFY(waitForItem(*s.app, QStringLiteral("compactTitle")));
        QCOMPARE(s.item(QStringLiteral("compactTitle"))->property("text").toString(),
                 QStringLiteral("#general"));
        QVERIFY(!s.shown(QStringLiteral("communityRail")));
        QCOMPARE(pane->property("item").value<QQuickItem *>(), page);
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("shell-compact"))));
        click(&s.app->view(), s.item(QStringLiteral("drawerButton")));
        QTest::qWait(500);
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("shell-compact-drawer"))));
        QTest::keyClick(&s.app->view(), Qt::Key_Escape);
        s.resize(1280);
        QVERIFY(waitForItem(*s.app, QStringLiteral("memberSidebar")));
        QCOMPARE(pane->property("item").value<QQuickItem *>(), page);

        // A new community from the rail is created and selected.
        // Popups take a little while to go and to come (longer while the
        // window draws more): the drawer must be gone before the click, and
        // the dialog's field must have the keyboard before typing.
        QTRY_VERIFY(!s.popupShown());
        click(&s.app->view(), s.item(QStringLiteral("newCommunityButton")));
        QQuickItem *field = waitForItem(*s.app, QStringLiteral("textInputField"), 10000);
        QVERIFY(field);
        QTRY_VERIFY(field->hasActiveFocus());
        typeText(&s.app->view(), QStringLiteral("Book club"));
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("Book club"));
        QTest::keyClick(&s.app->view(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(
            s.app->container().read(selectedCommunityProvider) != std::optional<QString>(community), 10000);
        const QString created = *s.app->container().read(selectedCommunityProvider);
        QVERIFY(waitForItem(*s.app, QStringLiteral("communityAvatar_") + created, 10000));
        // It comes with #general (opened) and a voice channel.
        QTRY_VERIFY_WITH_TIMEOUT(s.app->container().read(selectedChannelProvider).has_value(), 10000);
        const auto channels = s.app->container().read(channelsProvider(created));
        QVERIFY(channels.valueOrNull());
        QVERIFY(std::any_of(channels.valueOrNull()->begin(), channels.valueOrNull()->end(),
                            [](const Channel &c) { return c.kind() == ChannelKind::voice; }));

        // Back to the first community, then the direct-message list.
        click(&s.app->view(), s.item(QStringLiteral("communityAvatar_") + community));
        QTRY_COMPARE(s.app->container().read(selectedCommunityProvider), std::optional<QString>(community));
        click(&s.app->view(), s.item(QStringLiteral("directMessagesButton")));
        QVERIFY(waitForItem(*s.app, QStringLiteral("directMessageList")));
        QVERIFY(s.shown(QStringLiteral("directMessagesHint")));
        QTest::qWait(200);
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("shell-direct-messages"))));

        // Bob rings twice: one prompt, which "Go there" answers.
        const QString ringPath = QStringLiteral("/channels/%1/voice/ring").arg(m_server.voiceChannelId());
        const QString ownerId = *s.app->container().read(currentUserIdProvider);
        QCOMPARE(m_server.call("POST", ringPath, {{"user_id", ownerId}}, bob.accessToken).status, 204);
        QVERIFY(waitForItem(*s.app, QStringLiteral("confirmAccept"), 10000));
        QCOMPARE(s.item(QStringLiteral("confirmTitle"))->property("text").toString(),
                 QStringLiteral("bob asked you to join"));
        QCOMPARE(m_server.call("POST", ringPath, {{"user_id", ownerId}}, bob.accessToken).status, 204);
        QTest::qWait(500);
        int prompts = 0;
        for (QQuickItem *i : s.app->findAll(QStringLiteral("confirmTitle")))
            if (i->isVisible())
                ++prompts;
        QCOMPARE(prompts, 1);
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("shell-ring-prompt"))));
        click(&s.app->view(), s.item(QStringLiteral("confirmAccept")));
        QTRY_COMPARE(s.app->container().read(selectedChannelProvider),
                     std::optional<QString>(m_server.voiceChannelId()));
        QVERIFY(!s.app->container().read(directMessagesOpenProvider));

        m_server.call("POST", QStringLiteral("/channels/%1/voice/leave").arg(m_server.voiceChannelId()), {},
                      bob.accessToken);
    }

    // Another member's messages count on the tiles of conversations that are
    // not open, on the community's avatar while another place is shown, and
    // opening the channel clears its count.
    void unreadCountsReachTheTiles()
    {
        const DevServerFixture::Account owner = m_server.signInOwner();
        const DevServerFixture::Account carol = m_server.registerUser(QStringLiteral("carol"));
        const auto made =
            m_server.call("POST", QStringLiteral("/communities/%1/channels").arg(m_server.communityId()),
                          {{"name", "random"}, {"kind", "text"}}, owner.accessToken);
        QVERIFY2(made.status == 201 || made.status == 200, made.body.constData());
        const QString random = made.json().value(QStringLiteral("id")).toString();
        QVERIFY(!random.isEmpty());

        SignedInApp s(m_server.origin(), m_server.ownerUsername(), m_server.ownerPassword());
        QVERIFY(waitForItem(*s.app, QStringLiteral("channelTile_") + random, 20000));
        QTRY_COMPARE(s.app->container().read(selectedChannelProvider),
                     std::optional<QString>(m_server.generalChannelId()));
        QTRY_COMPARE(s.app->container().read(realtimeClientProvider)->state(),
                     RealtimeConnectionState::connected);
        // The community's subscription is sent once connected; events before it reach nobody.
        QVERIFY(waitForItem(*s.app, QStringLiteral("memberTile_") + carol.userId, 10000));
        QTest::qWait(500);

        for (const char *text : {"one", "two"}) {
            const auto sent = m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(random),
                                            {{"body", QString::fromLatin1(text)}}, carol.accessToken);
            QVERIFY2(sent.status == 201 || sent.status == 200, sent.body.constData());
        }
        // A message in the open channel counts nowhere.
        m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(m_server.generalChannelId()),
                      {{"body", "hello"}}, carol.accessToken);
        QQuickItem *tile = s.item(QStringLiteral("channelTile_") + random);
        QTRY_COMPARE_WITH_TIMEOUT(tile->property("badge").toString(), QStringLiteral("2"), 10000);
        QCOMPARE(s.item(QStringLiteral("channelTile_") + m_server.generalChannelId())
                     ->property("badge")
                     .toString(),
                 QString());
        QTest::qWait(200);
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("shell-unread"))));

        // From the direct-message list, the community's avatar carries the total.
        click(&s.app->view(), s.item(QStringLiteral("directMessagesButton")));
        QVERIFY(waitForItem(*s.app, QStringLiteral("communityBadge_") + m_server.communityId()));
        QCOMPARE(
            s.item(QStringLiteral("communityBadge_") + m_server.communityId())->property("text").toString(),
            QStringLiteral("2"));
        click(&s.app->view(), s.item(QStringLiteral("communityAvatar_") + m_server.communityId()));
        QTRY_VERIFY(!s.app->container().read(directMessagesOpenProvider));

        // "Mark as read" from the channel's menu clears it.
        QQuickItem *randomTile = s.item(QStringLiteral("channelTile_") + random);
        QTRY_COMPARE(randomTile->property("badge").toString(), QStringLiteral("2"));
        const QPoint centre =
            randomTile->mapToScene(QPointF(randomTile->width() / 2, randomTile->height() / 2)).toPoint();
        QTest::mouseClick(&s.app->view(), Qt::RightButton, Qt::NoModifier, centre);
        QVERIFY(waitForItem(*s.app, QStringLiteral("menuEntry1")));
        QCOMPARE(s.item(QStringLiteral("menuEntry0"))->property("text").toString(),
                 QStringLiteral("Mute channel"));
        QCOMPARE(s.item(QStringLiteral("menuEntry1"))->property("text").toString(),
                 QStringLiteral("Mark as read"));
        QTest::qWait(300); // the menu's opening transition, for the picture
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("shell-channel-menu"))));
        click(&s.app->view(), s.item(QStringLiteral("menuEntry1")));
        QTRY_COMPARE(randomTile->property("badge").toString(), QString());

        // The desktop hears of a mention and of a direct message, once each,
        // through the app's own live updates (start-up starts the service).
        auto daemon = NotificationDaemonProcess::shared();
        QVERIFY2(daemon->running(), qPrintable(daemon->errorString()));
        await(s.app->container().read(notificationServiceProvider)->initialise());
        const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        const auto ours = [&token](const QJsonObject &c) {
            return c.value("body").toString().contains(token);
        };
        const QString mention = QStringLiteral("@%1 look at this %2").arg(m_server.ownerUsername(), token);
        m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(random), {{"body", mention}},
                      carol.accessToken);
        const auto dm =
            m_server.call("POST", QStringLiteral("/dms"), {{"user_id", owner.userId}}, carol.accessToken);
        QVERIFY2(dm.status == 200 || dm.status == 201, dm.body.constData());
        m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(dm.json().value("id").toString()),
                      {{"body", "direct " + token}}, carol.accessToken);
        QTRY_COMPARE_WITH_TIMEOUT(daemon->callsWhere(ours).size(), 2, 10000);
        QList<QJsonObject> calls = daemon->callsWhere(ours);
        if (calls[0].value("body").toString().startsWith(QStringLiteral("direct ")))
            std::swap(calls[0], calls[1]);
        QVERIFY2(calls[0].value("summary").toString().endsWith(QStringLiteral(" in #random")),
                 qPrintable(calls[0].value("summary").toString()));
        QCOMPARE(calls[0].value("body").toString(), mention);
        QCOMPARE(calls[1].value("body").toString(), "direct " + token);
        QVERIFY(!calls[1].value("summary").toString().contains(u'#'));

        // Muting it: the dialog, then the crossed-out bell and no badge for later messages.
        QTest::qWait(300);
        QTest::mouseClick(&s.app->view(), Qt::RightButton, Qt::NoModifier, centre);
        QVERIFY(waitForItem(*s.app, QStringLiteral("menuEntry0")));
        click(&s.app->view(), s.item(QStringLiteral("menuEntry0")));
        QVERIFY(waitForItem(*s.app, QStringLiteral("muteConfirm")));
        QCOMPARE(s.item(QStringLiteral("muteTitle"))->property("text").toString(),
                 QStringLiteral("Mute #random"));
        QCOMPARE(s.item(QStringLiteral("muteExplanation"))->property("text").toString(),
                 QStringLiteral("It unmutes itself after 1 hour."));
        click(&s.app->view(), s.item(QStringLiteral("muteLevel1"))); // "Nothing at all": mentions too
        click(&s.app->view(), s.item(QStringLiteral("muteDuration3")));
        QTRY_COMPARE(s.item(QStringLiteral("muteExplanation"))->property("text").toString(),
                     QStringLiteral("It stays muted until you turn it back on."));
        QTest::qWait(200);
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("shell-mute-dialog"))));
        click(&s.app->view(), s.item(QStringLiteral("muteConfirm")));
        QVERIFY(waitForItem(*s.app, QStringLiteral("mutedBell_") + random));
        m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(random), {{"body", "three"}},
                      carol.accessToken);
        // Muted, a mention reaches no one's desktop either.
        m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(random),
                      {{"body", QStringLiteral("@%1 muted %2").arg(m_server.ownerUsername(), token)}},
                      carol.accessToken);
        QTest::qWait(500);
        QCOMPARE(randomTile->property("badge").toString(), QString());
        QCOMPARE(daemon->callsWhere(ours).size(), 2);

        // A restart keeps both mutes (this one until turned back on, another
        // channel's for an hour) and the muted channel's count.
        s.app->container()
            .notifier(unreadProvider)
            .mute(m_server.generalChannelId(), MuteLevel::exceptMentions, std::chrono::hours(1));
        s.app.reset();
        SignedInApp again(m_server.origin(), m_server.ownerUsername(), m_server.ownerPassword());
        QVERIFY(waitForItem(*again.app, QStringLiteral("mutedBell_") + random, 20000));
        QVERIFY(waitForItem(*again.app, QStringLiteral("mutedBell_") + m_server.generalChannelId()));
        const UnreadState &restored = again.app->container().notifier(unreadProvider).state();
        QCOMPARE(restored.countFor(random), 3); // the mention before the mute, "three" and the muted mention
        QCOMPARE(restored.muteFor(random).level(), MuteLevel::all);
        QVERIFY(!restored.muteFor(random).until().has_value());
        QCOMPARE(restored.muteFor(m_server.generalChannelId()).level(), MuteLevel::exceptMentions);
        QVERIFY(restored.muteFor(m_server.generalChannelId()).until().has_value());
        s.app.swap(again.app);
        QTRY_COMPARE(s.app->container().read(selectedChannelProvider),
                     std::optional<QString>(m_server.generalChannelId()));
        QVERIFY(waitForItem(*s.app, QStringLiteral("channelTile_") + random));
        QTest::qWait(300); // the restarted window's first layout
        randomTile = s.item(QStringLiteral("channelTile_") + random);
        QCOMPARE(randomTile->property("badge").toString(), QString());

        // Muted, it still counted the message; opening it clears the count and
        // the chat panel draws the "NEW" line above that message.
        click(&s.app->view(), randomTile);
        QTRY_COMPARE(s.app->container().read(selectedChannelProvider), std::optional<QString>(random));
        QVERIFY(waitForItem(*s.app, QStringLiteral("newMessagesDivider"), 10000));
        QCOMPARE(s.app->container().notifier(unreadProvider).state().countFor(random), 0);
    }

    // Channels and communities managed from their menus, as the owner and as a
    // member who is refused.
    void managementFromTheMenus()
    {
        const DevServerFixture::Account owner = m_server.signInOwner();
        const QString community = m_server.communityId();
        const DevServerFixture::Account dave = m_server.registerUser(QStringLiteral("dave"));
        {
            SignedInApp s(m_server.origin(), m_server.ownerUsername(), m_server.ownerPassword());
            QVERIFY(waitForItem(*s.app, QStringLiteral("channelTile_") + m_server.generalChannelId(), 20000));
            QTRY_COMPARE(s.app->container().read(realtimeClientProvider)->state(),
                         RealtimeConnectionState::connected);

            // A text channel from the section's add button: a name with a space is
            // refused, capitals are sent in lower case.
            click(&s.app->view(), s.item(QStringLiteral("addTextChannel")));
            QVERIFY(waitForItem(*s.app, QStringLiteral("textInputField")));
            QCOMPARE(s.item(QStringLiteral("textInputTitle"))->property("text").toString(),
                     QStringLiteral("New text channel"));
            s.typeInDialog(QStringLiteral("Road map"));
            click(&s.app->view(), s.item(QStringLiteral("textInputConfirm")));
            QTRY_COMPARE(s.item(QStringLiteral("textInputField"))->property("errorText").toString(),
                         QStringLiteral("Only lowercase letters, digits, _ and -"));
            s.typeInDialog(QStringLiteral("Road-Map"));
            QTest::keyClick(&s.app->view(), Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(s.channelNamed(community, QStringLiteral("road-map")).has_value(),
                                     10000);
            const Channel made = *s.channelNamed(community, QStringLiteral("road-map"));
            QVERIFY(waitForItem(*s.app, QStringLiteral("channelTile_") + made.id()));
            const auto topicSet = m_server.call("PATCH", QStringLiteral("/channels/%1").arg(made.id()),
                                                {{"topic", "Where we are going"}}, owner.accessToken);
            QCOMPARE(topicSet.status, 200);
            s.app->container().invalidate(channelsProvider(community));
            QTRY_COMPARE(s.channelNamed(community, QStringLiteral("road-map"))->topic(),
                         QStringLiteral("Where we are going"));

            // Renamed from its menu: the topic stays.
            s.rightClick(QStringLiteral("channelTile_") + made.id());
            QQuickItem *rename = s.menuEntry(QStringLiteral("Rename channel"));
            QVERIFY(rename);
            click(&s.app->view(), rename);
            QVERIFY(waitForItem(*s.app, QStringLiteral("textInputField")));
            QCOMPARE(s.item(QStringLiteral("textInputTitle"))->property("text").toString(),
                     QStringLiteral("Rename channel"));
            QCOMPARE(s.item(QStringLiteral("textInputField"))->property("text").toString(),
                     QStringLiteral("road-map"));
            s.typeInDialog(QStringLiteral("plans"));
            click(&s.app->view(), s.item(QStringLiteral("textInputConfirm")));
            QTRY_VERIFY_WITH_TIMEOUT(s.channelNamed(community, QStringLiteral("plans")).has_value(), 10000);
            QCOMPARE(s.channelNamed(community, QStringLiteral("plans"))->topic(),
                     QStringLiteral("Where we are going"));

            // Deleted from its menu while selected: nothing stays selected.
            click(&s.app->view(), s.item(QStringLiteral("channelTile_") + made.id()));
            QTRY_COMPARE(s.app->container().read(selectedChannelProvider), std::optional<QString>(made.id()));
            QTest::qWait(300);
            s.rightClick(QStringLiteral("channelTile_") + made.id());
            QQuickItem *remove = s.menuEntry(QStringLiteral("Delete channel"));
            QVERIFY(remove);
            click(&s.app->view(), remove);
            QVERIFY(waitForItem(*s.app, QStringLiteral("confirmAccept")));
            QCOMPARE(s.item(QStringLiteral("confirmTitle"))->property("text").toString(),
                     QStringLiteral("Delete #plans?"));
            click(&s.app->view(), s.item(QStringLiteral("confirmAccept")));
            QTRY_VERIFY_WITH_TIMEOUT(!s.channelNamed(community, QStringLiteral("plans")).has_value(), 10000);
            QTRY_VERIFY(s.app->container().read(selectedChannelProvider)
                        != std::optional<QString>(made.id()));

            // The community menu of another community: mute it, unmute it, delete it.
            const auto spare = m_server.call("POST", QStringLiteral("/communities"), {{"name", "Spare room"}},
                                             owner.accessToken);
            QVERIFY2(spare.status == 201 || spare.status == 200, spare.body.constData());
            const QString spareId = spare.json().value(QStringLiteral("id")).toString();
            s.app->container().invalidate(communitiesProvider);
            QVERIFY(waitForItem(*s.app, QStringLiteral("communityAvatar_") + spareId, 10000));
            QTest::qWait(300);
            s.rightClick(QStringLiteral("communityAvatar_") + spareId);
            QQuickItem *mute = s.menuEntry(QStringLiteral("Mute community"));
            QVERIFY(mute);
            for (const char *words :
                 {"New text channel", "New voice channel", "Manage community", "Delete community"})
                QVERIFY2(s.menuEntry(QString::fromLatin1(words)), words);
            QTest::qWait(200);
            qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("shell-community-menu"))));
            click(&s.app->view(), mute);
            QVERIFY(waitForItem(*s.app, QStringLiteral("muteConfirm")));
            QCOMPARE(s.item(QStringLiteral("muteTitle"))->property("text").toString(),
                     QStringLiteral("Mute Spare room"));
            click(&s.app->view(), s.item(QStringLiteral("muteLevel1"))); // "Nothing at all": mentions too
            click(&s.app->view(), s.item(QStringLiteral("muteDuration3")));
            click(&s.app->view(), s.item(QStringLiteral("muteConfirm")));
            QTRY_VERIFY(s.app->container().notifier(unreadProvider).isMuted(spareId));
            QTRY_VERIFY(!s.popupShown());
            s.rightClick(QStringLiteral("communityAvatar_") + spareId);
            QQuickItem *unmute = s.menuEntry(QStringLiteral("Unmute community"));
            QVERIFY(unmute);
            QVERIFY2(unmute->property("subtitle")
                         .toString()
                         .endsWith(QStringLiteral(", until you turn it back on")),
                     qPrintable(unmute->property("subtitle").toString()));
            click(&s.app->view(), unmute);
            QTRY_VERIFY(!s.app->container().notifier(unreadProvider).isMuted(spareId));
            QTRY_VERIFY(!s.popupShown()); // no dialog on the way back

            // Deleting it (not the selected one) keeps the view and its subscription.
            s.rightClick(QStringLiteral("communityAvatar_") + spareId);
            QQuickItem *drop = s.menuEntry(QStringLiteral("Delete community"));
            QVERIFY(drop);
            click(&s.app->view(), drop);
            QVERIFY(waitForItem(*s.app, QStringLiteral("textInputConfirm")));
            QCOMPARE(s.item(QStringLiteral("textInputTitle"))->property("text").toString(),
                     QStringLiteral("Delete this community?"));
            QVERIFY(s.item(QStringLiteral("textInputMessage"))
                        ->property("text")
                        .toString()
                        .endsWith(QStringLiteral("Type Spare room to confirm.")));
            QVERIFY(!s.item(QStringLiteral("textInputConfirm"))->isEnabled());
            s.typeInDialog(QStringLiteral("spare rooms"));
            QTRY_VERIFY(!s.item(QStringLiteral("textInputConfirm"))->isEnabled());
            s.typeInDialog(QStringLiteral(" SPARE room "));
            QTRY_VERIFY(s.item(QStringLiteral("textInputConfirm"))->isEnabled());
            QTest::qWait(200);
            qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("shell-delete-community"))));
            click(&s.app->view(), s.item(QStringLiteral("textInputConfirm")));
            QTRY_VERIFY_WITH_TIMEOUT(!s.shown(QStringLiteral("communityAvatar_") + spareId), 10000);
            QCOMPARE(s.app->container().read(selectedCommunityProvider), std::optional<QString>(community));
            QVERIFY(s.app->container().read(realtimeClientProvider)->subscriptions().contains(community));

            // Deleting the selected one: it is no longer followed, and the
            // window moves on to a community that is still there.
            const auto brief =
                m_server.call("POST", QStringLiteral("/communities"), {{"name", "Brief"}}, owner.accessToken);
            const QString briefId = brief.json().value(QStringLiteral("id")).toString();
            QVERIFY(!briefId.isEmpty());
            s.app->container().invalidate(communitiesProvider);
            QVERIFY(waitForItem(*s.app, QStringLiteral("communityAvatar_") + briefId, 10000));
            click(&s.app->view(), s.item(QStringLiteral("communityAvatar_") + briefId));
            QTRY_VERIFY(s.app->container().read(realtimeClientProvider)->subscriptions().contains(briefId));
            QTest::qWait(300);
            s.rightClick(QStringLiteral("communityAvatar_") + briefId);
            QQuickItem *dropSelected = s.menuEntry(QStringLiteral("Delete community"));
            QVERIFY(dropSelected);
            click(&s.app->view(), dropSelected);
            QVERIFY(waitForItem(*s.app, QStringLiteral("textInputConfirm")));
            s.typeInDialog(QStringLiteral("brief"));
            QTest::keyClick(&s.app->view(), Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(!s.shown(QStringLiteral("communityAvatar_") + briefId), 10000);
            QVERIFY(!s.app->container().read(realtimeClientProvider)->subscriptions().contains(briefId));
            QTRY_VERIFY(s.app->container().read(selectedCommunityProvider).has_value());
            QVERIFY(s.app->container().read(selectedCommunityProvider) != std::optional<QString>(briefId));

            // Without an answer from the server, creating says so in its own words.
            QTRY_VERIFY(!s.popupShown());
            // The sidebar follows the newly selected community; let it settle.
            QTRY_VERIFY(s.shown(QStringLiteral("addVoiceChannel")));
            QTest::qWait(300);
            click(&s.app->view(), s.item(QStringLiteral("addVoiceChannel")));
            QVERIFY(waitForItem(*s.app, QStringLiteral("textInputField")));
            QCOMPARE(s.item(QStringLiteral("textInputTitle"))->property("text").toString(),
                     QStringLiteral("New voice channel"));
            s.typeInDialog(QStringLiteral("stage"));
            m_server.stop();
            click(&s.app->view(), s.item(QStringLiteral("textInputConfirm")));
            QVERIFY(waitForItem(*s.app, QStringLiteral("messageText"), 30000));
            QCOMPARE(s.item(QStringLiteral("messageText"))->property("text").toString(),
                     QStringLiteral("Could not create the channel."));
            QVERIFY(m_server.resume());
        }
        {
            // A member is refused in the server's own terms.
            SignedInApp s(m_server.origin(), dave.username, dave.password);
            QVERIFY(waitForItem(*s.app, QStringLiteral("channelTile_") + m_server.generalChannelId(), 20000));
            QTest::qWait(300);
            s.rightClick(QStringLiteral("channelTile_") + m_server.generalChannelId());
            QQuickItem *rename = s.menuEntry(QStringLiteral("Rename channel"));
            QVERIFY(rename);
            click(&s.app->view(), rename);
            QVERIFY(waitForItem(*s.app, QStringLiteral("textInputField")));
            s.typeInDialog(QStringLiteral("mine"));
            click(&s.app->view(), s.item(QStringLiteral("textInputConfirm")));
            QVERIFY(waitForItem(*s.app, QStringLiteral("messageText"), 10000));
            QCOMPARE(s.item(QStringLiteral("messageText"))->property("text").toString(),
                     QStringLiteral("Only moderators and admins can rename channels."));
            QVERIFY(s.channelNamed(community, QStringLiteral("general")).has_value());
        }
    }

    // Stopping the server shows the banner; starting it again takes it away.
    void theConnectionBannerFollowsTheServer()
    {
        SignedInApp s(m_server.origin(), m_server.ownerUsername(), m_server.ownerPassword());
        QVERIFY(waitForItem(*s.app, QStringLiteral("appShell"), 20000));
        QTRY_COMPARE(s.app->container().read(realtimeClientProvider)->state(),
                     RealtimeConnectionState::connected);
        m_server.stop();
        QVERIFY(waitForItem(*s.app, QStringLiteral("connectionBanner"), 10000));
        const QString text = s.item(QStringLiteral("connectionBannerText"))->property("text").toString();
        QVERIFY2(text == QString::fromUtf8("Reconnecting…")
                     || text.startsWith(QStringLiteral("Disconnected")),
                 qPrintable(text));
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("shell-reconnecting"))));
        QVERIFY(m_server.resume());
        QTRY_VERIFY_WITH_TIMEOUT(!s.shown(QStringLiteral("connectionBanner")), 40000);
    }
};

VELMORA_TEST(TestShellUi)
#include "test_shell_ui.moc"
