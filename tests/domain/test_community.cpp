/*
 * Checks how the community domain types decode their JSON: member roles and disabled state,
 * channel kind, directness and title, invite expiry and use counts, invitation ids, user creation
 * times and voice participants. Most checks are table driven: each _data slot adds rows of JSON
 * written with single quotes, and QTest runs the slot of the same name once per row. In those
 * slots, obj() turns the text into an object and stops the run on malformed JSON. Invite rows
 * build their expiry times from the current clock, so they keep holding whenever the tests run.
 */
#include "decode_helpers.h"
#include "domain/community.h"
#include "domain/json_reader.h"
#include "domain/user.h"
#include "test_registry.h"

#include <QThread>

using namespace velmora;

class TestCommunity : public QObject {
    Q_OBJECT
private slots:
    // Only the exact lowercase wire names decode to their role. A missing, unknown or differently
    // cased role falls back to member, which ranks lowest at 1, while owner ranks highest at 4.
    void roles_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("wire");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("rank");
        QTest::newRow("owner") << QByteArray("{'role':'owner'}") << int(Role::owner) << "owner" << "Owner" << 4;
        QTest::newRow("admin") << QByteArray("{'role':'admin'}") << int(Role::admin) << "admin" << "Admin" << 3;
        QTest::newRow("moderator") << QByteArray("{'role':'moderator'}") << int(Role::moderator) << "moderator" << "Moderator" << 2;
        QTest::newRow("member") << QByteArray("{'role':'member'}") << int(Role::member) << "member" << "Member" << 1;
        QTest::newRow("absent") << QByteArray("{}") << int(Role::member) << "member" << "Member" << 1;
        QTest::newRow("unknown") << QByteArray("{'role':'superuser'}") << int(Role::member) << "member" << "Member" << 1;
        QTest::newRow("case matters") << QByteArray("{'role':'Owner'}") << int(Role::member) << "member" << "Member" << 1;
    }

    void roles()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, role);
        QFETCH(QString, wire);
        QFETCH(QString, label);
        QFETCH(int, rank);
        // Roles are compared as ints, and wire name, label and rank are each checked for the
        // decoded role.
        const Member m = Member::fromJson(obj(json));
        QCOMPARE(int(m.role()), role);
        QCOMPARE(roles::wire(m.role()), wire);
        QCOMPARE(roles::label(m.role()), label);
        QCOMPARE(roles::rank(m.role()), rank);
    }

    // disabled_at marks a member disabled when it is present and not null, whatever its type:
    // false and 0 both count.
    void memberDisabled_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("disabled");
        QTest::newRow("absent") << QByteArray("{}") << false;
        QTest::newRow("null") << QByteArray("{'disabled_at':null}") << false;
        QTest::newRow("timestamp") << QByteArray("{'disabled_at':'2024-01-01T00:00:00Z'}") << true;
        QTest::newRow("false counts") << QByteArray("{'disabled_at':false}") << true;
        QTest::newRow("number counts") << QByteArray("{'disabled_at':0}") << true;
    }

    void memberDisabled()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, disabled);
        QCOMPARE(Member::fromJson(obj(json)).disabled(), disabled);
    }

    void memberFields()
    {
        const Member m = Member::fromJson(
            obj("{'user_id':'u1','username':'grace','display_name':'Grace Hopper','online':true}"));
        QCOMPARE(m.userId(), QStringLiteral("u1"));
        // Both display name words give a letter to the initials.
        QCOMPARE(m.initials(), QStringLiteral("GH"));
        QVERIFY(m.online());
        // Members compare equal on user_id here, even though display name, username and online
        // state differ.
        QCOMPARE(m, Member::fromJson(obj("{'user_id':'u1','display_name':'Other'}")));
    }

    // A channel is direct when community_id is absent, empty or the all-zero UUID. Its kind is
    // voice only for the exact lowercase voice; anything else is text.
    void channelDirect_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("direct");
        QTest::addColumn<int>("kind");
        QTest::newRow("community text") << QByteArray("{'community_id':'c1'}") << false << int(ChannelKind::text);
        QTest::newRow("absent community") << QByteArray("{'kind':'voice'}") << true << int(ChannelKind::voice);
        QTest::newRow("empty community") << QByteArray("{'community_id':''}") << true << int(ChannelKind::text);
        QTest::newRow("nil uuid") << QByteArray("{'community_id':'00000000-0000-0000-0000-000000000000'}") << true << int(ChannelKind::text);
        QTest::newRow("unknown kind is text") << QByteArray("{'community_id':'c','kind':'stage'}") << false << int(ChannelKind::text);
        QTest::newRow("Voice is text") << QByteArray("{'community_id':'c','kind':'Voice'}") << false << int(ChannelKind::text);
    }

    void channelDirect()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, direct);
        QFETCH(int, kind);
        const Channel c = Channel::fromJson(obj(json));
        QCOMPARE(c.isDirect(), direct);
        QCOMPARE(int(c.kind()), kind);
        // The wire name maps back to voice or text only.
        QCOMPARE(channelKinds::wire(c.kind()), kind == int(ChannelKind::voice) ? QStringLiteral("voice") : QStringLiteral("text"));
    }

    void channelTitle_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("me"); // "-" for an unknown user
        QTest::addColumn<QString>("title");
        // One direct channel with two participants, me and u2, reused by the first three rows.
        const QByteArray dm = "{'name':'dm','participants':[{'user_id':'me','display_name':'Me'}, {'user_id':'u2','display_name':'Bob','username':'bob'}]}";
        // A direct channel is titled by the first participant other than the current user. With no
        // known user, or no one else present, the channel name is used, and a community channel
        // always uses its name.
        QTest::newRow("direct, the other one") << dm << "me" << "Bob";
        QTest::newRow("direct, unknown user") << dm << "-" << "dm";
        QTest::newRow("direct, first other one") << dm << "u3" << "Me";
        QTest::newRow("direct, only me") << QByteArray("{'name':'dm','participants':[{'user_id':'me','display_name':'Me'}]}") << "me" << "dm";
        QTest::newRow("community channel") << QByteArray("{'name':'general','community_id':'c','participants':[{'user_id':'u2','display_name':'Bob'}]}") << "me" << "general";
    }

    void channelTitle()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, me);
        QFETCH(QString, title);
        // Turns the - marker into an absent user.
        const std::optional<QString> user = me == QLatin1String("-") ? std::nullopt : std::optional<QString>(me);
        QCOMPARE(Channel::fromJson(obj(json)).titleFor(user), title);
    }

    void invite_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<bool>("multiUse");
        // Expiry times come from the current clock, three days ahead or one minute back, so the
        // rows hold at any run.
        const QByteArray future = QDateTime::currentDateTimeUtc().addDays(3).toString(Qt::ISODateWithMs).toUtf8();
        const QByteArray past = QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODateWithMs).toUtf8();
        // A single-use invite has 1 use left until consumed_at is set, then 0.
        QTest::newRow("fresh single use") << "{'expires_at':'" + future + "'}" << false << true << qint64(1) << false;
        QTest::newRow("consumed, no uses_remaining") << "{'expires_at':'" + future + "','consumed_at':'2024-01-01T00:00:00Z'}" << false << false << qint64(0) << false;
        // max_uses above 1 makes an invite multi-use, with uses_remaining as its count. max_uses
        // of 1 in the last row stays single-use.
        QTest::newRow("multi use with uses left") << "{'expires_at':'" + future + "','max_uses':5,'uses_remaining':3}" << false << true << qint64(3) << true;
        QTest::newRow("used up") << "{'expires_at':'" + future + "','max_uses':5,'uses_remaining':0}" << false << false << qint64(0) << true;
        // An expired invite still reports 1 remaining but is not usable.
        QTest::newRow("expired") << "{'expires_at':'" + past + "'}" << true << false << qint64(1) << false;
        // A consumed_at that does not parse is treated as not consumed.
        QTest::newRow("unparseable consumed_at is none") << "{'expires_at':'" + future + "','consumed_at':'never'}" << false << true << qint64(1) << false;
        QTest::newRow("max_uses 1") << "{'expires_at':'" + future + "','max_uses':1}" << false << true << qint64(1) << false;
    }

    void invite()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, expired);
        QFETCH(bool, usable);
        QFETCH(qint64, remaining);
        QFETCH(bool, multiUse);
        const Invite i = Invite::fromJson(obj(json));
        QCOMPARE(i.isExpired(), expired);
        QCOMPARE(i.isUsable(), usable);
        QCOMPARE(i.remaining(), remaining);
        QCOMPARE(i.isMultiUse(), multiUse);
    }

    // Without expires_at, the decoded expiry is at or before the moment of decoding, in local
    // time. The short pause lets the clock move past it before the check.
    void inviteWithoutExpiryIsExpiredOnceDecoded()
    {
        const Invite i = Invite::fromJson(obj("{'id':'i','code':'ABC'}"));
        QThread::msleep(5);
        QVERIFY(i.isExpired());
        QVERIFY(!i.isUsable());
        QCOMPARE(i.code(), std::optional<QString>(QStringLiteral("ABC")));
        QCOMPARE(i.expiresAt().timeSpec(), Qt::LocalTime);
    }

    void invitationId_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("from");
        // invitation_id is preferred, a null one falls back to id, and neither gives an empty id.
        // A missing sender name reads Someone.
        QTest::newRow("invitation_id wins") << QByteArray("{'invitation_id':'a','id':'b','from_display_name':'Ann'}") << "a" << "Ann";
        QTest::newRow("null invitation_id") << QByteArray("{'invitation_id':null,'id':'b'}") << "b" << "Someone";
        QTest::newRow("only id") << QByteArray("{'id':'b'}") << "b" << "Someone";
        QTest::newRow("neither") << QByteArray("{}") << "" << "Someone";
    }

    void invitationId()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, id);
        QFETCH(QString, from);
        const CommunityInvitation i = CommunityInvitation::fromJson(obj(json));
        QCOMPARE(i.id(), id);
        QCOMPARE(i.fromDisplayName(), from);
    }

    // created_at keeps the offset it was sent with, 7200 seconds, instead of being converted to
    // UTC, yet names the same instant as 10:00 UTC.
    void userCreatedAtIsKeptAsSent()
    {
        const User u = User::fromJson(obj("{'id':'u','username':'ada','display_name':'Ada','is_admin':true, 'created_at':'2024-05-01T12:00:00+02:00'}"));
        QVERIFY(u.isAdmin());
        QCOMPARE(u.createdAt().timeSpec(), Qt::OffsetFromUTC);
        QCOMPARE(u.createdAt().offsetFromUtc(), 7200);
        QCOMPARE(u.createdAt().toUTC(), QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    }

    void voiceParticipant()
    {
        const VoiceParticipant p = VoiceParticipant::fromJson(
            obj("{'user_id':'u','channel_id':'c','display_name':'Ada Lovelace','muted':true}"));
        QVERIFY(p.muted());
        QVERIFY(!p.deafened());
        QVERIFY(!p.sharing());
        QCOMPARE(p.initials(), QStringLiteral("AL"));
        // withSharing returns a changed copy and leaves p as it was.
        const VoiceParticipant sharing = p.withSharing(true);
        QVERIFY(sharing.sharing());
        QVERIFY(!p.sharing());
        // Equality ignores sharing. The built participant also equals p despite a different
        // display name and mute state.
        QCOMPARE(sharing, p);
        const VoiceParticipant built(QStringLiteral("u"), QStringLiteral("c"), QStringLiteral("ada"), QStringLiteral("Ada"));
        QCOMPARE(built, p);
        // The four-argument constructor leaves muted off.
        QVERIFY(!built.muted());
    }
};

VELMORA_TEST(TestCommunity)

#include "test_community.moc"
