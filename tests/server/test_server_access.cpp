// Who may do what in a community: one row per role and action.

#include "server_checks.h"

#include <QHash>

using namespace velmora::test;

// One dev server and one community "Roles" serve every test here; the rows of rolesDecide run in
// order against the same community, so each row has to leave the members' roles as it found them.
class TestServerAccess : public QObject {
    Q_OBJECT

    DevServerFixture m_server;
    // Keyed by role name, which is also the username each account registered with; the outsider is
    // registered but never joins.
    QHash<QString, DevServerFixture::Account> m_accounts; // owner, admin, moderator, member, outsider
    QString m_community;                                  // a community the outsider is not part of
    // Id of the community's first channel, #general, target of the rename, read and send rows.
    QString m_general;
    // Counter behind unique(); it only grows, so names made across all rows never repeat.
    int m_counter = 0;

    // An actor not in the map gets a default Account and so an empty token.
    QString token(const QString &actor) const { return m_accounts.value(actor).accessToken; }
    QString ownerToken() const { return token(QStringLiteral("owner")); }
    // With the counter at 2, unique("spare") gives "spare-3".
    QString unique(const QString &stem) { return QStringLiteral("%1-%2").arg(stem).arg(++m_counter); }

    // Registers a user and brings them into the test community with a role.
    DevServerFixture::Account join(const QString &username, const QString &role)
    {
        // If registration fails the account comes back with an empty token and no join is
        // attempted; initTestCase checks for that empty token.
        const auto account = m_server.registerUser(username);
        if (account.accessToken.isEmpty())
            return account;
        // The owner's POST creates an invitation rather than a membership, so the new user must
        // list and accept it before it counts.
        m_server.call("POST", QStringLiteral("/communities/%1/members").arg(m_community),
                      QJsonObject{{QStringLiteral("user_id"), account.userId}}, ownerToken());
        const QJsonArray invitations =
            listOf(m_server.call("GET", QStringLiteral("/me/invitations"), {}, account.accessToken),
                   QStringLiteral("invitations"));
        // Only invitations for this test community are accepted, so invitations from other tests
        // on the same server are left alone.
        for (const auto &i : invitations) {
            if (i.toObject().value(QStringLiteral("community_id")).toString() == m_community)
                m_server.call("POST",
                              QStringLiteral("/me/invitations/%1/accept")
                                  .arg(i.toObject().value(QStringLiteral("invitation_id")).toString()),
                              {}, account.accessToken);
        }
        // Accepting an invitation makes the user a member, so only the other roles need the
        // owner's PATCH; initTestCase checks the roles this gives.
        if (role != QLatin1String("member"))
            m_server.call("PATCH",
                          QStringLiteral("/communities/%1/members/%2").arg(m_community, account.userId),
                          QJsonObject{{QStringLiteral("role"), role}}, ownerToken());
        return account;
    }

    // Creates a text channel as the owner and returns its id, or an empty string if the reply
    // carries none, so each delete row removes its own spare and #general survives.
    QString newChannel()
    {
        return m_server
            .call("POST", QStringLiteral("/communities/%1/channels").arg(m_community),
                  QJsonObject{{QStringLiteral("name"), unique(QStringLiteral("spare"))},
                              {QStringLiteral("kind"), QStringLiteral("text")},
                              {QStringLiteral("topic"), QString()}},
                  ownerToken())
            .json()
            .value(QStringLiteral("id"))
            .toString();
    }

    // Maps an action name from the table to one request made with the actor's token; the names
    // must match the table exactly, and an unknown name returns a default Reply.
    Reply perform(const QString &actor, const QString &action)
    {
        const QString t = token(actor);
        const QString c = m_community;
        // The member's id is the target of the three role-change rows.
        const QString memberId = m_accounts.value(QStringLiteral("member")).userId;
        if (action == QLatin1String("list channels"))
            return m_server.call("GET", QStringLiteral("/communities/%1/channels").arg(c), {}, t);
        if (action == QLatin1String("list members"))
            return m_server.call("GET", QStringLiteral("/communities/%1/members").arg(c), {}, t);
        if (action == QLatin1String("create channel"))
            return m_server.call("POST", QStringLiteral("/communities/%1/channels").arg(c),
                                 QJsonObject{{QStringLiteral("name"), unique(QStringLiteral("new"))},
                                             {QStringLiteral("kind"), QStringLiteral("voice")},
                                             {QStringLiteral("topic"), QString()}},
                                 t);
        // The name stays "general" and only the topic changes, to a new value each time, so
        // #general keeps its name for later rows.
        if (action == QLatin1String("rename channel"))
            return m_server.call("PATCH", QStringLiteral("/channels/%1").arg(m_general),
                                 QJsonObject{{QStringLiteral("name"), QStringLiteral("general")},
                                             {QStringLiteral("topic"), unique(QStringLiteral("topic"))}},
                                 t);
        // newChannel runs as the owner before the actor's DELETE, so only the delete itself is
        // made with the actor's token.
        if (action == QLatin1String("delete channel"))
            return m_server.call("DELETE", QStringLiteral("/channels/%1").arg(newChannel()), {}, t);
        if (action == QLatin1String("read messages"))
            return m_server.call("GET", QStringLiteral("/channels/%1/messages?limit=50").arg(m_general), {},
                                 t);
        if (action == QLatin1String("send message"))
            return m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(m_general),
                                 QJsonObject{{QStringLiteral("body"), QStringLiteral("hello")}}, t);
        if (action == QLatin1String("list invites"))
            return m_server.call("GET", QStringLiteral("/communities/%1/invites").arg(c), {}, t);
        if (action == QLatin1String("create invite"))
            return m_server.call("POST", QStringLiteral("/communities/%1/invites").arg(c),
                                 QJsonObject{{QStringLiteral("expires_in_hours"), 168}}, t);
        // A new guest is registered for every row, so each invitation targets someone with no
        // membership or pending invitation in the community.
        if (action == QLatin1String("invite user"))
            return m_server.call("POST", QStringLiteral("/communities/%1/members").arg(c),
                                 QJsonObject{{QStringLiteral("user_id"),
                                              m_server.registerUser(unique(QStringLiteral("guest"))).userId}},
                                 t);
        // The victim first joins as a member through the owner; the actor's token is used only for
        // the removal.
        if (action == QLatin1String("remove member"))
            return m_server.call(
                "DELETE",
                QStringLiteral("/communities/%1/members/%2")
                    .arg(c, join(unique(QStringLiteral("victim")), QStringLiteral("member")).userId),
                {}, t);
        // The owner's and admin's cells are 0 in the table, since success would remove the
        // fixture's admin; only the refusals run.
        if (action == QLatin1String("remove admin"))
            return m_server.call("DELETE",
                                 QStringLiteral("/communities/%1/members/%2")
                                     .arg(c, m_accounts.value(QStringLiteral("admin")).userId),
                                 {}, t);
        // Only refused cells run; the owner's own cell is 0 because it would remove the fixture's
        // owner.
        if (action == QLatin1String("remove owner"))
            return m_server.call("DELETE",
                                 QStringLiteral("/communities/%1/members/%2")
                                     .arg(c, m_accounts.value(QStringLiteral("owner")).userId),
                                 {}, t);
        // When one of these succeeds, rolesDecide sets the member back to "member" afterwards.
        if (action == QLatin1String("make member moderator"))
            return m_server.call("PATCH", QStringLiteral("/communities/%1/members/%2").arg(c, memberId),
                                 QJsonObject{{QStringLiteral("role"), QStringLiteral("moderator")}}, t);
        if (action == QLatin1String("make member admin"))
            return m_server.call("PATCH", QStringLiteral("/communities/%1/members/%2").arg(c, memberId),
                                 QJsonObject{{QStringLiteral("role"), QStringLiteral("admin")}}, t);
        if (action == QLatin1String("make member owner"))
            return m_server.call("PATCH", QStringLiteral("/communities/%1/members/%2").arg(c, memberId),
                                 QJsonObject{{QStringLiteral("role"), QStringLiteral("owner")}}, t);
        // Only refusals run here; a successful deletion is tested on a spare community in
        // onlyTheOwnerDeletesACommunity.
        if (action == QLatin1String("delete community"))
            return m_server.call("DELETE", QStringLiteral("/communities/%1").arg(c), {}, t);
        // Sets the actor's own notification level for the community, so any member gets 204 and
        // only the outsider is refused.
        if (action == QLatin1String("mute community"))
            return m_server.call("PUT", QStringLiteral("/me/notifications/%1").arg(c),
                                 QJsonObject{{QStringLiteral("level"), QStringLiteral("mentions")}}, t);
        return Reply{};
    }

private slots:
    // Starts the server, signs in the owner, creates the community, checks its default channels,
    // joins the three roles, registers the outsider, and checks the roles the server reports, all
    // before any row runs.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_accounts.insert(QStringLiteral("owner"), m_server.signInOwner());
        const Reply community = m_server.call("POST", QStringLiteral("/communities"),
                                              QJsonObject{{QStringLiteral("name"), QStringLiteral("Roles")},
                                                          {QStringLiteral("description"), QString()}},
                                              ownerToken());
        VELMORA_EXPECT_STATUS(community, 201);
        m_community = community.json().value(QStringLiteral("id")).toString();
        const QJsonArray channels =
            listOf(m_server.call("GET", QStringLiteral("/communities/%1/channels").arg(m_community), {},
                                 ownerToken()),
                   QStringLiteral("channels"));
        // A new community starts with #general and a voice channel, in that order.
        QCOMPARE(channels.size(), 2);
        // The first channel must be #general, since m_general is taken from index 0.
        QCOMPARE(channels[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("general"));
        QCOMPARE(channels[1].toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("voice"));
        // Safe to take the first entry only because the checks above fixed the order.
        m_general = channels.first().toObject().value(QStringLiteral("id")).toString();
        for (const QString &role :
             {QStringLiteral("admin"), QStringLiteral("moderator"), QStringLiteral("member")}) {
            // The username equals the role name, which is how roleOf below finds each account.
            const auto account = join(role, role);
            QVERIFY2(!account.accessToken.isEmpty(), qPrintable(role));
            m_accounts.insert(role, account);
        }
        // The outsider is never invited; the table expects 404 from them for every action, not
        // 403.
        m_accounts.insert(QStringLiteral("outsider"), m_server.registerUser(QStringLiteral("outsider")));

        // The roles really are what the table assumes.
        const QJsonArray members =
            listOf(m_server.call("GET", QStringLiteral("/communities/%1/members").arg(m_community), {},
                                 ownerToken()),
                   QStringLiteral("members"));
        // Username to role as the server lists them, so a failed join or role change in join shows
        // up here.
        QHash<QString, QString> roleOf;
        for (const auto &m : members)
            roleOf.insert(m.toObject().value(QStringLiteral("username")).toString(),
                          m.toObject().value(QStringLiteral("role")).toString());
        QCOMPARE(roleOf.value(QStringLiteral("owner")), QStringLiteral("owner"));
        QCOMPARE(roleOf.value(QStringLiteral("admin")), QStringLiteral("admin"));
        QCOMPARE(roleOf.value(QStringLiteral("moderator")), QStringLiteral("moderator"));
        QCOMPARE(roleOf.value(QStringLiteral("member")), QStringLiteral("member"));
        // The outsider must be absent, otherwise the 404 column would not test a non-member.
        QVERIFY(!roleOf.contains(QStringLiteral("outsider")));
    }

    // Expands the table into one data row per actor and action, tagged like "member: create
    // channel".
    void rolesDecide_data()
    {
        QTest::addColumn<QString>("actor");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("status");
        struct Row {
            const char *action;
            // One expected HTTP status per role column; 0 marks a cell that is skipped.
            int owner, admin, moderator, member, outsider;
        };
        // 403 means a member whose role lacks the right; 404 means the outsider.
        const Row rows[] = {
            {"list channels", 200, 200, 200, 200, 404},
            {"list members", 200, 200, 200, 200, 404},
            {"read messages", 200, 200, 200, 200, 404},
            {"send message", 201, 201, 201, 201, 404},
            {"mute community", 204, 204, 204, 204, 404},
            {"create channel", 201, 201, 201, 403, 404},
            {"rename channel", 200, 200, 200, 403, 404},
            {"delete channel", 204, 204, 204, 403, 404},
            {"list invites", 200, 200, 403, 403, 404},
            {"create invite", 201, 201, 403, 403, 404},
            {"invite user", 204, 204, 204, 403, 404},
            {"remove member", 204, 204, 204, 403, 404},
            {"remove admin", 0, 0, 403, 403, 404},
            {"remove owner", 0, 403, 403, 403, 404},
            {"make member moderator", 204, 204, 403, 403, 404},
            {"make member admin", 204, 403, 403, 403, 404},
            {"make member owner", 403, 403, 403, 403, 404},
            {"delete community", 0, 403, 403, 403, 404},
        };
        for (const Row &row : rows) {
            const std::pair<const char *, int> cells[] = {{"owner", row.owner},
                                                          {"admin", row.admin},
                                                          {"moderator", row.moderator},
                                                          {"member", row.member},
                                                          {"outsider", row.outsider}};
            for (const auto &[actor, status] : cells) {
                // A 0 cell adds no row at all, so it is neither run nor reported.
                if (status == 0)
                    continue; // destructive for the fixture itself; covered elsewhere
                // addRow formats the tag from the actor and the action, giving each row a
                // readable, unique name.
                QTest::addRow("%s: %s", actor, row.action)
                    << QString::fromLatin1(actor) << QString::fromLatin1(row.action) << status;
            }
        }
    }

    // Runs one cell of the table: performs the action as the actor and compares the status,
    // printing the body on a mismatch.
    void rolesDecide()
    {
        QFETCH(QString, actor);
        QFETCH(QString, action);
        QFETCH(int, status);
        const Reply r = perform(actor, action);
        VELMORA_EXPECT_STATUS(r, status);
        // Every refusal must also carry the error and message strings checked by isErrorBody.
        if (status >= 400)
            QVERIFY(isErrorBody(r));
        // Role changes are undone so that every row starts from the same roles.
        if (action.startsWith(QLatin1String("make member")) && status == 204)
            m_server.call("PATCH",
                          QStringLiteral("/communities/%1/members/%2")
                              .arg(m_community, m_accounts.value(QStringLiteral("member")).userId),
                          QJsonObject{{QStringLiteral("role"), QStringLiteral("member")}}, ownerToken());
    }

    // A direct conversation between the member and the admin is open only to those two, even to
    // the community's owner.
    void aDirectConversationIsHiddenFromOthers()
    {
        const auto member = m_accounts.value(QStringLiteral("member"));
        const Reply dm = m_server.call(
            "POST", QStringLiteral("/dms"),
            QJsonObject{{QStringLiteral("user_id"), m_accounts.value(QStringLiteral("admin")).userId}},
            member.accessToken);
        VELMORA_EXPECT_STATUS(dm, 201);
        const QString id = dm.json().value(QStringLiteral("id")).toString();
        // A direct conversation belongs to no community, so its community_id is null.
        QVERIFY(dm.json().value(QStringLiteral("community_id")).isNull());
        QCOMPARE(dm.json().value(QStringLiteral("participants")).toArray().size(), 2);
        // Opening it again gives the same conversation.
        const Reply again = m_server.call("POST", QStringLiteral("/dms"),
                                          QJsonObject{{QStringLiteral("user_id"), member.userId}},
                                          token(QStringLiteral("admin")));
        // Opening from the other side with the member's id returns the same conversation, not a
        // second one.
        QCOMPARE(again.json().value(QStringLiteral("id")).toString(), id);
        VELMORA_EXPECT_STATUS(m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(id),
                                            QJsonObject{{QStringLiteral("body"), QStringLiteral("psst")}},
                                            member.accessToken),
                              201);
        // Even the community's owner is refused with 404, the same answer as a channel that does
        // not exist.
        for (const QString &other : {QStringLiteral("owner"), QStringLiteral("moderator")}) {
            VELMORA_EXPECT_STATUS(
                m_server.call("GET", QStringLiteral("/channels/%1/messages").arg(id), {}, token(other)), 404);
            VELMORA_EXPECT_STATUS(m_server.call("PATCH", QStringLiteral("/channels/%1").arg(id),
                                                QJsonObject{{QStringLiteral("name"), QStringLiteral("x")}},
                                                token(other)),
                                  404);
        }
        const QJsonArray dms =
            listOf(m_server.call("GET", QStringLiteral("/dms"), {}, token(QStringLiteral("moderator"))),
                   QStringLiteral("channels"));
        // The moderator's own list of direct conversations does not include the member's.
        QVERIFY(dms.isEmpty());
    }

    // Uses a spare community so that the owner's successful deletion does not take away the
    // community the other tests share.
    void onlyTheOwnerDeletesACommunity()
    {
        const Reply spare =
            m_server.call("POST", QStringLiteral("/communities"),
                          QJsonObject{{QStringLiteral("name"), QStringLiteral("Spare")}}, ownerToken());
        const QString id = spare.json().value(QStringLiteral("id")).toString();
        VELMORA_EXPECT_STATUS(
            m_server.call("DELETE", QStringLiteral("/communities/%1").arg(id), {}, ownerToken()), 204);
        // After deletion the community's channels answer 404.
        VELMORA_EXPECT_STATUS(
            m_server.call("GET", QStringLiteral("/communities/%1/channels").arg(id), {}, ownerToken()), 404);
    }
};

VELMORA_TEST(TestServerAccess)

#include "test_server_access.moc"
