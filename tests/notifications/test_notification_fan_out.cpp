// What a realtime event raises: unread counts and the desktop notification of
// a message, an invitation or a ring (the service over an in-memory platform).

#include "await_task.h"
#include "data/notifications/notification_fan_out.h"
#include "data/notifications/notification_service.h"
#include "data/platform/memory_desktop_notifier.h"
#include "data/platform/memory_preference_store.h"
#include "data/unread/unread_notifier.h"
#include "test_registry.h"

#include <QCoro/QCoroTimer>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::await;

namespace {

// The only community the World's channel list answers for; any other id gets an empty list.
const QString kCommunity = QStringLiteral("co");

// Builds a text channel from JSON with the given id, name and community.
Channel channel(const QString &id, const QString &name, const QString &community)
{
    return Channel::fromJson(QJsonObject{{"id", id}, {"community_id", community}, {"name", name}, {"kind", "text"}});
}

// A created-message event whose community may be absent. Only u-ann gets the display name Ann;
// every other author is Someone.
RealtimeEvent messageEvent(const QString &channelId, std::optional<QString> community, const QString &author,
                           const QString &body, const QString &id)
{
    return RealtimeEvent(RealtimeEventType::messageCreated, 1, std::move(community),
                         QJsonObject{{"id", id},
                                     {"channel_id", channelId},
                                     {"author_id", author},
                                     {"author_display_name", author == "u-ann" ? "Ann" : "Someone"},
                                     {"body", body},
                                     {"created_at", "2026-03-14T15:00:00Z"}});
}

// Wires a fan-out to an unread notifier for u-me and a service over an in-memory platform. The
// sources are lambdas that read the World's fields on each call, so a test may set selected,
// channelsFail or channels after construction. fanOut is declared last, so it is destroyed first,
// before the unread notifier and service its sources point at.
struct World {
    // Unread state for u-me over an in-memory preference store; the mute callback does nothing.
    std::unique_ptr<UnreadNotifier> unread = std::make_unique<UnreadNotifier>(
        QStringLiteral("u-me"),
        std::make_shared<UnreadStore>(std::make_shared<MemoryPreferenceStore>(), Logger()),
        [](const QString &, MuteLevel) {});
    // Taken before the notifier is moved into the service, so the test can still read what was
    // shown.
    MemoryDesktopNotifier *platform = nullptr;
    std::unique_ptr<NotificationService> service;
    std::optional<QString> selected;
    bool channelsFail = false;
    QList<Channel> channels{channel("general", "general", kCommunity), channel("news", "news", kCommunity)};
    std::unique_ptr<NotificationFanOut> fanOut;

    World()
    {
        auto notifier = std::make_unique<MemoryDesktopNotifier>();
        platform = notifier.get();
        service = std::make_unique<NotificationService>(Logger(), std::move(notifier));
        // Awaited here, so the service is initialised before any event is handled.
        await(service->initialise());
        NotificationFanOut::Sources sources;
        sources.unread = [this] { return unread.get(); };
        sources.notifications = [this] { return service.get(); };
        sources.sessionUser = [] {
            return std::optional<User>(
                User::fromJson(QJsonObject{{"id", "u-me"}, {"username", "alice"}, {"display_name", "Alice"}}));
        };
        sources.selectedChannelId = [this] { return selected; };
        // The community id is moved into the coroutine, which keeps it as a parameter while it is
        // suspended.
        sources.channelsOf = [this](QString communityId) { return listChannels(this, std::move(communityId)); };
        fanOut = std::make_unique<NotificationFanOut>(std::move(sources));
    }

    // Answers like a request still loading.
    static QCoro::Task<QList<Channel>> listChannels(World *self, QString communityId)
    {
        // The sleep makes the list arrive only after handle has returned, so the fan-out has to
        // wait across the event loop.
        co_await QCoro::sleepFor(5ms);
        // Stands for a failed request; rows with channelsFail expect the fan-out to go on without
        // the list.
        if (self->channelsFail)
            throw std::runtime_error("503");
        co_return communityId == kCommunity ? self->channels : QList<Channel>();
    }

    // Each shown notification as "title | body", the form the rows compare against.
    QStringList shown() const
    {
        QStringList out;
        for (const auto &s : platform->shown)
            out << s.title + " | " + s.body;
        return out;
    }
};

} // namespace

// QTest columns and QFETCH need MuteLevel registered as a metatype.
Q_DECLARE_METATYPE(velmora::MuteLevel)

class TestNotificationFanOut : public QObject {
    Q_OBJECT

private slots:
    // A message event -> what the platform was asked to show ("title | body"), if anything.
    void messages_data()
    {
        QTest::addColumn<QString>("channelId");
        // An empty community becomes std::nullopt, which makes the message direct.
        QTest::addColumn<QString>("community"); // empty: the event carries none
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("mutedId"); // muted at `level` when not empty
        QTest::addColumn<MuteLevel>("level");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("channelsFail");
        QTest::addColumn<QStringList>("shown");

        const auto none = MuteLevel::none;
        // A mention of alice in a listed channel: the title is the author and "#" plus the channel
        // name.
        QTest::newRow("mention in a channel") << "general" << kCommunity << "u-ann" << "hey @alice" << "" << none << ""
                                              << false << QStringList{"Ann in #general | hey @alice"};
        QTest::newRow("no mention in a channel") << "general" << kCommunity << "u-ann" << "hey all" << "" << none
                                                 << "" << false << QStringList();
        // A direct message's title is the author's name alone.
        QTest::newRow("direct message, no community") << "dm1" << "" << "u-ann" << "psst" << "" << none << ""
                                                      << false << QStringList{"Ann | psst"};
        // An empty body is shown as "Sent an attachment".
        QTest::newRow("direct message with attachments only")
            << "dm1" << "" << "u-ann" << "" << "" << none << "" << false << QStringList{"Ann | Sent an attachment"};
        // A channel id missing from the community's list is named "a channel".
        QTest::newRow("mention in a channel the community list lacks")
            << "elsewhere" << kCommunity << "u-ann" << "@alice" << "" << none << "" << false
            << QStringList{"Ann in #a channel | @alice"};
        // With the list failed, a message with a community is still a channel message, so without
        // a mention nothing is shown.
        QTest::newRow("channel list failed: still a channel, not direct")
            << "general" << kCommunity << "u-ann" << "no mention" << "" << none << "" << true << QStringList();
        QTest::newRow("channel list failed, mention") << "general" << kCommunity << "u-ann" << "@alice" << "" << none
                                                      << "" << true << QStringList{"Ann in #a channel | @alice"};
        QTest::newRow("muted channel, mention") << "general" << kCommunity << "u-ann" << "@alice" << "general"
                                                << MuteLevel::all << "" << false << QStringList();
        // A mute on the community reaches its channels, and the except-mentions level lets this
        // mention through.
        QTest::newRow("community muted except mentions, mention")
            << "general" << kCommunity << "u-ann" << "@alice" << kCommunity << MuteLevel::exceptMentions << ""
            << false << QStringList{"Ann in #general | @alice"};
        // A direct message without a mention is silenced by except-mentions.
        QTest::newRow("muted direct conversation") << "dm1" << "" << "u-ann" << "psst" << "dm1"
                                                   << MuteLevel::exceptMentions << "" << false << QStringList();
        QTest::newRow("conversation on screen") << "dm1" << "" << "u-ann" << "psst" << "" << none << "dm1" << false
                                                << QStringList();
        // One's own message shows nothing, even with a mention of oneself.
        QTest::newRow("own message") << "dm1" << "" << "u-me" << "@alice" << "" << none << "" << false
                                     << QStringList();
    }
    void messages()
    {
        QFETCH(QString, channelId);
        QFETCH(QString, community);
        QFETCH(QString, author);
        QFETCH(QString, body);
        QFETCH(QString, mutedId);
        QFETCH(MuteLevel, level);
        QFETCH(QString, selected);
        QFETCH(bool, channelsFail);
        QFETCH(QStringList, shown);
        // A fresh World per row, so mutes and selections do not carry over.
        World w;
        if (!mutedId.isEmpty())
            w.unread->mute(mutedId, level, std::nullopt);
        // On screen means both the fan-out's selected source and the channel opened in the unread
        // notifier.
        if (!selected.isEmpty()) {
            w.selected = selected;
            w.unread->openChannel(selected);
        }
        w.channelsFail = channelsFail;
        const RealtimeEvent event = messageEvent(channelId, community.isEmpty() ? std::nullopt
                                                                                 : std::optional<QString>(community),
                                                 author, body, QStringLiteral("m-1"));
        w.fanOut->handle(event);
        // QTRY_COMPARE waits for the delayed channel list, and the 30 ms wait after it catches a
        // late second notification.
        QTRY_COMPARE(w.shown(), shown);
        QTest::qWait(30); // nothing more arrives
        QCOMPARE(w.shown(), shown);
        // The notification's id is derived from the message id "m-1".
        if (!shown.isEmpty())
            QCOMPARE(w.platform->shown.first().id, NotificationService::idForKey(QStringLiteral("m-1")));
        // The unread count moved first, for others' messages in conversations not open.
        const bool counts = author != "u-me" && selected != channelId;
        QCOMPARE(w.unread->state().countFor(channelId), counts ? 1 : 0);
    }

    // The invitation names community c2, which the channel list does not know, and the event
    // carries no community.
    void invitationsAndRings()
    {
        World w;
        const QJsonObject invitation{{"id", "inv1"},
                                     {"community_id", "c2"},
                                     {"community_name", "Team"},
                                     {"from_user_id", "u-bob"},
                                     {"from_display_name", "Bob"},
                                     {"created_at", "2026-03-14T15:00:00Z"}};
        w.fanOut->handle(RealtimeEvent(RealtimeEventType::communityInvited, 0, std::nullopt, invitation));
        // The same invitation twice still gives a single notification, as the expected list below
        // shows.
        w.fanOut->handle(RealtimeEvent(RealtimeEventType::communityInvited, 0, std::nullopt, invitation));
        const QJsonObject ring{{"channel_id", "v1"}, {"channel_name", "voice"}, {"from_display_name", "Bob"}};
        w.fanOut->handle(RealtimeEvent(RealtimeEventType::voiceRing, 0, kCommunity, ring));
        // A second ring for the same channel soon after raises no second notification.
        w.fanOut->handle(RealtimeEvent(RealtimeEventType::voiceRing, 0, kCommunity, ring));
        QTRY_COMPARE(w.shown(), (QStringList{"Bob invited you | to Team.", "Bob is in #voice | They asked you to join."}));
        // Keys are "invite-" plus the invitation id and "ring-" plus the channel id, so rings are
        // told apart per channel.
        QCOMPARE(w.platform->shown.at(0).id, NotificationService::idForKey(QStringLiteral("invite-inv1")));
        QCOMPARE(w.platform->shown.at(1).id, NotificationService::idForKey(QStringLiteral("ring-v1")));
    }

    // A fan-out dropped while it waits for a channel list stops quietly.
    void droppedWhileWaiting()
    {
        World w;
        // The mention waits on the 5 ms channel list when the fan-out is destroyed; the 50 ms wait
        // outlasts that sleep, so a resumed handler would have shown something by then.
        w.fanOut->handle(messageEvent("general", kCommunity, "u-ann", "@alice", "m-2"));
        w.fanOut.reset();
        QTest::qWait(50);
        QVERIFY(w.platform->shown.isEmpty());
    }
};

VELMORA_TEST(TestNotificationFanOut)

#include "test_notification_fan_out.moc"
