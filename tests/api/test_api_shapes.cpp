/*
 * Checks that each ApiClient operation sends exactly one request with a known method, target and
 * JSON body, using a table that drives a Qt data-driven test. Each row wraps its call in a lambda
 * returning QCoro::Task<>, so operations with different result types share one column. The test
 * runs each call against a fake server that answers '{}' and compares the single recorded request
 * byte for byte. Separate tests cover dot-segment identifiers, decoding of voice credentials, the
 * fallback to single-use invites, and decoding of upload limits.
 */
#include "api_test_support.h"
#include "test_registry.h"

#include <functional>

using namespace velmora;
using velmora::test::await;

namespace {

// One expected request. name is the data row's tag, call runs the operation on a client, and
// method, target and body are compared with what the fake server recorded.
struct Shape {
    const char *name;
    std::function<QCoro::Task<>(ApiClient &)> call;
    QByteArray method;
    QByteArray target;
    QByteArray body; // exact bytes; empty for none
};

// Awaits a task and drops its value, turning a Task<T> into Task<> so calls that return results
// fit the call column. Rows whose operation already returns Task<> use it directly. Exceptions
// from the wrapped task propagate through co_await.
template <typename T>
QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// A timestamp with a 5 ms fraction. The rows expect it sent as UTC with three fractional digits,
// with colons percent-encoded when it goes into a query.
const QDateTime t0(QDate(2024, 5, 1), QTime(10, 0, 0, 5), Qt::UTC);

// One row per request shape; every answer is an empty object or list page.
const std::vector<Shape> &shapes()
{
    // A function-local static is built once on first use, so requestShapes_data and requestShapes
    // index the same rows.
    static const std::vector<Shape> rows{
        {"getMe", [](ApiClient &a) { return discard(a.getMe()); }, "GET", "/api/v1/me", ""},
        {"listCommunities", [](ApiClient &a) { return discard(a.listCommunities()); }, "GET", "/api/v1/communities", ""},
        {"createCommunity", [](ApiClient &a) { return discard(a.createCommunity("Chess")); }, "POST", "/api/v1/communities", J("{'name':'Chess','description':''}")},
        {"deleteCommunity", [](ApiClient &a) { return a.deleteCommunity("k1"); }, "DELETE", "/api/v1/communities/k1", ""},
        {"listChannels", [](ApiClient &a) { return discard(a.listChannels("k1")); }, "GET", "/api/v1/communities/k1/channels", ""},
        {"createChannel", [](ApiClient &a) { return discard(a.createChannel("k1", ChannelKind::voice, "Lobby")); }, "POST", "/api/v1/communities/k1/channels", J("{'name':'Lobby','kind':'voice','topic':''}")},
        {"renameChannel", [](ApiClient &a) { return discard(a.renameChannel("c1", "general", "Talk")); }, "PATCH", "/api/v1/channels/c1", J("{'name':'general','topic':'Talk'}")},
        {"deleteChannel", [](ApiClient &a) { return a.deleteChannel("c1"); }, "DELETE", "/api/v1/channels/c1", ""},
        {"listMembers", [](ApiClient &a) { return discard(a.listMembers("k1")); }, "GET", "/api/v1/communities/k1/members", ""},
        {"inviteToCommunity", [](ApiClient &a) { return a.inviteToCommunity("k1", "u2"); }, "POST", "/api/v1/communities/k1/members", J("{'user_id':'u2'}")},
        {"removeMember", [](ApiClient &a) { return a.removeMember("k1", "u2"); }, "DELETE", "/api/v1/communities/k1/members/u2", ""},
        {"setMemberRole", [](ApiClient &a) { return a.setMemberRole("k1", "u2", Role::moderator); }, "PATCH", "/api/v1/communities/k1/members/u2", J("{'role':'moderator'}")},
        {"listInvites", [](ApiClient &a) { return discard(a.listInvites("k1")); }, "GET", "/api/v1/communities/k1/invites", ""},
        {"createInvite single use", [](ApiClient &a) { return discard(a.createInvite("k1", 1)); }, "POST", "/api/v1/communities/k1/invites", J("{'expires_in_hours':168}")},
        {"createInvite multi use", [](ApiClient &a) { return discard(a.createInvite("k1", 5)); }, "POST", "/api/v1/communities/k1/invites", J("{'expires_in_hours':168,'max_uses':5}")},
        {"deleteInvite", [](ApiClient &a) { return a.deleteInvite("k1", "i1"); }, "DELETE", "/api/v1/communities/k1/invites/i1", ""},
        {"listInvitations", [](ApiClient &a) { return discard(a.listInvitations()); }, "GET", "/api/v1/me/invitations", ""},
        {"acceptInvitation", [](ApiClient &a) { return discard(a.acceptInvitation("n1")); }, "POST", "/api/v1/me/invitations/n1/accept", ""},
        {"declineInvitation", [](ApiClient &a) { return a.declineInvitation("n1"); }, "POST", "/api/v1/me/invitations/n1/decline", ""},
        {"setNotificationPreference", [](ApiClient &a) { return a.setNotificationPreference("mentions", "c1"); }, "PUT", "/api/v1/me/notifications/c1", J("{'level':'mentions'}")},
        {"clearNotificationPreference", [](ApiClient &a) { return a.clearNotificationPreference("c1"); }, "DELETE", "/api/v1/me/notifications/c1", ""},
        {"listDirectMessages", [](ApiClient &a) { return discard(a.listDirectMessages()); }, "GET", "/api/v1/dms", ""},
        {"openDirectMessage", [](ApiClient &a) { return discard(a.openDirectMessage("u2")); }, "POST", "/api/v1/dms", J("{'user_id':'u2'}")},
        {"listMessages newest", [](ApiClient &a) { return discard(a.listMessages("c1")); }, "GET", "/api/v1/channels/c1/messages?limit=50", ""},
        {"listMessages older", [](ApiClient &a) { return discard(a.listMessages("c1", {.before = t0.toOffsetFromUtc(3600), .beforeId = "m9"})); }, "GET", "/api/v1/channels/c1/messages?limit=50&before=2024-05-01T10%3A00%3A00.005Z&before_id=m9", ""},
        {"listMessages newer", [](ApiClient &a) { return discard(a.listMessages("c1", {.after = t0, .afterId = "m1"})); }, "GET", "/api/v1/channels/c1/messages?limit=50&after=2024-05-01T10%3A00%3A00.005Z&after_id=m1", ""},
        {"sendMessage plain", [](ApiClient &a) { return discard(a.sendMessage("c1", "hi", {})); }, "POST", "/api/v1/channels/c1/messages", J("{'body':'hi'}")},
        {"sendMessage full", [](ApiClient &a) { return discard(a.sendMessage("c1", "see", {"a1", "a2"}, LinkPreviewDraft{"https://x.org", "X", "About x"})); }, "POST", "/api/v1/channels/c1/messages", J("{'body':'see','link_preview':{'url':'https://x.org','title':'X','description':'About x'},'attachment_ids':['a1','a2']}")},
        {"sendMessage preview without title", [](ApiClient &a) { return discard(a.sendMessage("c1", "see", {}, LinkPreviewDraft{"https://x.org", "", "About x"})); }, "POST", "/api/v1/channels/c1/messages", J("{'body':'see','link_preview':{'url':'https://x.org','description':'About x'}}")},
        {"uploadLimits", [](ApiClient &a) { return discard(a.uploadLimits()); }, "GET", "/api/v1/uploads/limits", ""},
        {"listVoiceParticipants", [](ApiClient &a) { return discard(a.listVoiceParticipants("v1")); }, "GET", "/api/v1/channels/v1/voice/participants", ""},
        {"setVoiceState", [](ApiClient &a) { return a.setVoiceState("v1", true, false); }, "POST", "/api/v1/channels/v1/voice/state", J("{'muted':true,'deafened':false}")},
        {"leaveVoice", [](ApiClient &a) { return a.leaveVoice("v1"); }, "POST", "/api/v1/channels/v1/voice/leave", ""},
        {"muteParticipant", [](ApiClient &a) { return a.muteParticipant("v1", "u2"); }, "POST", "/api/v1/channels/v1/voice/participants/u2/mute", ""},
        {"kickFromVoice", [](ApiClient &a) { return a.kickFromVoice("v1", "u2"); }, "POST", "/api/v1/channels/v1/voice/participants/u2/kick", ""},
        {"ringToVoice", [](ApiClient &a) { return a.ringToVoice("v1", "u2"); }, "POST", "/api/v1/channels/v1/voice/ring", J("{'user_id':'u2'}")},
        {"checkScreenShare", [](ApiClient &a) { return discard(a.checkScreenShare("v1")); }, "POST", "/api/v1/channels/v1/voice/screenshare/check", ""},
        {"getMediaPolicy", [](ApiClient &a) { return discard(a.getMediaPolicy()); }, "GET", "/api/v1/media/policy", ""},
        {"startCallSession", [](ApiClient &a) { return a.startCallSession("call1", "v1", "windows 10 Pro", "0.8.4", t0); }, "POST", "/api/v1/diagnostics/calls", J("{'call_id':'call1','channel_id':'v1','started_at':'2024-05-01T10:00:00.005Z','client_version':'0.8.4','client_platform':'windows 10 Pro'}")},
        {"endCallSession", [](ApiClient &a) { return discard(a.endCallSession("call1", t0)); }, "POST", "/api/v1/diagnostics/calls/call1/end", J("{'ended_at':'2024-05-01T10:00:00.005Z'}")},
        {"ingestDiagnostics", [](ApiClient &a) { return a.ingestDiagnostics("call1", {JsonBody().add(QLatin1String("kind"), "x")}, {JsonBody().add(QLatin1String("rtt_ms"), 12).add(QLatin1String("at"), "t")}); }, "POST", "/api/v1/diagnostics/ingest", J("{'call_id':'call1','samples':[{'rtt_ms':12,'at':'t'}],'events':[{'kind':'x'}]}")},
        {"ingestDiagnostics without call", [](ApiClient &a) { return a.ingestDiagnostics(std::nullopt, {}, {}); }, "POST", "/api/v1/diagnostics/ingest", J("{'samples':[],'events':[]}")},
        {"identifiers are one path segment", [](ApiClient &a) { return a.deleteChannel("a/../b?x=1#f"); }, "DELETE", "/api/v1/channels/a%2F..%2Fb%3Fx%3D1%23f", ""},
    };
    // Several rows differ only in arguments to pin down optional fields. createInvite with 1 omits
    // max_uses while 5 adds it. A link preview with an empty title drops the title key.
    // ingestDiagnostics without a call id omits call_id but keeps the empty lists. 'older' passes
    // the time at +01:00 and still expects it sent in UTC. The last row shows that slash, query
    // and fragment characters in an identifier are percent-encoded into one path segment.
    return rows;
}

} // namespace

class TestApiShapes : public QObject {
    Q_OBJECT
private slots:
    // Rows carry only an int index, which QTest stores without Shape being registered as a
    // metatype. The row's name becomes its tag in the test output.
    void requestShapes_data()
    {
        QTest::addColumn<int>("row");
        for (size_t i = 0; i < shapes().size(); ++i)
            QTest::newRow(shapes()[i].name) << int(i);
    }

    void requestShapes()
    {
        QFETCH(int, row);
        // at() also guards against an index outside the table.
        const Shape &shape = shapes().at(size_t(row));
        // An empty object answers everything; a call ends without a verdict.
        FakeServerClient f([](const RecordedRequest &r) {
            // Only the endCallSession target ends in /end, and it gets 204 with no body. Every
            // other operation must accept '{}' as an empty object or empty page.
            return r.target.endsWith("/end") ? CannedReply{204, {}} : CannedReply{200, "{}"};
        });
        await(shape.call(f.api));
        // Exactly one request means no row retries, falls back or sends a follow-up.
        QCOMPARE(f.server.requests().size(), 1);
        const RecordedRequest &r = f.server.requests().first();
        QCOMPARE(r.method, shape.method);
        QCOMPARE(r.target, shape.target);
        QCOMPARE(r.body, shape.body);
        // A JSON content type is required only when a body is sent; rows without a body are not
        // checked for it.
        if (!shape.body.isEmpty())
            QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
    }

    // '..' and '.' stay path operators even when percent-encoding is applied, so the client
    // refuses them with FormatError. The empty request list shows the refusal happens before
    // anything is sent.
    void dotSegmentsAreNotIdentifiers()
    {
        FakeServerClient f([](const RecordedRequest &) { return CannedReply{204, {}}; });
        for (const char *id : {"..", "."}) {
            try {
                await(f.api.deleteChannel(QString::fromLatin1(id)));
                // QFAIL returns from the test, so a call that does not throw ends the test here.
                QFAIL("sent a dot segment");
            } catch (const FormatError &) {
            }
        }
        QVERIFY(f.server.requests().isEmpty());
    }

    // Without a platform, getVoiceToken sends no query and no body. A missing e2ee_key or token
    // fails decoding with a FormatError whose message names the key and what it is needed for.
    // With platform 'web', the query carries the platform and the fields decode. Profile
    // 'standard' counts as unconstrained, and can_screen_share is read as sent.
    void voiceTokenPlatformAndCredentials()
    {
        FakeServerClient f([](const RecordedRequest &) {
            return CannedReply{200, J("{'token':'t','url':'wss://media','room':'r','policy':{'profile':'standard'},'can_screen_share':true}")};
        });
        // The desktop passes no platform; the key is missing in this answer.
        try {
            await(f.api.getVoiceToken("v1"));
            QFAIL("decoded without e2ee_key");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), QStringLiteral("the server response is missing \"e2ee_key\", so there is nothing to "
                                                     "encrypt the call. The deployment is misconfigured, or the API "
                                                     "changed and this client has not."));
        }
        QCOMPARE(f.server.requests().last().target, QByteArray("/api/v1/channels/v1/voice/token"));
        QVERIFY(f.server.requests().last().body.isEmpty());

        // setHandler swaps the replies but keeps the same client and the list of recorded
        // requests.
        f.server.setHandler([](const RecordedRequest &) {
            return CannedReply{200, J("{'token':'t','url':'wss://media','e2ee_key':'k','policy':{'profile':'standard'},'can_screen_share':true}")};
        });
        const VoiceCredentials c = await(f.api.getVoiceToken("v1", QStringLiteral("web")));
        QCOMPARE(f.server.requests().last().target, QByteArray("/api/v1/channels/v1/voice/token?platform=web"));
        QCOMPARE(c.e2eeKey, QStringLiteral("k"));
        QVERIFY(!c.policy.isConstrained());
        QVERIFY(c.canScreenShare);

        // The first missing key ends the decoding.
        f.server.setHandler([](const RecordedRequest &) { return CannedReply{200, J("{'e2ee_key':'k'}")}; });
        // token, url and policy are all missing here, and the error names token.
        try {
            await(f.api.getVoiceToken("v1"));
            QFAIL("decoded without token");
        } catch (const FormatError &error) {
            QVERIFY(error.message().contains(QStringLiteral("\"token\", so there is nothing to authenticate with the voice server")));
        }
    }

    // createInvite with more than one use sends max_uses. If the server answers 400 with a message
    // naming max_uses, the client retries once without it and returns the single-use invite.
    void createInviteFallsBackToSingleUse()
    {
        // refusal is captured by reference, so reassigning it below changes what the handler
        // returns.
        QByteArray refusal = J("{'error':'invalid','message':'unknown field max_uses'}");
        FakeServerClient f([&refusal](const RecordedRequest &r) {
            if (r.body.contains("max_uses"))
                return CannedReply{400, refusal};
            return CannedReply{201, J("{'id':'i1','code':'ABC'}")};
        });
        const Invite invite = await(f.api.createInvite("k1", 5));
        // code is optional; the comparison checks that it is present and equals 'ABC'.
        QCOMPARE(invite.code(), std::optional<QString>(QStringLiteral("ABC")));
        QCOMPARE(f.server.requests().size(), 2);
        QCOMPARE(f.server.requests().at(1).body, J("{'expires_in_hours':168}"));

        // A 400 about something else is the caller's to see.
        f.server.clear();
        refusal = J("{'error':'invalid','message':'too many invites'}");
        QCOMPARE(failureOf<ApiException>(f.api.createInvite("k1", 5)).message(), QStringLiteral("too many invites"));
        // One request means no retry when the 400's message does not mention max_uses.
        QCOMPARE(f.server.requests().size(), 1);
    }

    // A max_bytes of 26214400.9 becomes 26214400, so the fraction is truncated, not rounded.
    // Non-string entries in allowed_content_types and a null inline_content_types do not fail
    // decoding. A missing max_per_message gives 1. A string where the content-type list belongs is
    // a TypeError.
    void uploadLimitsDecoding()
    {
        FakeServerClient f([](const RecordedRequest &) {
            return CannedReply{200, J("{'max_bytes':26214400.9,'allowed_content_types':['image/png',3,null],'inline_content_types':null}")};
        });
        const UploadLimits limits = await(f.api.uploadLimits());
        QCOMPARE(limits.maxBytes, 26214400);
        QCOMPARE(limits.maxPerMessage, 1);
        f.server.setHandler([](const RecordedRequest &) { return CannedReply{200, J("{'allowed_content_types':'image/png'}")}; });
        (void)failureOf<TypeError>(f.api.uploadLimits());
    }
};

VELMORA_TEST(TestApiShapes)

#include "test_api_shapes.moc"
