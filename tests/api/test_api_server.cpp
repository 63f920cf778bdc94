/*
 * Runs one test case against a real development server started by DevServerFixture, exercising
 * ApiClient operations. initTestCase logs in the owner, whose client is shared by every later
 * slot, so those slots depend on that login. Other users get their own client and
 * FakeAuthenticator. QtTest runs the slots in declaration order, so cleanupTestCase's logout comes
 * last, and it then checks that the server refuses the revoked refresh token.
 */
#include "api_test_support.h"
#include "dev_server_fixture.h"
#include "test_registry.h"

#include <QTemporaryFile>

using namespace velmora;
using velmora::test::await;
using velmora::test::DevServerFixture;

// Every operation once against the real development server.
class TestApiServer : public QObject {
    Q_OBJECT
private:
    DevServerFixture m_server;
    std::shared_ptr<FakeAuthenticator> m_ownerAuth = std::make_shared<FakeAuthenticator>();
    std::unique_ptr<ApiClient> m_owner;

    // Each client gets its own authenticator, so tokens saved by one login never leak into another
    // client.
    std::unique_ptr<ApiClient> client(std::shared_ptr<FakeAuthenticator> auth)
    {
        return std::make_unique<ApiClient>(AppConfig(m_server.origin().toString(), true), std::move(auth), Logger());
    }

private slots:
    void initTestCase()
    {
        // If the server cannot start, the whole case stops, showing the fixture's error text.
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_owner = client(m_ownerAuth);
        const AuthResult result = await(m_owner->login(m_server.ownerUsername(), m_server.ownerPassword()));
        QCOMPARE(result.user.username(), m_server.ownerUsername());
        // Exactly one save shows that login handed its tokens to the authenticator.
        QCOMPARE(m_ownerAuth->saved.size(), 1);
        QVERIFY(!m_ownerAuth->saved.first().accessToken.isEmpty());
        QCOMPARE(await(m_owner->getMe()).id(), result.user.id());
    }

    void wrongPasswordIsAnApiException()
    {
        auto auth = std::make_shared<FakeAuthenticator>();
        const ApiException e = failureOf<ApiException>(client(auth)->login(m_server.ownerUsername(), QStringLiteral("nope")));
        QCOMPARE(e.statusCode(), 401);
        QVERIFY(!e.message().isEmpty());
        // The 401 from a failed login must not set off a token refresh.
        QCOMPARE(auth->refreshes, 0);
    }

    void communitiesChannelsAndMessages()
    {
        const QList<Community> communities = await(m_owner->listCommunities());
        QVERIFY(communities.contains(Community::fromJson(QJsonObject{{"id", m_server.communityId()}})));
        const Community chess = await(m_owner->createCommunity(QStringLiteral("Chess club")));
        QCOMPARE(chess.name(), QStringLiteral("Chess club"));

        const Channel created = await(m_owner->createChannel(chess.id(), ChannelKind::text, QStringLiteral("openings")));
        QCOMPARE(created.communityId(), chess.id());
        QVERIFY(!created.isDirect());
        const Channel renamed = await(m_owner->renameChannel(created.id(), QStringLiteral("endgames"), QStringLiteral("Rook endings")));
        QCOMPARE(renamed.name(), QStringLiteral("endgames"));
        QCOMPARE(renamed.topic(), QStringLiteral("Rook endings"));
        const QList<Channel> channels = await(m_owner->listChannels(chess.id()));
        QVERIFY(channels.contains(created));

        const Message first = await(m_owner->sendMessage(created.id(), QStringLiteral("e4"), {}));
        QCOMPARE(first.body(), QStringLiteral("e4"));
        const Message second = await(m_owner->sendMessage(created.id(), QStringLiteral("see https://example.org"), {},
                                                          LinkPreviewDraft{QStringLiteral("https://example.org"), QStringLiteral("Example"), {}}));
        QVERIFY(second.linkPreview());
        QCOMPARE(second.linkPreview()->title(), QStringLiteral("Example"));
        const MessagePage newest = await(m_owner->listMessages(created.id()));
        QCOMPARE(newest.messages().size(), 2);
        QCOMPARE(newest.messages().first(), second); // newest first
        // The after/afterId cursor asks for messages newer than first, which leaves only second.
        const MessagePage newer = await(m_owner->listMessages(created.id(), {.after = first.createdAt(), .afterId = first.id()}));
        QCOMPARE(newer.messages().size(), 1);
        QCOMPARE(newer.messages().first(), second);

        await(m_owner->setNotificationPreference(QStringLiteral("mentions"), created.id()));
        await(m_owner->clearNotificationPreference(created.id()));
        await(m_owner->deleteChannel(created.id()));
        QVERIFY(!await(m_owner->listChannels(chess.id())).contains(created));
        await(m_owner->deleteCommunity(chess.id()));
        QVERIFY(!await(m_owner->listCommunities()).contains(chess));
        // Any 4xx status passes: for example 404 / 100 and 403 / 100 both give 4.
        QCOMPARE(failureOf<ApiException>(m_owner->listChannels(chess.id())).statusCode() / 100, 4);
    }

    void invitesMembersAndInvitations()
    {
        const QString communityId = m_server.communityId();
        // A maximum of one use makes this invite single-use; the five-use one is there to test
        // deletion.
        const Invite single = await(m_owner->createInvite(communityId, 1));
        QVERIFY(single.code());
        QVERIFY(single.isUsable());
        const Invite multi = await(m_owner->createInvite(communityId, 5));
        QVERIFY(multi.isUsable());
        QVERIFY(await(m_owner->listInvites(communityId)).contains(single));

        // A new account registers with the single-use invite.
        auto bobAuth = std::make_shared<FakeAuthenticator>();
        auto bob = client(bobAuth);
        const AuthResult registered = await(bob->registerAccount(*single.code(), QStringLiteral("bob"),
                                                                QStringLiteral("Bob Builder"), QStringLiteral("correct horse battery")));
        QCOMPARE(registered.user.displayName(), QStringLiteral("Bob Builder"));
        QCOMPARE(bobAuth->saved.size(), 1);
        await(m_owner->deleteInvite(communityId, multi.id()));
        QVERIFY(!await(m_owner->listInvites(communityId)).contains(multi));

        const QList<Member> members = await(m_owner->listMembers(communityId));
        // Finds Bob's entry by comparing with a Member built from his user id alone; a result of
        // -1 fails the check below.
        const qsizetype bobIndex = members.indexOf(Member::fromJson(QJsonObject{{"user_id", registered.user.id()}}));
        QVERIFY(bobIndex >= 0);
        await(m_owner->setMemberRole(communityId, registered.user.id(), Role::moderator));
        const QList<Member> after = await(m_owner->listMembers(communityId));
        // The earlier entry is used again to find Bob after the role change, and then the new
        // entry's role is read.
        QCOMPARE(after.at(after.indexOf(members.at(bobIndex))).role(), Role::moderator);

        // Invitations to a second community: one accepted, one declined.
        const Community second = await(m_owner->createCommunity(QStringLiteral("Second")));
        const Community third = await(m_owner->createCommunity(QStringLiteral("Third")));
        await(m_owner->inviteToCommunity(second.id(), registered.user.id()));
        await(m_owner->inviteToCommunity(third.id(), registered.user.id()));
        const QList<CommunityInvitation> invitations = await(bob->listInvitations());
        QCOMPARE(invitations.size(), 2);
        // The order of invitations is not assumed; the community name decides which one to accept.
        for (const CommunityInvitation &invitation : invitations) {
            if (invitation.communityName() == QLatin1String("Second"))
                QCOMPARE(await(bob->acceptInvitation(invitation.id())), second);
            else
                await(bob->declineInvitation(invitation.id()));
        }
        QVERIFY(await(bob->listCommunities()).contains(second));
        QVERIFY(!await(bob->listCommunities()).contains(third));
        await(m_owner->removeMember(second.id(), registered.user.id()));
        QVERIFY(!await(bob->listCommunities()).contains(second));

        // Direct messages between the two.
        const Channel dm = await(m_owner->openDirectMessage(registered.user.id()));
        QVERIFY(dm.isDirect());
        QCOMPARE(dm.titleFor(await(m_owner->getMe()).id()), QStringLiteral("Bob Builder"));
        QVERIFY(await(bob->listDirectMessages()).contains(dm));

        await(bob->logout());
        // Logout must clear the session exactly once.
        QCOMPARE(bobAuth->clears, 1);
    }

    void attachments()
    {
        const UploadLimits limits = await(m_owner->uploadLimits());
        QVERIFY(limits.maxBytes > 0);
        QTemporaryFile file;
        QVERIFY(file.open());
        // 18 bytes repeated 1000 times gives 18000 bytes.
        const QByteArray content = QByteArray("hello, attachment\n").repeated(1000);
        file.write(content);
        file.flush();
        qint64 lastSent = 0;
        const Attachment attachment = await(m_owner->uploadAttachment(
            file.fileName(), QStringLiteral("notes.txt"), [&lastSent](qint64 sent, qint64) { lastSent = sent; }, CancelToken()));
        QCOMPARE(attachment.filename(), QStringLiteral("notes.txt"));
        // The check expects the last progress value to be above the 18000 file bytes.
        QVERIFY(lastSent > content.size());
        // A message with an empty body that carries only the uploaded attachment.
        const Message message = await(m_owner->sendMessage(m_server.generalChannelId(), QString(), {attachment.id()}));
        QCOMPARE(message.attachments().size(), 1);
        QCOMPARE(await(m_owner->fetchAttachment(attachment.url())), content);
        const QUrl url = m_owner->resolveUrl(attachment.url());
        // Headers for the resolved attachment URL must carry the session's Authorization.
        QVERIFY(m_owner->attachmentHeaders(url).contains("Authorization"));
    }

    void voiceAndDiagnostics()
    {
        const QString voice = m_server.voiceChannelId();
        QVERIFY(await(m_owner->listVoiceParticipants(voice)).isEmpty());
        // Leaving a call nobody is in must not throw.
        await(m_owner->leaveVoice(voice));
        QVERIFY(!await(m_owner->getMediaPolicy()).profile().isEmpty());
        // This server has no media server: joining is a server-side failure, and
        // the call operations are refused (409) because nobody is in the call.
        QCOMPARE(failureOf<TransportFailure>(m_owner->getVoiceToken(voice)).statusCode(), 503);
        // Maps success to 200 and an ApiException to its status; any other exception still fails
        // the test.
        const auto status = [](auto task) {
            try {
                await(std::move(task));
                return 200;
            } catch (const ApiException &e) {
                return e.statusCode();
            }
        };
        QCOMPARE(status(m_owner->setVoiceState(voice, true, false)), 409);
        QCOMPARE(status(m_owner->muteParticipant(voice, QStringLiteral("u"))), 409);
        QCOMPARE(status(m_owner->kickFromVoice(voice, QStringLiteral("u"))), 409);
        QCOMPARE(status(m_owner->ringToVoice(voice, QStringLiteral("u"))), 404); // not a member
        QCOMPARE(status(m_owner->checkScreenShare(voice)), 200);

        // A fresh call id on every run, so sessions from earlier runs cannot collide.
        const QString callId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QDateTime start = QDateTime::currentDateTimeUtc();
        await(m_owner->startCallSession(callId, voice, QStringLiteral("linux test"), QStringLiteral("0.8.4"), start));
        // One event and one sample, both stamped with the start time in wire format.
        await(m_owner->ingestDiagnostics(callId, {JsonBody().add(QLatin1String("type"), "connectionLost").add(QLatin1String("severity"), "warning").add(QLatin1String("at"), toWireTimestamp(start)).add(QLatin1String("detail"), JsonBody())},
                                         {JsonBody().add(QLatin1String("at"), toWireTimestamp(start)).add(QLatin1String("rtt_ms"), 40)}));
        const std::optional<CallVerdict> verdict = await(m_owner->endCallSession(callId, start.addSecs(60)));
        // The server may return no verdict; its rating is checked only when one comes back.
        if (verdict)
            QVERIFY(!verdict->rating().isEmpty());
    }

    void cleanupTestCase()
    {
        // Nothing to log out when initTestCase failed before the client existed.
        if (!m_owner)
            return;
        // Logout reads the refresh token through storedRefreshToken, so the one saved at login is
        // put back in place, or none if login never saved tokens.
        m_ownerAuth->stored = m_ownerAuth->saved.isEmpty() ? std::nullopt : std::optional(m_ownerAuth->saved.first().refreshToken);
        await(m_owner->logout());
        QCOMPARE(m_ownerAuth->clears, 1);
        // The refresh token was revoked on the server.
        const auto reply = m_server.call("POST", QStringLiteral("/auth/refresh"),
                                         QJsonObject{{"refresh_token", m_ownerAuth->saved.first().refreshToken}});
        // 401 means the server no longer accepts the refresh token that logout sent.
        QCOMPARE(reply.status, 401);
    }
};

VELMORA_TEST(TestApiServer)

#include "test_api_server.moc"
