/*
 * Checks how realtime event frames decode into RealtimeEvent: wire names map case-sensitively to
 * event types and back, and the envelope yields type, seq, community id and raw data. A wrongly
 * typed envelope field throws TypeError already at decode. Payload accessors look only at their
 * own event type with object data and give none otherwise, while a wrongly typed payload field
 * throws only when its accessor is called.
 */
#include "data/realtime/realtime_events.h"
#include "domain/json_reader.h"
#include "test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace velmora;

namespace {
// Text that is not a JSON object gives an empty object, which decodes like "{}".
RealtimeEvent decode(const char *json)
{
    return RealtimeEvent::fromJson(QJsonDocument::fromJson(json).object());
}
} // namespace

class TestRealtimeEvents : public QObject {
    Q_OBJECT
private slots:
    // The type column is stored as int so data rows can carry the enum value.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        const QList<std::pair<const char *, RealtimeEventType>> wire{
            {"hello", RealtimeEventType::hello},
            {"message.created", RealtimeEventType::messageCreated},
            {"message.deleted", RealtimeEventType::messageDeleted},
            {"presence.voice", RealtimeEventType::voicePresence},
            {"presence.voice_state", RealtimeEventType::voiceState},
            {"presence.online", RealtimeEventType::userPresence},
            {"channel.created", RealtimeEventType::channelCreated},
            {"channel.updated", RealtimeEventType::channelUpdated},
            {"channel.deleted", RealtimeEventType::channelDeleted},
            {"voice.ring", RealtimeEventType::voiceRing},
            {"community.invited", RealtimeEventType::communityInvited},
            {"member.joined", RealtimeEventType::memberJoined},
            {"member.left", RealtimeEventType::memberLeft},
            {"error", RealtimeEventType::error},
            {"pong", RealtimeEventType::pong},
            {"resync", RealtimeEventType::resyncRequired},
        };
        for (const auto &[text, type] : wire)
            QTest::newRow(text) << QString::fromLatin1(text) << int(type);
        // Matching is case-sensitive, so a capitalised name is unknown.
        QTest::newRow("case differs") << "Message.Created" << int(RealtimeEventType::unknown);
        QTest::newRow("unlisted") << "typing.started" << int(RealtimeEventType::unknown);
        QTest::newRow("empty") << "" << int(RealtimeEventType::unknown);
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(int, type);
        QCOMPARE(int(realtimeEventTypes::parse(text)), type);
        // Known names must also map back to the same text; unknown has no wire name to compare.
        if (type != int(RealtimeEventType::unknown))
            QCOMPARE(realtimeEventTypes::wire(RealtimeEventType(type)), text);
    }

    void decodesTheEnvelope()
    {
        // Holds a fractional seq and array data to check truncation and that data is passed
        // through unchanged.
        const RealtimeEvent e = decode(R"({"type":"message.deleted","seq":12.9,"community_id":"c1","data":[1]})");
        QCOMPARE(e.type(), RealtimeEventType::messageDeleted);
        // 12.9 becomes 12: the fraction is dropped, not rounded.
        QCOMPARE(e.seq(), qint64(12));
        QCOMPARE(e.communityId(), std::optional<QString>(QStringLiteral("c1")));
        QVERIFY(e.data().isArray());
        QCOMPARE(e.toString(), QStringLiteral("RealtimeEvent(message.deleted, seq: 12)"));

        // Every field is optional: missing type gives unknown, missing seq gives 0, missing
        // community gives none.
        const RealtimeEvent empty = decode("{}");
        QCOMPARE(empty.type(), RealtimeEventType::unknown);
        QCOMPARE(empty.seq(), qint64(0));
        QVERIFY(!empty.communityId());
    }

    void wrongEnvelopeTypesFailTheWholeFrame_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("type") << QByteArray(R"({"type":1})");
        QTest::newRow("seq") << QByteArray(R"({"type":"pong","seq":"1"})");
        QTest::newRow("community") << QByteArray(R"({"type":"pong","community_id":true})");
    }
    void wrongEnvelopeTypesFailTheWholeFrame()
    {
        QFETCH(QByteArray, json);
        // Any wrong field type fails the whole frame, not just that field.
        QVERIFY_THROWS_EXCEPTION(TypeError, decode(json.constData()));
    }

    void accessorsReadOnlyTheirOwnTypeWithAnObject()
    {
        // A list as data, or another type, gives none.
        QVERIFY(!decode(R"({"type":"presence.voice","data":[{"channel_id":"v"}]})").voicePresence());
        // Right data shape but the wrong event type, so the accessor still gives none.
        QVERIFY(!decode(R"({"type":"presence.voice_state","data":{"channel_id":"v"}})").voicePresence());
        QVERIFY(!decode(R"({"type":"message.created"})").message());
        // String data is not an object, so there is no ring payload.
        QVERIFY(!decode(R"({"type":"voice.ring","data":"x"})").voiceRing());
    }

    void payloads()
    {
        const auto deleted = decode(R"({"type":"message.deleted","data":{"channel_id":"c","message_id":"m"}})").deletedMessage();
        QVERIFY(deleted);
        QCOMPARE(deleted->channelId, QStringLiteral("c"));
        QCOMPARE(deleted->messageId, QStringLiteral("m"));

        QCOMPARE(decode(R"({"type":"channel.deleted","data":{"channel_id":"v1"}})").deletedChannelId(),
                 std::optional<QString>(QStringLiteral("v1")));
        // Missing channel_id gives none rather than an empty string.
        QVERIFY(!decode(R"({"type":"channel.deleted","data":{}})").deletedChannelId());

        const auto state = decode(R"({"type":"presence.voice_state","data":{"channel_id":"v","user_id":"u","muted":true}})").voiceState();
        QVERIFY(state);
        QVERIFY(state->muted);
        // A missing flag reads as false.
        QVERIFY(!state->deafened);

        const auto online = decode(R"({"type":"presence.online","data":{"user_id":"u","online":true}})").userPresence();
        QVERIFY(online && online->online && online->userId == QStringLiteral("u"));

        const auto ring = decode(R"({"type":"voice.ring","data":{"channel_id":"v"}})").voiceRing();
        QVERIFY(ring);
        // Missing names fall back to "voice" and "Someone".
        QCOMPARE(ring->channelName, QStringLiteral("voice"));
        QCOMPARE(ring->fromName, QStringLiteral("Someone"));

        const auto invitation = decode(R"({"type":"community.invited","data":{"id":"i1","community_name":"Guild"}})").communityInvitation();
        QVERIFY(invitation);
        QCOMPARE(invitation->id(), QStringLiteral("i1"));

        const auto message = decode(R"({"type":"message.created","data":{"id":"m1","channel_id":"c"}})").message();
        QVERIFY(message);
        QCOMPARE(message->id(), QStringLiteral("m1"));

        const auto presence = decode(R"({"type":"presence.voice","data":{"channel_id":"v","user_id":"u","action":"join",
            "participants":[{"user_id":"u","channel_id":"v","display_name":"Ann"}]}})").voicePresence();
        QVERIFY(presence);
        QCOMPARE(presence->channelId, QStringLiteral("v"));
        QCOMPARE(presence->participants.size(), 1);
        QCOMPARE(presence->participants.first().displayName(), QStringLiteral("Ann"));
        // Missing participants give an empty list, not an error.
        QVERIFY(decode(R"({"type":"presence.voice","data":{"channel_id":"v"}})").voicePresence()->participants.isEmpty());
    }

    void wrongPayloadShapesThrow_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("participant not an object") << QByteArray(R"({"type":"presence.voice","data":{"participants":[1]}})");
        QTest::newRow("action not a string") << QByteArray(R"({"type":"presence.voice","data":{"action":3}})");
        QTest::newRow("muted not a boolean") << QByteArray(R"({"type":"presence.voice_state","data":{"muted":"yes"}})");
        QTest::newRow("online user id") << QByteArray(R"({"type":"presence.online","data":{"user_id":4}})");
    }
    void wrongPayloadShapesThrow()
    {
        QFETCH(QByteArray, json);
        // Decoding itself succeeds; the envelope fields are valid.
        const RealtimeEvent e = decode(json.constData());
        // Accessors for other event types return none before reaching the one that throws, so each
        // row throws from exactly one accessor.
        QVERIFY_THROWS_EXCEPTION(TypeError, {
            (void)e.voicePresence();
            (void)e.voiceState();
            (void)e.userPresence();
        });
    }
};

// Registers this class with the test runner.
VELMORA_TEST(TestRealtimeEvents)
#include "test_realtime_events.moc"
