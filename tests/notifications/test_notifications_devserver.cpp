// Unread counts, mutes and desktop notifications of a running application
// state against the dev server: the server's copy of permanent mutes, and two
// signed-in users where one writes and the other's application counts and
// notifies through the test session's notification daemon.

#include "await_task.h"
#include "dev_server_fixture.h"
#include "fake_credential_store.h"
#include "features/unread/unread_badges.h"
#include "notification_daemon_process.h"
#include "providers/config_providers.h"
#include "providers/list_providers.h"
#include "providers/notification_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"
#include "providers/theme_providers.h"
#include "providers/unread_providers.h"
#include "signed_in.h"
#include "test_registry.h"
#include "unread_test_support.h"

#include <QJsonArray>
#include <QUuid>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::await;
using velmora::test::DevServerFixture;
using velmora::test::FakeCredentialStore;
using velmora::test::NotificationDaemonProcess;

namespace {

constexpr int kWaitMs = 15000;

// One application state signed in as one user; realtime events go to the
// fan-out as the shell passes them.
struct AppSession {
    Container container;
    Subscription events;
    int eventCount = 0;

    explicit AppSession(const QUrl &origin)
        : container({configProvider.overrideWithValue(AppConfig(origin.toString(), true)),
                     credentialStoreProvider.overrideWithValue(
                         std::shared_ptr<CredentialStore>(std::make_shared<FakeCredentialStore>())),
                     preferenceStoreProvider.overrideWithValue(
                         std::shared_ptr<PreferenceStore>(std::make_shared<test::FlakyPreferenceStore>()))})
    {
        events = container.listen(realtimeEventsProvider, [this](const AsyncValue<RealtimeEvent> &e) {
            if (const RealtimeEvent *event = e.valueOrNull()) {
                ++eventCount;
                refreshLists(container, appRefreshedLists(), *event);
                container.read(notificationFanOutProvider)->handle(*event);
            }
        });
    }
    ~AppSession() { container.dispose(); }

    ApiClient &api() { return *container.read(apiClientProvider); }
    UnreadNotifier &unread() { return container.notifier(unreadProvider); }

    bool signIn(const QString &username, const QString &password)
    {
        return velmora::test::signInAndConnect(container, username, password, kWaitMs);
    }
};

QStringList preferences(DevServerFixture &server, const QString &token)
{
    QStringList out;
    const QJsonArray list =
        server.call("GET", "/me/notifications", {}, token).json().value("preferences").toArray();
    for (const QJsonValueConstRef p : list)
        out << p.toObject().value("target_id").toString() + "=" + p.toObject().value("level").toString();
    return out;
}

} // namespace

class TestNotificationsDevServer : public QObject {
    Q_OBJECT

    DevServerFixture m_server;

private slots:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }

    // What the server keeps of mutes: permanent ones as preferences, timed ones never.
    void mutesReachTheServer()
    {
        const DevServerFixture::Account carol = m_server.registerUser(QStringLiteral("carol"));
        AppSession app(m_server.origin());
        QVERIFY(app.signIn(carol.username, carol.password));
        const QString general = m_server.generalChannelId();
        const QString community = m_server.communityId();

        app.unread().mute(general, MuteLevel::all, 1h);
        app.unread().mute(community, MuteLevel::exceptMentions, std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(preferences(m_server, carol.accessToken),
                                  QStringList{community + "=mentions"}, kWaitMs);

        app.unread().mute(general, MuteLevel::all, std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(preferences(m_server, carol.accessToken).contains(general + "=none"), true,
                                  kWaitMs);
        app.unread().mute(general, MuteLevel::exceptMentions, std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(preferences(m_server, carol.accessToken).contains(general + "=mentions"),
                                  true, kWaitMs);

        // Unmuting clears, a timed mute included; quick changes arrive in order.
        app.unread().unmute(general);
        app.unread().mute(general, MuteLevel::all, std::nullopt);
        app.unread().unmute(general);
        app.unread().unmute(community);
        QTRY_COMPARE_WITH_TIMEOUT(preferences(m_server, carol.accessToken), QStringList(), kWaitMs);
        QTest::qWait(300);
        QCOMPARE(preferences(m_server, carol.accessToken), QStringList());
    }

    // Another user writes: counts, totals and the divider follow; the desktop
    // gets one notification for a mention and one for a direct message, none
    // for a muted channel.
    void anotherUserWrites()
    {
        auto daemon = NotificationDaemonProcess::shared();
        if (!daemon->running())
            QSKIP(qPrintable(daemon->errorString()));
        const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        const DevServerFixture::Account bobAccount = m_server.registerUser(QStringLiteral("bob"));
        const QString community = m_server.communityId();
        const QString general = m_server.generalChannelId();

        AppSession owner(m_server.origin());
        QVERIFY(owner.signIn(m_server.ownerUsername(), m_server.ownerPassword()));
        const Channel news = await(owner.api().createChannel(community, ChannelKind::text, "news-" + token));
        const Channel quiet =
            await(owner.api().createChannel(community, ChannelKind::text, "quiet-" + token));

        AppSession bob(m_server.origin());
        UnreadBadges badges;
        badges.attach(bob.container);
        QVERIFY(bob.signIn(bobAccount.username, bobAccount.password));
        await(bob.container.read(notificationServiceProvider)->initialise());
        QVERIFY(bob.container.read(notificationServiceProvider)->initialised());
        QCOMPARE(bob.unread().sessionUserId(), std::optional<QString>(bobAccount.userId));
        // The shell's part: subscribe, select the first channel, open it, mute one.
        bob.container.read(realtimeClientProvider)->subscribe(community);
        bob.container.set(selectedCommunityProvider, std::optional<QString>(community));
        bob.container.set(selectedChannelProvider, std::optional<QString>(general));
        bob.unread().openChannel(general);
        bob.unread().mute(quiet.id(), MuteLevel::all, std::nullopt);
        // Bob's subscription is live once he hears the owner's messages; the
        // subscribe frame and the owner's post race, so warm up until he does.
        const int before = bob.eventCount;
        QVERIFY(QTest::qWaitFor(
            [&] {
                await(owner.api().sendMessage(general, "warm-up " + token, {}));
                return QTest::qWaitFor([&] { return bob.eventCount > before; }, 1000);
            },
            kWaitMs));
        QCOMPARE(badges.countFor(general), 0); // the open channel never counts

        await(owner.api().sendMessage(news.id(), "news for everyone " + token, {}));
        QTRY_COMPARE_WITH_TIMEOUT(badges.countFor(news.id()), 1, kWaitMs);
        QVERIFY(badges.showsBadge(news.id()));
        QCOMPARE(badges.countForCommunity(community), 1);

        await(owner.api().sendMessage(quiet.id(), "@" + bobAccount.username + " muted " + token, {}));
        await(owner.api().sendMessage(news.id(), "@" + bobAccount.username + " mention " + token, {}));
        const Channel dm = await(owner.api().openDirectMessage(bobAccount.userId));
        await(owner.api().sendMessage(dm.id(), "direct " + token, {}));
        QTRY_COMPARE_WITH_TIMEOUT(badges.countFor(dm.id()), 1, kWaitMs);
        QCOMPARE(badges.countForChannels({dm.id()}), 1);
        // Muted channels count but show no badge and stay out of the total.
        QCOMPARE(badges.countFor(quiet.id()), 1);
        QVERIFY(!badges.showsBadge(quiet.id()));
        QVERIFY(badges.isMuted(quiet.id()));
        QCOMPARE(badges.countForCommunity(community), 2);

        const auto ours = [&token](const QJsonObject &c) {
            return c.value("body").toString().contains(token);
        };
        QTRY_COMPARE_WITH_TIMEOUT(daemon->callsWhere(ours).size(), 2, kWaitMs);
        QTest::qWait(500); // and no more
        QList<QJsonObject> calls = daemon->callsWhere(ours);
        QCOMPARE(calls.size(), 2);
        // Each is decided on its own (the channel's name may still be on its
        // way), so they may come in either order.
        if (calls[0].value("body").toString().startsWith("direct "))
            std::swap(calls[0], calls[1]);
        const QString ownerName = owner.container.read(currentUserProvider).value()->value().displayName();
        QCOMPARE(calls[0].value("summary").toString(), ownerName + " in #news-" + token);
        QCOMPARE(calls[0].value("body").toString(), "@" + bobAccount.username + " mention " + token);
        QCOMPARE(calls[1].value("summary").toString(), ownerName);
        QCOMPARE(calls[1].value("body").toString(), "direct " + token);
        for (const QJsonObject &c : calls) {
            QCOMPARE(c.value("app_name").toString(), QStringLiteral("Velmora"));
            QCOMPARE(c.value("replaces_id").toInt(), 0);
            QVERIFY(!c.value("hints").toObject().value("desktop-entry").toString().isEmpty());
        }

        // Opening the channel: the count becomes the divider.
        bob.container.set(selectedChannelProvider, std::optional<QString>(news.id()));
        bob.unread().openChannel(news.id());
        QCOMPARE(badges.dividerCountFor(news.id()), 2);
        QCOMPARE(badges.countFor(news.id()), 0);
        QCOMPARE(badges.countForCommunity(community), 0);
    }
};

VELMORA_TEST(TestNotificationsDevServer)

#include "test_notifications_devserver.moc"
