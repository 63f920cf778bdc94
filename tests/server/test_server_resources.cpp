// Invites, invitations, notification preferences, the media policy, diagnostics and voice.

#include "server_checks.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

using namespace velmora::test;

// Tests of non-realtime resources against one shared server. The owner and one registered member
// are created once and used by every test.
class TestServerResources : public QObject {
    Q_OBJECT

    DevServerFixture m_server;
    DevServerFixture::Account m_owner;
    DevServerFixture::Account m_member;

    // Calls the server with the owner's token. The body is left empty by default.
    Reply owner(const QByteArray &method, const QString &path, const QJsonObject &body = {})
    {
        return m_server.call(method, path, body, m_owner.accessToken);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_owner = m_server.signInOwner();
        // The account used for calls where the owner and a regular member must see different
        // things.
        m_member = m_server.registerUser(QStringLiteral("member"));
        QVERIFY(!m_member.accessToken.isEmpty());
    }

    void anInviteCodeIsShownOnce()
    {
        // The seeded community's invites endpoint. The same path is used for creating, listing and
        // deleting.
        const QString path = QStringLiteral("/communities/%1/invites").arg(m_server.communityId());
        const Reply created =
            owner("POST", path,
                  QJsonObject{{QStringLiteral("expires_in_hours"), 168}, {QStringLiteral("max_uses"), 3}});
        VELMORA_EXPECT_STATUS(created, 201);
        const QJsonObject invite = created.json();
        // The code must be four groups of four uppercase letters joined by hyphens.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Z]{4}(-[A-Z]{4}){3}$"))
                    .match(invite.value(QStringLiteral("code")).toString())
                    .hasMatch());
        QCOMPARE(invite.value(QStringLiteral("max_uses")).toInt(), 3);
        // At creation no uses have been spent yet, and nothing has consumed the invite.
        QCOMPARE(invite.value(QStringLiteral("uses_remaining")).toInt(), 3);
        QVERIFY(invite.value(QStringLiteral("consumed_at")).isNull());
        // Integer division truncates, so the check passes when the expiry is at least 168 hours
        // and less than 169 hours after creation. 604800 seconds divided by 3600 gives 168.
        const qint64 hours =
            QDateTime::fromString(invite.value(QStringLiteral("created_at")).toString(), Qt::ISODateWithMs)
                .secsTo(QDateTime::fromString(invite.value(QStringLiteral("expires_at")).toString(),
                                              Qt::ISODateWithMs))
            / 3600;
        QCOMPARE(hours, 168);

        const Reply list = owner("GET", path);
        VELMORA_EXPECT_STATUS(list, 200);
        bool found = false;
        // The list never shows the code, which is only shown in the creation reply. The invite is
        // found by its id instead.
        for (const auto &i : listOf(list, QStringLiteral("invites"))) {
            QVERIFY(!i.toObject().contains(QStringLiteral("code")));
            found = found || i.toObject().value(QStringLiteral("id")) == invite.value(QStringLiteral("id"));
        }
        QVERIFY(found);
        // The invite is deleted by id under the same path.
        VELMORA_EXPECT_STATUS(
            owner("DELETE", path + QLatin1Char('/') + invite.value(QStringLiteral("id")).toString()), 204);
        // A deleted code no longer registers anyone.
        const Reply reg =
            m_server.call("POST", QStringLiteral("/auth/register"),
                          QJsonObject{{QStringLiteral("invite_code"), invite.value(QStringLiteral("code"))},
                                      {QStringLiteral("username"), QStringLiteral("late")},
                                      {QStringLiteral("display_name"), QStringLiteral("Late")},
                                      {QStringLiteral("password"), QStringLiteral("long enough password")}});
        VELMORA_EXPECT_STATUS(reg, 422);
    }

    void invitationsCanBeAcceptedOrDeclined()
    {
        // Each round uses a new community, so the member always has exactly one pending
        // invitation.
        for (const bool accept : {true, false}) {
            const Reply community = owner(
                "POST", QStringLiteral("/communities"),
                QJsonObject{{QStringLiteral("name"), accept ? QStringLiteral("Yes") : QStringLiteral("No")}});
            const QString id = community.json().value(QStringLiteral("id")).toString();
            // Adding a user sends an invitation rather than making them a member at once.
            VELMORA_EXPECT_STATUS(owner("POST", QStringLiteral("/communities/%1/members").arg(id),
                                        QJsonObject{{QStringLiteral("user_id"), m_member.userId}}),
                                  204);
            const QJsonArray invitations =
                listOf(m_server.call("GET", QStringLiteral("/me/invitations"), {}, m_member.accessToken),
                       QStringLiteral("invitations"));
            // Exactly one invitation also shows that the previous round's invitation was cleared
            // by the accept or decline.
            QCOMPARE(invitations.size(), 1);
            const QJsonObject inv = invitations.first().toObject();
            QCOMPARE(inv.value(QStringLiteral("community_name")).toString(),
                     community.json().value(QStringLiteral("name")).toString());
            // "Owner" is the display name of the owner account.
            QCOMPARE(inv.value(QStringLiteral("from_display_name")).toString(), QStringLiteral("Owner"));
            const QString invId = inv.value(QStringLiteral("invitation_id")).toString();
            const Reply answer = m_server.call(
                "POST", QStringLiteral("/me/invitations/%1/%2").arg(invId, accept ? "accept" : "decline"), {},
                m_member.accessToken);
            // Accepting returns the community (200), and declining returns nothing (204).
            VELMORA_EXPECT_STATUS(answer, accept ? 200 : 204);
            if (accept)
                QCOMPARE(answer.json().value(QStringLiteral("id")).toString(), id);
            // Only after accepting can the member list the community's channels. After declining,
            // the community does not exist from the member's side.
            VELMORA_EXPECT_STATUS(m_server.call("GET", QStringLiteral("/communities/%1/channels").arg(id), {},
                                                m_member.accessToken),
                                  accept ? 200 : 404);
            // In both cases the invitation is gone afterwards.
            QVERIFY(listOf(m_server.call("GET", QStringLiteral("/me/invitations"), {}, m_member.accessToken),
                           QStringLiteral("invitations"))
                        .isEmpty());
        }
        // Inviting a member again is a conflict, not a second membership.
        VELMORA_EXPECT_STATUS(owner("POST",
                                    QStringLiteral("/communities/%1/members").arg(m_server.communityId()),
                                    QJsonObject{{QStringLiteral("user_id"), m_member.userId}}),
                              409);
    }

    void notificationPreferencesAreStored()
    {
        const QString channel = m_server.generalChannelId();
        const QString community = m_server.communityId();
        // Reads the member's preferences into a map from target id to level, which makes the
        // comparison independent of order.
        const auto prefs = [this] {
            QMap<QString, QString> out;
            for (const auto &p :
                 listOf(m_server.call("GET", QStringLiteral("/me/notifications"), {}, m_member.accessToken),
                        QStringLiteral("preferences")))
                out.insert(p.toObject().value(QStringLiteral("target_id")).toString(),
                           p.toObject().value(QStringLiteral("level")).toString());
            return out;
        };
        const auto put = [this](const QString &target, const QString &level) {
            return m_server.call("PUT", QStringLiteral("/me/notifications/%1").arg(target),
                                 QJsonObject{{QStringLiteral("level"), level}}, m_member.accessToken);
        };
        // The same endpoint accepts both a channel id and a community id as the target.
        VELMORA_EXPECT_STATUS(put(channel, QStringLiteral("none")), 204);
        VELMORA_EXPECT_STATUS(put(community, QStringLiteral("mentions")), 204);
        QCOMPARE(prefs(), (QMap<QString, QString>{{channel, QStringLiteral("none")},
                                                  {community, QStringLiteral("mentions")}}));
        // Setting the channel again replaces its level. It does not add a second entry.
        VELMORA_EXPECT_STATUS(put(channel, QStringLiteral("mentions")), 204);
        // Deleting a preference removes the entry altogether.
        VELMORA_EXPECT_STATUS(m_server.call("DELETE", QStringLiteral("/me/notifications/%1").arg(community),
                                            {}, m_member.accessToken),
                              204);
        QCOMPARE(prefs(), (QMap<QString, QString>{{channel, QStringLiteral("mentions")}}));
        // Another user's preferences are their own.
        QVERIFY(listOf(owner("GET", QStringLiteral("/me/notifications")), QStringLiteral("preferences"))
                    .isEmpty());
    }

    void theMediaPolicyComesFromTheDataFolder()
    {
        // Read before media-policy.json is written, so this is the server's built-in policy.
        const Reply defaults =
            m_server.call("GET", QStringLiteral("/media/policy"), {}, m_member.accessToken);
        VELMORA_EXPECT_STATUS(defaults, 200);
        QCOMPARE(defaults.json().value(QStringLiteral("profile")).toString(), QStringLiteral("constrained"));
        QCOMPARE(defaults.json()[QStringLiteral("audio")][QStringLiteral("bitrate_kbps")].toInt(), 32);
        QVERIFY(defaults.json()[QStringLiteral("screen_share")][QStringLiteral("modes")].isObject());

        // The server reads the file on each request. Writing it changes the next answer without a
        // restart.
        QFile file(m_server.dataDir() + QStringLiteral("/media-policy.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file gives only some fields. The check covers just the two that were written.
        file.write(R"({"profile": "generous", "audio": {"bitrate_kbps": 64}})");
        file.close();
        const Reply edited = m_server.call("GET", QStringLiteral("/media/policy"), {}, m_member.accessToken);
        QCOMPARE(edited.json().value(QStringLiteral("profile")).toString(), QStringLiteral("generous"));
        QCOMPARE(edited.json()[QStringLiteral("audio")][QStringLiteral("bitrate_kbps")].toInt(), 64);

        // A broken file falls back to the defaults rather than failing calls.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // After invalid JSON, the answer equals the defaults read at the start.
        file.write("{ not json");
        file.close();
        const Reply broken = m_server.call("GET", QStringLiteral("/media/policy"), {}, m_member.accessToken);
        VELMORA_EXPECT_STATUS(broken, 200);
        QCOMPARE(broken.json(), defaults.json());
    }

    void diagnosticsAreStoredAndJudged_data()
    {
        // Lossy windows among the four samples. 0 gives "good", 1 of 4 (25%) gives "fair", and 3
        // of 4 (75%) gives "poor".
        QTest::addColumn<int>("lossyWindows"); // of four
        QTest::addColumn<QString>("rating");
        QTest::newRow("clean") << 0 << "good";
        QTest::newRow("one lossy window") << 1 << "fair";
        QTest::newRow("mostly lossy") << 3 << "poor";
    }

    void diagnosticsAreStoredAndJudged()
    {
        QFETCH(int, lossyWindows);
        QFETCH(QString, rating);
        // The data tag with spaces turned into hyphens, for example "one lossy window" becomes
        // "call-one-lossy-window". Each row therefore has its own call.
        const QString callId = QStringLiteral("call-%1")
                                   .arg(QTest::currentDataTag())
                                   .replace(QLatin1Char(' '), QLatin1Char('-'));
        const auto post = [this](const QString &path, const QJsonObject &body) {
            return m_server.call("POST", path, body, m_member.accessToken);
        };
        VELMORA_EXPECT_STATUS(
            post(QStringLiteral("/diagnostics/calls"),
                 QJsonObject{{QStringLiteral("call_id"), callId},
                             {QStringLiteral("channel_id"), m_server.voiceChannelId()},
                             {QStringLiteral("started_at"), QStringLiteral("2026-01-01T10:00:00.000Z")},
                             {QStringLiteral("client_version"), QStringLiteral("0.8.4")},
                             {QStringLiteral("client_platform"), QStringLiteral("linux test")}}),
            201);
        QJsonArray samples;
        // Four samples, taken 10, 20, 30 and 40 seconds after the start.
        for (int i = 0; i < 4; ++i)
            samples.append(QJsonObject{
                {QStringLiteral("call_id"), callId},
                {QStringLiteral("sampled_at"), QStringLiteral("2026-01-01T10:00:%1.000Z").arg(10 * i + 10)},
                {QStringLiteral("rtt_ms"), 40.5},
                {QStringLiteral("packets_sent"), 500},
                {QStringLiteral("packets_lost_outbound"), 0},
                {QStringLiteral("packets_received"), 500},
                {QStringLiteral("packets_lost_inbound"), i < lossyWindows ? 100 : 0},
                {QStringLiteral("retransmitted_packets"), 0},
                {QStringLiteral("video_frames_dropped"), 0}});
        const QJsonArray events{
            QJsonObject{{QStringLiteral("call_id"), callId},
                        {QStringLiteral("occurred_at"), QStringLiteral("2026-01-01T10:00:00.000Z")},
                        {QStringLiteral("kind"), QStringLiteral("call_start")},
                        {QStringLiteral("severity"), QStringLiteral("info")},
                        {QStringLiteral("detail"), QJsonObject()}}};
        // The upload is accepted for later processing (202). The read-back below shows it has
        // already been stored.
        VELMORA_EXPECT_STATUS(
            post(QStringLiteral("/diagnostics/ingest"), QJsonObject{{QStringLiteral("call_id"), callId},
                                                                    {QStringLiteral("samples"), samples},
                                                                    {QStringLiteral("events"), events}}),
            202);

        const Reply stored = m_server.call("GET", QStringLiteral("/diagnostics/calls/%1").arg(callId), {},
                                           m_member.accessToken);
        // Compared as text: numbers read back from JSON are not the integers they were built from.
        const auto text = [](const QJsonArray &a) { return QJsonDocument(a).toJson(QJsonDocument::Compact); };
        QCOMPARE(text(stored.json().value(QStringLiteral("samples")).toArray()), text(samples));
        QCOMPARE(text(stored.json().value(QStringLiteral("events")).toArray()), text(events));
        // Nobody else reads them.
        QVERIFY(owner("GET", QStringLiteral("/diagnostics/calls/%1").arg(callId))
                    .json()
                    .value(QStringLiteral("samples"))
                    .toArray()
                    .isEmpty());

        // Ending the call produces the verdict on the samples uploaded so far.
        const Reply end =
            post(QStringLiteral("/diagnostics/calls/%1/end").arg(callId),
                 QJsonObject{{QStringLiteral("ended_at"), QStringLiteral("2026-01-01T10:01:00.000Z")}});
        VELMORA_EXPECT_STATUS(end, 200);
        const QJsonObject verdict = end.json().value(QStringLiteral("verdict")).toObject();
        QCOMPARE(verdict.value(QStringLiteral("rating")).toString(), rating);
        QVERIFY(verdict.value(QStringLiteral("summary")).isString());
        // Causes are listed only when at least one window struggled.
        QCOMPARE(verdict.value(QStringLiteral("causes")).toArray().isEmpty(), lossyWindows == 0);
    }

    // A window struggles the way the client calls one degraded (loss of at
    // least 5 % of at least 50 packets, a round trip of 300 ms or more, a
    // rate held down by the bandwidth); a call is poor when 30 % of its
    // windows struggled or its room failed under it.
    void verdictsFollowTheMeaningOfPoor_data()
    {
        // Each object's keys override the same fields of a clean base sample in the test function.
        QTest::addColumn<QList<QJsonObject>>("windows"); // each over a clean window, four in all
        QTest::addColumn<QJsonObject>("event");          // empty: none
        QTest::addColumn<QString>("rating");
        QTest::addColumn<QStringList>("causes");
        using O = QJsonObject;
        // Makes all four windows identical, so the share of struggling windows is either 0% or
        // 100%.
        const auto four = [](const O &w) { return QList<O>{w, w, w, w}; };
        // Builds a diagnostics event whose detail gives a reason. The default reason is
        // "disconnected".
        const auto failed = [](const QString &severity, const QString &kind,
                               const QString &reason = QStringLiteral("disconnected")) {
            return O{{"kind", kind}, {"severity", severity}, {"detail", O{{"reason", reason}}}};
        };
        // 5 of 100 is exactly 5% of a count at least 50, so each window struggles.
        QTest::newRow("5 of 100 sent lost") << four(O{{"packets_sent", 100}, {"packets_lost_outbound", 5}})
                                            << O() << "poor" << QStringList{"packet loss"};
        // 25% loss, but only 40 packets sent, which is below the 50-packet floor.
        QTest::newRow("10 of 40 sent lost: too few to judge")
            << four(O{{"packets_sent", 40}, {"packets_lost_outbound", 10}, {"packets_received", 40}}) << O()
            << "good" << QStringList();
        // The expected count is received plus lost, 30 + 10 = 40, again below the floor.
        QTest::newRow("10 of 40 expected missing: too few to judge")
            << four(O{{"packets_received", 30}, {"packets_lost_inbound", 10}}) << O() << "good"
            << QStringList();
        // A negative loss count, which packets arriving late can cause, does not make a window
        // struggle.
        QTest::newRow("late packets counted again")
            << four(O{{"packets_lost_inbound", -3}}) << O() << "good" << QStringList();
        // 300 ms counts as slow, and 299.9 ms does not.
        QTest::newRow("round trips of 300 ms")
            << four(O{{"rtt_ms", 300}}) << O() << "poor" << QStringList{"high latency"};
        QTest::newRow("round trips of 299.9 ms")
            << four(O{{"rtt_ms", 299.9}}) << O() << "good" << QStringList();
        QTest::newRow("held down by the bandwidth") << four(O{{"quality_limitation_reason", "bandwidth"}})
                                                    << O() << "poor" << QStringList{"limited bandwidth"};
        // A rate held down by the processor is not a struggle. Only bandwidth counts.
        QTest::newRow("held down by the processor")
            << four(O{{"quality_limitation_reason", "cpu"}}) << O() << "good" << QStringList();
        // Two of four windows is 50%, which reaches the 30% mark. The causes are listed as loss
        // first, then latency.
        QTest::newRow("one lossy and one slow window of four")
            << QList<O>{O{{"packets_lost_outbound", 50}}, O{{"rtt_ms", 450}}, O(), O()} << O() << "poor"
            << QStringList{"packet loss", "high latency"};
        // One of four is 25%, under 30%, which gives "fair" with the cause still named.
        QTest::newRow("one slow window of four")
            << QList<O>{O{{"rtt_ms", 450}}, O(), O(), O()} << O() << "fair" << QStringList{"high latency"};
        // An ICE failure at error severity makes the call poor even though all four windows are
        // clean.
        QTest::newRow("the room failed")
            << four(O()) << failed("error", "ice_failed") << "poor" << QStringList{"connection failures"};
        QTest::newRow("reconnecting gave up")
            << four(O()) << failed("error", "ice_failed", "reconnectAttemptsExceeded") << "poor"
            << QStringList{"connection failures"};
        // Ended by someone, not by the connection.
        for (const char *reason : {"participantRemoved", "roomDeleted", "duplicateIdentity"})
            QTest::addRow("ended on purpose: %s", reason)
                << four(O()) << failed("error", "ice_failed", QString::fromLatin1(reason)) << "good"
                << QStringList();
        // At info severity the failure does not count.
        QTest::newRow("the room was left")
            << four(O()) << failed("info", "ice_failed") << "good" << QStringList();
        // A device error is not a connection failure.
        QTest::newRow("screen capture failed")
            << four(O()) << failed("error", "device_error") << "good" << QStringList();
    }
    void verdictsFollowTheMeaningOfPoor()
    {
        QFETCH(QList<QJsonObject>, windows);
        QFETCH(QJsonObject, event);
        QFETCH(QString, rating);
        QFETCH(QStringList, causes);
        // The tag becomes the call id with spaces turned into hyphens, so no two rows share a
        // call.
        const QString callId = QStringLiteral("rule-%1")
                                   .arg(QString::fromLatin1(QTest::currentDataTag()))
                                   .replace(QLatin1Char(' '), QLatin1Char('-'));
        const auto post = [this](const QString &path, const QJsonObject &body) {
            return m_server.call("POST", path, body, m_member.accessToken);
        };
        // A registration without a channel or client fields is still accepted.
        VELMORA_EXPECT_STATUS(
            post(QStringLiteral("/diagnostics/calls"),
                 QJsonObject{{QStringLiteral("call_id"), callId},
                             {QStringLiteral("started_at"), QStringLiteral("2026-01-01T10:00:00.000Z")}}),
            201);
        QJsonArray samples;
        for (const QJsonObject &w : windows) {
            // The clean base window: 40 ms round trip, 500 packets each way, nothing lost.
            QJsonObject sample{{QStringLiteral("call_id"), callId},
                               {QStringLiteral("sampled_at"), QStringLiteral("2026-01-01T10:00:10.000Z")},
                               {QStringLiteral("rtt_ms"), 40},
                               {QStringLiteral("packets_sent"), 500},
                               {QStringLiteral("packets_lost_outbound"), 0},
                               {QStringLiteral("packets_received"), 500},
                               {QStringLiteral("packets_lost_inbound"), 0},
                               {QStringLiteral("retransmitted_packets"), 0},
                               {QStringLiteral("video_frames_dropped"), 0}};
            // The row's keys replace the base values, so a row only states what differs.
            for (auto it = w.begin(); it != w.end(); ++it)
                sample.insert(it.key(), it.value());
            samples.append(sample);
        }
        QJsonArray events;
        // An empty event object means the row has no event, and events is sent as an empty array.
        if (!event.isEmpty()) {
            event.insert(QStringLiteral("call_id"), callId);
            event.insert(QStringLiteral("occurred_at"), QStringLiteral("2026-01-01T10:00:30.000Z"));
            events.append(event);
        }
        // Entries name their call; the upload does not have to.
        VELMORA_EXPECT_STATUS(
            post(QStringLiteral("/diagnostics/ingest"),
                 QJsonObject{{QStringLiteral("samples"), samples}, {QStringLiteral("events"), events}}),
            202);
        const Reply end =
            post(QStringLiteral("/diagnostics/calls/%1/end").arg(callId),
                 QJsonObject{{QStringLiteral("ended_at"), QStringLiteral("2026-01-01T10:01:00.000Z")}});
        VELMORA_EXPECT_STATUS(end, 200);
        const QJsonObject verdict = end.json().value(QStringLiteral("verdict")).toObject();
        QCOMPARE(verdict.value(QStringLiteral("rating")).toString(), rating);
        QStringList given;
        for (const QJsonValueConstRef c : verdict.value(QStringLiteral("causes")).toArray())
            given << c.toString();
        QCOMPARE(given, causes);
    }

    // The read-back shows the session as the client registered it, and an
    // entry keeps the call it names even in an upload made for another.
    void readBackShowsTheSessionAndEachEntrysCall()
    {
        // Posts with the member's token.
        const auto post = [this](const QString &path, const QJsonObject &body) {
            return m_server.call("POST", path, body, m_member.accessToken);
        };
        VELMORA_EXPECT_STATUS(
            post(QStringLiteral("/diagnostics/calls"),
                 QJsonObject{
                     {QStringLiteral("call_id"), QStringLiteral("second-call")},
                     {QStringLiteral("channel_id"), m_server.voiceChannelId()},
                     {QStringLiteral("started_at"), QStringLiteral("2026-01-02T10:00:00.000Z")},
                     {QStringLiteral("client_version"), QStringLiteral("0.8.4+1376")},
                     {QStringLiteral("client_platform"), QStringLiteral("windows Microsoft Windows 11")}}),
            201);
        // Builds an event with or without its own call_id, so the test can tell an event that
        // names its call from one that takes the upload's call.
        const auto event = [](const QString &call) {
            QJsonObject e{{QStringLiteral("occurred_at"), QStringLiteral("2026-01-02T10:00:01.000Z")},
                          {QStringLiteral("kind"), QStringLiteral("call_end")},
                          {QStringLiteral("severity"), QStringLiteral("info")},
                          {QStringLiteral("detail"), QJsonObject()}};
            if (!call.isEmpty())
                e.insert(QStringLiteral("call_id"), call);
            return e;
        };
        // The upload is for second-call. One event names first-call, and the other names no call.
        VELMORA_EXPECT_STATUS(
            post(QStringLiteral("/diagnostics/ingest"),
                 QJsonObject{{QStringLiteral("call_id"), QStringLiteral("second-call")},
                             {QStringLiteral("samples"), QJsonArray()},
                             {QStringLiteral("events"),
                              QJsonArray{event(QStringLiteral("first-call")), event(QString())}}}),
            202);
        const auto readBack = [this](const QString &call) {
            return m_server
                .call("GET", QStringLiteral("/diagnostics/calls/%1").arg(call), {}, m_member.accessToken)
                .json();
        };
        const QJsonObject second = readBack(QStringLiteral("second-call"));
        // Only the event without a call_id ends up with second-call.
        QCOMPARE(second.value(QStringLiteral("events")).toArray().size(), 1);
        // The event that names first-call is stored under first-call, even though no such call was
        // registered.
        QCOMPARE(readBack(QStringLiteral("first-call")).value(QStringLiteral("events")).toArray().size(), 1);
        const QJsonObject session = second.value(QStringLiteral("session")).toObject();
        QCOMPARE(session.value(QStringLiteral("client_platform")).toString(),
                 QStringLiteral("windows Microsoft Windows 11"));
        QCOMPARE(session.value(QStringLiteral("client_version")).toString(), QStringLiteral("0.8.4+1376"));
        QCOMPARE(session.value(QStringLiteral("channel_id")).toString(), m_server.voiceChannelId());
        QCOMPARE(session.value(QStringLiteral("started_at")).toString(),
                 QStringLiteral("2026-01-02T10:00:00.000Z"));
        // The call has not been ended, so its end time is null.
        QVERIFY(session.value(QStringLiteral("ended_at")).isNull());
        // Without a registration the session is null, even for an id that has no events.
        QVERIFY(readBack(QStringLiteral("never-registered")).value(QStringLiteral("session")).isNull());
    }

    void endingAnUnknownCallIsNotFound()
    {
        // Ending a call that was never registered returns 404.
        VELMORA_EXPECT_STATUS(m_server.call("POST", QStringLiteral("/diagnostics/calls/never-started/end"),
                                            QJsonObject{{QStringLiteral("ended_at"),
                                                         QStringLiteral("2026-01-01T10:01:00.000Z")}},
                                            m_member.accessToken),
                              404);
    }

    // This server runs without a media server: calls are refused with a clear error.
    void voiceWithoutMediaServer()
    {
        const QString voice = m_server.voiceChannelId();
        const Reply participants = m_server.call(
            "GET", QStringLiteral("/channels/%1/voice/participants").arg(voice), {}, m_member.accessToken);
        // The participant list still works without a media server, answering with an array.
        VELMORA_EXPECT_STATUS(participants, 200);
        QVERIFY(participants.json().value(QStringLiteral("participants")).isArray());
        // Leaving succeeds even though the member never joined.
        VELMORA_EXPECT_STATUS(m_server.call("POST", QStringLiteral("/channels/%1/voice/leave").arg(voice), {},
                                            m_member.accessToken),
                              204);
        const Reply token = m_server.call("POST", QStringLiteral("/channels/%1/voice/token").arg(voice), {},
                                          m_member.accessToken);
        // Only issuing a token needs the media server, and that call returns 503 with the error
        // code "voice_unavailable".
        VELMORA_EXPECT_STATUS(token, 503);
        QVERIFY(isErrorBody(token));
        QCOMPARE(token.json().value(QStringLiteral("error")).toString(), QStringLiteral("voice_unavailable"));
        // A text channel has no voice side.
        VELMORA_EXPECT_STATUS(
            m_server.call("GET",
                          QStringLiteral("/channels/%1/voice/participants").arg(m_server.generalChannelId()),
                          {}, m_member.accessToken),
            400);
    }
};

VELMORA_TEST(TestServerResources)

#include "test_server_resources.moc"
