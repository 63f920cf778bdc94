// The administration panel's state: what each invite row says, a role change
// the server refuses or accepts, the single-use fall-back of a server without
// multi-use invites, and where a new code may go (the dialog, its row, the
// clipboard; never a log). The server is a small scripted one.

#include "await_task.h"
#include "core/task.h"
#include "fake_authenticator.h"
#include "fake_http_server.h"
#include "features/admin/admin_panel.h"
#include "log_capture.h"
#include "providers/config_providers.h"
#include "providers/list_providers.h"
#include "providers/session_providers.h"
#include "test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Community id in every request path the tests match, which is why targets read
// "/api/v1/communities/c1/...".
const QString kCommunity = u"c1"_s;
// The one invite code the scripted server hands out; the tests follow it to the dialog, the row
// and the clipboard, and check that the captured log never contains it.
const QString kCode = u"QWER-TYUI-OPAS-DFGH"_s;

// Compact form keeps each canned body on one line; every reply body below is built with it.
QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The display name is the id upper-cased, so the removal prompt for "bob" is expected to read
// "BOB".
QJsonObject member(const QString &id, const QString &role)
{
    return {{"user_id", id}, {"username", id}, {"display_name", id.toUpper()}, {"role", role}};
}

// Converting to UTC before formatting gives a string with a Z suffix that parses back to the same
// instant whatever the machine's zone, so the local times in inviteRows survive the round trip.
QString iso(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODate);
}

// An unconsumed invite created now with one use left and seven days to run, so the panel counts it
// as usable; the list replies here pass withCode false and only creation replies carry the code.
QJsonObject singleUseInvite(const QString &id, bool withCode)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonObject o{{"id", id},
                  {"community_id", kCommunity},
                  {"created_at", iso(now)},
                  {"expires_at", iso(now.addDays(7))},
                  {"consumed_at", QJsonValue::Null},
                  {"max_uses", 1},
                  {"uses_remaining", 1}};
    if (withCode)
        o.insert("code", kCode);
    return o;
}

// The panel is expected to show the "message" field of a refusal, as the removal and creation
// tests check against it.
CannedReply error(int status, const QString &message)
{
    return {status, json({{"error", "refused"}, {"message", message}})};
}

// A container whose client talks to `server`, and the panel's state on it.
struct Panel {
    // Both the config and the ApiClient point at the scripted server's origin with the second
    // AppConfig argument true, the dev flag that the refusal tests show lets a plain-http loopback
    // address through.
    Container container;
    AdminPanelState state;
    // One entry per showCode call, in call order.
    QList<std::pair<QString, QString>> codesShown; // invite id, code
    QStringList clipboard;
    // What askUses answers; an empty optional stands for a dismissed dialog, after which
    // newInviteAsync is expected to send no POST.
    std::optional<int> uses;

    explicit Panel(const FakeHttpServer &server)
        : container({configProvider.overrideWithValue(AppConfig(server.origin(), true)),
                     apiClientProvider.overrideWithValue(std::make_shared<ApiClient>(
                         AppConfig(server.origin(), true), authenticator(), Logger()))})
    {
        // The hooks and the community id are set before attach, because the tests count one invite
        // GET right after construction, so the loads started on attach already need them.
        state.askUses = [this]() -> QCoro::Task<std::optional<int>> { co_return uses; };
        state.showCode = [this](const QString &id, const QString &code) { codesShown.append({id, code}); };
        state.putOnClipboard = [this](const QString &text) { clipboard.append(text); };
        state.setCommunityId(kCommunity);
        state.attach(container);
    }
    // A fake with a fixed token so every request goes out signed in; the token's value is never
    // checked.
    static std::shared_ptr<Authenticator> authenticator()
    {
        auto auth = std::make_shared<FakeAuthenticator>();
        auth->token = u"tok"_s;
        return auth;
    }
    // Null until the member list has arrived, which is why each test waits with QTRY_VERIFY on it
    // before its first dereference.
    [[nodiscard]] const AdminMemberRow *row(const QString &userId) const
    {
        return state.memberModel().find(userId);
    }
};

// Matches method and full target exactly, so "/api/v1/communities/c1/members/bob" and
// ".../members" are counted apart.
QList<RecordedRequest> requestsTo(const FakeHttpServer &server, const QByteArray &method,
                                  const QByteArray &target)
{
    QList<RecordedRequest> found;
    for (const RecordedRequest &r : server.requests())
        if (r.method == method && r.target == target)
            found.append(r);
    return found;
}

} // namespace

class TestAdminPanel : public QObject {
    Q_OBJECT
private slots:
    void inviteRows_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("revocable");

        // Every row is created 2026-12-10 09:30 local and expires 2026-12-17 13:05 local; "now" is
        // the 15th unless the row says otherwise.
        QTest::newRow("used single-use")
            << QJsonObject{{"consumed_at", "2026-12-11T10:00:00Z"}, {"max_uses", 1}, {"uses_remaining", 0}}
            << "Used" << false;
        // consumed_at alone, with no counts, is still enough for "Used".
        QTest::newRow("used, no counts")
            << QJsonObject{{"consumed_at", "2026-12-11T10:00:00Z"}} << "Used" << false;
        // With no consumed_at, zero of five remaining still reads "All 5 used".
        QTest::newRow("all used") << QJsonObject{{"max_uses", 5}, {"uses_remaining", 0}} << "All 5 used"
                                  << false;
        // When both apply, the count wording wins over plain "Used".
        QTest::newRow("all used and consumed")
            << QJsonObject{{"consumed_at", "2026-12-11T10:00:00Z"}, {"max_uses", 10}, {"uses_remaining", 0}}
            << "All 10 used" << false;
        // "now" is not an invite field: inviteRows reads it and removes it, and "after" puts the
        // clock one minute past expiry, which outranks any uses left.
        QTest::newRow("expired, unused")
            << QJsonObject{{"max_uses", 1}, {"uses_remaining", 1}, {"now", "after"}} << "Expired" << false;
        QTest::newRow("expired multi-use")
            << QJsonObject{{"max_uses", 5}, {"uses_remaining", 2}, {"now", "after"}} << "Expired" << false;
        // Only a usable multi-use row shows its counts, here 2 of 5, joined to the expiry by a
        // middle dot.
        QTest::newRow("remaining") << QJsonObject{{"max_uses", 5}, {"uses_remaining", 2}}
                                   << "2 of 5 left \u00b7 expires Dec 17, 2026 13:05" << true;
        QTest::newRow("single-use expiring")
            << QJsonObject{{"max_uses", 1}, {"uses_remaining", 1}} << "Expires Dec 17, 2026 13:05" << true;
        // Missing counts are read as a single-use invite, so the wording matches the row above.
        QTest::newRow("single-use without counts") << QJsonObject{} << "Expires Dec 17, 2026 13:05" << true;
    }

    void inviteRows()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(QString, subtitle);
        QFETCH(bool, revocable);
        // A fixed US English locale keeps the expected month-first date text the same on every
        // machine.
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        // These are local times; iso sends them as UTC and the row is expected to show the local
        // "09:30" and "13:05" again.
        const QDateTime created(QDate(2026, 12, 10), QTime(9, 30));
        const QDateTime expires(QDate(2026, 12, 17), QTime(13, 5));
        // "after" gives expiry plus 60 seconds; otherwise a moment between creation and expiry.
        const QDateTime now = fields.value("now") == "after"_L1 ? expires.addSecs(60)
                                                                : QDateTime(QDate(2026, 12, 15), QTime(8, 0));
        // Dropped so that Invite::fromJson sees only invite fields.
        fields.remove("now");
        fields.insert("id", "i1");
        fields.insert("created_at", iso(created));
        fields.insert("expires_at", iso(expires));
        const Invite invite = Invite::fromJson(fields);

        // std::nullopt: no code is known for this invite, as for any row that came from the list.
        const InviteRow row = admin::inviteRow(invite, std::nullopt, now, english);
        QCOMPARE(row.subtitle, subtitle);
        QCOMPARE(row.revocable, revocable);
        // In every row of the table, usable and revocable agree.
        QCOMPARE(row.usable, revocable); // muted exactly when it cannot be used
        QCOMPARE(row.title, u"Created Dec 10, 2026 09:30"_s);
        QVERIFY(row.code.isEmpty());

        // A code made while the panel is open stands in for the creation date.
        const InviteRow known = admin::inviteRow(invite, kCode, now, english);
        QCOMPARE(known.title, kCode);
        QCOMPARE(known.code, kCode);
        QCOMPARE(known.subtitle, subtitle);
    }

    // Same instant in two English locales: the US puts the month first with a comma, the UK puts
    // the day first; both keep the 24-hour time.
    void datesFollowTheLocale()
    {
        const QDateTime at(QDate(2026, 3, 4), QTime(21, 7));
        QCOMPARE(admin::formatInviteDate(at, QLocale(QLocale::English, QLocale::UnitedStates)),
                 u"Mar 4, 2026 21:07"_s);
        QCOMPARE(admin::formatInviteDate(at, QLocale(QLocale::English, QLocale::UnitedKingdom)),
                 u"4 Mar 2026 21:07"_s);
    }

    void usesChoices()
    {
        // One is singular, any other count plural.
        QCOMPARE(admin::usesLabel(1), u"1 person"_s);
        QCOMPARE(admin::usesLabel(10), u"10 people"_s);
        QCOMPARE(admin::usesExplanation(1), u"It stops working as soon as somebody uses it."_s);
        QCOMPARE(admin::usesExplanation(5),
                 u"Anyone holding this code can join, up to 5 times. It is worth as "
                 "much as 5 accounts if it leaks."_s);
        // Starts at 1; choose keeps the old value for a count outside the offered set, as 7 shows,
        // and takes 5.
        InviteUsesRequest request;
        QCOMPARE(request.chosen(), 1);
        request.choose(7); // not offered
        QCOMPARE(request.chosen(), 1);
        request.choose(5);
        QCOMPARE(request.chosen(), 5);
    }

    // The drop-down shows the chosen role while the change is on its way, then
    // the server's: the old one after a refusal, the new one once the
    // refreshed list has it (never the old one in between).
    void roleChanges_data()
    {
        // finalIndex is bob's role as an index into offeredRoles, where the tests take 0 as
        // member, 1 as moderator and 2 as admin.
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("finalIndex");

        // 0 is member again, bob's starting role, after the refusal.
        QTest::newRow("refused") << "admin" << 403 << "You can only assign roles below your own." << 0;
        // The server answers "Unknown role." here, and the panel is expected to replace it with
        // its own moderator message.
        QTest::newRow("moderator unknown to the server")
            << "moderator" << 400 << "This server does not support the moderator role yet." << 0;
        // Any other 400 shows the server's words unchanged.
        QTest::newRow("other 400") << "admin" << 400 << "Unknown role." << 0;
        // An empty shown marks the accepted case: no message, and bob ends as admin.
        QTest::newRow("accepted") << "admin" << 204 << "" << 2;
    }

    void roleChanges()
    {
        QFETCH(QString, role);
        QFETCH(int, status);
        QFETCH(QString, shown);
        QFETCH(int, finalIndex);
        // Captured by reference: once a PATCH is accepted, the next member list reports the new
        // role.
        QString serverRole = u"member"_s;
        FakeHttpServer server([&](const RecordedRequest &r) {
            if (r.method == "GET" && r.target.endsWith("/members"))
                return CannedReply{
                    200, json({{"members", QJsonArray{member("own", "owner"), member("bob", serverRole)}}})};
            if (r.method == "PATCH") {
                if (status == 204) {
                    serverRole = role;
                    // The trailing field is the reply delay in milliseconds (the slow invite list
                    // below uses 300), so the PATCH is still pending while the checks on changing
                    // run.
                    return CannedReply{204, {}, {}, false, false, -1, 100};
                }
                // For the moderator case the server sends the generic text, so the test can see
                // the panel swap in moderatorUnsupportedMessage.
                return CannedReply{
                    status,
                    error(status, shown == admin::moderatorUnsupportedMessage ? u"Unknown role."_s : shown)
                        .body,
                    "application/json",
                    false,
                    false,
                    -1,
                    100};
            }
            // Anything else is the invite list, kept empty.
            return CannedReply{200, json({{"invites", QJsonArray{}}})};
        });
        Panel p(server);
        QTRY_VERIFY(p.row(u"bob"_s));
        QCOMPARE(p.row(u"bob"_s)->role, Role::member);
        QVERIFY(p.row(u"own"_s)->owner);

        // Records bob's role index on every dataChanged, so a flash of the old role between the
        // accept and the refreshed list would be caught.
        QList<int> indexesSeen;
        connect(&p.state.memberModel(), &QAbstractItemModel::dataChanged, this, [&] {
            if (const AdminMemberRow *bob = p.row(u"bob"_s))
                indexesSeen.append(int(admin::offeredRoles().indexOf(bob->role)));
        });
        QSignalSpy messages(&p.state, &ScreenState::messageShown);
        // roles::parse turns the column text into a Role, and its index in offeredRoles is what
        // the drop-down would pass.
        p.state.changeRole(u"bob"_s, int(admin::offeredRoles().indexOf(roles::parse(role))));
        // Right after the call, before any reply, the row is marked changing and already shows the
        // chosen role.
        QVERIFY(p.row(u"bob"_s)->changing);
        QCOMPARE(p.row(u"bob"_s)->role, roles::parse(role));

        QTRY_VERIFY(!p.row(u"bob"_s)->changing);
        QCOMPARE(int(admin::offeredRoles().indexOf(p.row(u"bob"_s)->role)), finalIndex);
        const QList<RecordedRequest> patches =
            requestsTo(server, "PATCH", "/api/v1/communities/c1/members/bob");
        // Exactly one PATCH, whose body holds only the new role.
        QCOMPARE(patches.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(patches.first().body).object(), QJsonObject({{"role", role}}));
        // The accepted case: no message, and the member list loaded twice, on attach and after the
        // change.
        if (shown.isEmpty()) {
            QCOMPARE(messages.size(), 0);
            QVERIFY2(!indexesSeen.contains(0), "the old role showed again after the server accepted");
            QCOMPARE(requestsTo(server, "GET", "/api/v1/communities/c1/members").size(), 2); // refreshed
        } else {
            // Refused cases: one message whose first argument is the expected text.
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages.first().first().toString(), shown);
        }
    }

    // Picking the role a member already has, or changing the owner, sends nothing.
    void noChangeSendsNothing()
    {
        FakeHttpServer server([](const RecordedRequest &r) {
            if (r.target.endsWith("/members"))
                return CannedReply{
                    200, json({{"members", QJsonArray{member("own", "owner"), member("bob", "moderator")}}})};
            return CannedReply{200, json({{"invites", QJsonArray{}}})};
        });
        Panel p(server);
        QTRY_VERIFY(p.row(u"bob"_s));
        p.state.changeRole(u"bob"_s, 1); // moderator, as it is
        // The owner's row is never changed, whatever index is picked.
        p.state.changeRole(u"own"_s, 2);
        p.state.changeRole(u"bob"_s, 7); // not a role on offer
        // Gives any request 100 ms to be sent; afterwards only the loading GETs may be on record.
        QTest::qWait(100);
        QVERIFY(!p.row(u"bob"_s)->changing);
        for (const RecordedRequest &r : server.requests())
            QVERIFY2(r.method == "GET", r.method.constData());
    }

    // Somebody joining (the live event refreshes the member list) may have
    // used a listed code: the invites are read again. Other refreshes do not.
    void aNewMemberReloadsTheInvites()
    {
        // Captured by reference, so appending here changes what later member lists return.
        QJsonArray people{member("own", "owner")};
        FakeHttpServer server([&](const RecordedRequest &r) {
            if (r.target.endsWith("/members"))
                return CannedReply{200, json({{"members", people}})};
            return CannedReply{200, json({{"invites", QJsonArray{}}})};
        });
        Panel p(server);
        QTRY_VERIFY(!p.state.invitesLoading());
        QTRY_VERIFY(p.row(u"own"_s));
        const auto inviteLoads = [&] {
            return requestsTo(server, "GET", "/api/v1/communities/c1/invites").size();
        };
        // One invite load so far, the one made on attach.
        QCOMPARE(inviteLoads(), 1);
        // Invalidating with an unchanged list must not reload the invites; 150 ms gives a reload
        // time to show.
        p.container.invalidate(membersProvider(kCommunity));
        QTest::qWait(150);
        QCOMPARE(inviteLoads(), 1);
        // Now the refreshed list contains a newcomer, which triggers a second invite load.
        people.append(member("erin", "member"));
        p.container.invalidate(membersProvider(kCommunity));
        QTRY_VERIFY(p.row(u"erin"_s));
        QTRY_COMPARE(inviteLoads(), 2);
    }

    // An invite that expires while the panel is open turns unusable on screen
    // at that moment, without asking the server again.
    void anInviteExpiresWhileShown()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QJsonObject soon = singleUseInvite(u"soon"_s, false);
        // Expires 1.5 s from now; the millisecond format keeps the sub-second deadline that
        // Qt::ISODate would drop.
        soon.insert("expires_at", now.addMSecs(1500).toString(Qt::ISODateWithMs));
        FakeHttpServer server([&](const RecordedRequest &r) {
            if (r.target.endsWith("/members"))
                return CannedReply{200, json({{"members", QJsonArray{member("own", "owner")}}})};
            return CannedReply{200,
                               json({{"invites", QJsonArray{soon, singleUseInvite(u"later"_s, false)}}})};
        });
        Panel p(server);
        QTRY_VERIFY(p.state.inviteModel().find(u"soon"_s));
        QVERIFY(p.state.inviteModel().find(u"soon"_s)->usable);
        QVERIFY(p.state.inviteModel().find(u"soon"_s)->revocable);
        // Four seconds leaves ample margin over the 1.5 s until expiry.
        QTRY_VERIFY_WITH_TIMEOUT(!p.state.inviteModel().find(u"soon"_s)->usable, 4000);
        const InviteRow *expired = p.state.inviteModel().find(u"soon"_s);
        QVERIFY(!expired->revocable);
        QCOMPARE(expired->subtitle, u"Expired"_s);
        // The invite with a week to run stays usable.
        QVERIFY(p.state.inviteModel().find(u"later"_s)->usable);
        // Still one invite GET: the change came without asking the server.
        QCOMPARE(requestsTo(server, "GET", "/api/v1/communities/c1/invites").size(), 1);
    }

    // Removing asks first; a refusal shows the server's words.
    void removals_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("deletes");
        QTest::addColumn<QString>("shown");
        // Declining the prompt sends no DELETE.
        QTest::newRow("cancelled") << false << 204 << 0 << "";
        QTest::newRow("removed") << true << 204 << 1 << "";
        // A 403 shows the server's message.
        QTest::newRow("refused") << true << 403 << 1 << "You can only remove members below your role.";
    }
    void removals()
    {
        QFETCH(bool, confirmed);
        QFETCH(int, status);
        QFETCH(int, deletes);
        QFETCH(QString, shown);
        FakeHttpServer server([&](const RecordedRequest &r) {
            // DELETE gets a 204 or a refusal carrying the expected text.
            if (r.method == "DELETE")
                return status == 204 ? CannedReply{204} : error(status, shown);
            if (r.target.endsWith("/members"))
                return CannedReply{
                    200, json({{"members", QJsonArray{member("own", "owner"), member("bob", "admin")}}})};
            return CannedReply{200, json({{"invites", QJsonArray{}}})};
        });
        Panel p(server);
        QStringList asked;
        // Set after construction; records whose name is asked and answers with the row's confirmed
        // value.
        p.state.confirmRemoval = [&](const Member &m) -> QCoro::Task<std::optional<bool>> {
            asked.append(m.displayName());
            co_return confirmed;
        };
        QTRY_VERIFY(p.row(u"bob"_s));
        QSignalSpy messages(&p.state, &ScreenState::messageShown);
        test::await(p.state.removeAsync(u"own"_s)); // the owner is not removed here
        // For the owner, no prompt was even shown.
        QVERIFY(asked.isEmpty());
        test::await(p.state.removeAsync(u"bob"_s));
        // "BOB" is the upper-cased display name from member().
        QCOMPARE(asked, QStringList{u"BOB"_s});
        QCOMPARE(requestsTo(server, "DELETE", "/api/v1/communities/c1/members/bob").size(), deletes);
        QCOMPARE(messages.size(), shown.isEmpty() ? 0 : 1);
        if (!shown.isEmpty())
            QCOMPARE(messages.first().first().toString(), shown);
    }

    // A server without multi-use invites: asked for 10, it makes a single-use
    // one; the panel says so, then shows the code once.
    void theSingleUseFallBackIsToldThenTheCodeShown()
    {
        // Any POST body naming max_uses is refused with 400, a body without it gets single-use i9
        // with its code, and the list always shows i9 without a code.
        FakeHttpServer server([](const RecordedRequest &r) {
            if (r.target.endsWith("/members"))
                return CannedReply{200, json({{"members", QJsonArray{member("own", "owner")}}})};
            if (r.method == "POST") {
                if (QJsonDocument::fromJson(r.body).object().contains("max_uses"))
                    return error(400, u"Unknown field: max_uses"_s);
                return CannedReply{201, json(singleUseInvite(u"i9"_s, true))};
            }
            return CannedReply{200, json({{"invites", QJsonArray{singleUseInvite(u"i9"_s, false)}}})};
        });
        Panel p(server);
        QTRY_VERIFY(!p.state.invitesLoading());
        QSignalSpy messages(&p.state, &ScreenState::messageShown);
        // Captures log output from here on, so the last check can show the code was never logged.
        test::LogCapture log;
        p.uses = 10;
        test::await(p.state.newInviteAsync());

        // The chosen count stays 10 even though the server made a single-use invite.
        QCOMPARE(p.state.chosenUses(), 10);
        QVERIFY(!p.state.creating());
        const QList<RecordedRequest> posts = requestsTo(server, "POST", "/api/v1/communities/c1/invites");
        // Two POSTs: the first asks for 10 uses, the second repeats the request without max_uses.
        QCOMPARE(posts.size(), 2);
        // 168 hours is seven days (7 × 24), the same span as the listed invites.
        QCOMPARE(QJsonDocument::fromJson(posts[0].body).object(),
                 QJsonObject({{"expires_in_hours", 168}, {"max_uses", 10}}));
        QCOMPARE(QJsonDocument::fromJson(posts[1].body).object(), QJsonObject({{"expires_in_hours", 168}}));
        // One message, the fallback notice, before the code dialog.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), admin::multiUseFallbackMessage);
        QCOMPARE(p.codesShown.size(), 1);
        QCOMPARE(p.codesShown.first().first, u"i9"_s);
        QCOMPARE(p.codesShown.first().second, kCode);

        // Its row shows the code until the panel closes; the clipboard is the way out.
        QCOMPARE(p.state.inviteModel().rowCount(), 1);
        QCOMPARE(p.state.inviteModel().items().first().code, kCode);
        p.state.copyCode(u"i9"_s);
        QCOMPARE(p.clipboard, QStringList{kCode});
        // Closing drops the code from the row, and its title goes back to the creation date.
        p.state.close();
        QVERIFY(p.state.inviteModel().items().first().code.isEmpty());
        QVERIFY(p.state.inviteModel().items().first().title.startsWith(u"Created "_s));
        // With no code left, copying adds nothing to the clipboard.
        p.state.copyCode(u"i9"_s);
        QCOMPARE(p.clipboard.size(), 1);
        QVERIFY(!log.mentions(kCode));
    }

    // Asked for 1 or answered with as many uses as asked: no message.
    void noFallBackMessageWhenTheServerMadeWhatWasAsked()
    {
        // The POST answer echoes the asked max_uses (1 when absent) into max_uses and
        // uses_remaining, so the server always makes exactly what was asked.
        FakeHttpServer server([](const RecordedRequest &r) {
            if (r.target.endsWith("/members"))
                return CannedReply{200, json({{"members", QJsonArray{}}})};
            if (r.method == "POST") {
                QJsonObject invite = singleUseInvite(u"i3"_s, true);
                const int uses = QJsonDocument::fromJson(r.body).object().value("max_uses").toInt(1);
                invite.insert("max_uses", uses);
                invite.insert("uses_remaining", uses);
                return CannedReply{201, json(invite)};
            }
            return CannedReply{200, json({{"invites", QJsonArray{}}})};
        });
        Panel p(server);
        QSignalSpy messages(&p.state, &ScreenState::messageShown);
        // One single-use and one multi-use creation; neither should bring a fallback message.
        for (int uses : {1, 3}) {
            p.uses = uses;
            test::await(p.state.newInviteAsync());
        }
        QCOMPARE(messages.size(), 0);
        QCOMPARE(p.codesShown.size(), 2);
        // Cancelled: nothing is sent.
        p.uses.reset();
        test::await(p.state.newInviteAsync());
        // Still two POSTs: the cancelled request sent nothing.
        QCOMPARE(requestsTo(server, "POST", "/api/v1/communities/c1/invites").size(), 2);
    }

    // A refusal shows the server's words; no answer at all shows the panel's own.
    void creationFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("serverMessage");
        QTest::addColumn<QString>("shown");
        // A 403 shows the server's message word for word.
        QTest::newRow("refused") << 403 << "Only admins can manage invite codes."
                                 << "Only admins can manage invite codes.";
        // On a 500 the server's text is not shown; the panel's own message is.
        QTest::newRow("server error") << 500 << "database is locked" << "Could not create an invite.";
    }
    void creationFailures()
    {
        QFETCH(int, status);
        QFETCH(QString, serverMessage);
        QFETCH(QString, shown);
        FakeHttpServer server([&](const RecordedRequest &r) {
            if (r.method == "POST")
                return error(status, serverMessage);
            if (r.target.endsWith("/members"))
                return CannedReply{200, json({{"members", QJsonArray{}}})};
            return CannedReply{200, json({{"invites", QJsonArray{}}})};
        });
        Panel p(server);
        QSignalSpy messages(&p.state, &ScreenState::messageShown);
        p.uses = 1;
        test::await(p.state.newInviteAsync());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), shown);
        // After a failure, creating is cleared and no code was shown.
        QVERIFY(!p.state.creating());
        QVERIFY(p.codesShown.isEmpty());
    }

    // An invite list that cannot be read shows none; a slower earlier answer
    // never replaces a newer one.
    void inviteLists()
    {
        // Counts invite-list requests only; member requests return before the increment.
        int calls = 0;
        FakeHttpServer server([&](const RecordedRequest &r) {
            if (r.target.endsWith("/members"))
                return CannedReply{200, json({{"members", QJsonArray{}}})};
            ++calls;
            // The first load, started on attach, is refused, and the panel shows zero rows.
            if (calls == 1)
                return error(403, u"Only admins can manage invite codes."_s);
            // The second answer arrives after 300 ms, behind the third.
            if (calls == 2) // slow, and already out of date when it arrives
                return CannedReply{200,
                                   json({{"invites", QJsonArray{singleUseInvite(u"old"_s, false)}}}),
                                   "application/json",
                                   false,
                                   false,
                                   -1,
                                   300};
            return CannedReply{200, json({{"invites", QJsonArray{singleUseInvite(u"new"_s, false)}}})};
        });
        Panel p(server);
        QTRY_VERIFY(!p.state.invitesLoading());
        QCOMPARE(p.state.inviteModel().rowCount(), 0);
        // Starts the second load without waiting; 50 ms lets its request go out first.
        spawn(p.state.loadInvites());
        QTest::qWait(50);
        // The third load is awaited and comes back at once with "new".
        test::await(p.state.loadInvites());
        // 400 ms outlasts the 300 ms delay, so the stale answer has arrived by the checks.
        QTest::qWait(400);
        // Still only "new": the late "old" answer did not replace it.
        QCOMPARE(p.state.inviteModel().rowCount(), 1);
        QCOMPARE(p.state.inviteModel().items().first().id, u"new"_s);
        QVERIFY(!p.state.invitesLoading());
    }
};

VELMORA_TEST(TestAdminPanel)
#include "test_admin_panel.moc"
