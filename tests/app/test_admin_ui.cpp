// "Manage community" in the real window against the dev server, as an admin
// who is not the owner: opened from the community menu; an invite for five
// people is made, copied and used by somebody registering, its row counts
// down, and it is revoked; a role change the server refuses goes back, one it
// accepts stays; codes are forgotten when the panel closes. Then a community
// of 2,000 members: the panel makes only the rows in view.

#include "answering.h"
#include "await_task.h"
#include "dev_server_fixture.h"
#include "fake_credential_store.h"
#include "providers/list_providers.h"
#include "providers/session_providers.h"
#include "providers/theme_providers.h"
#include "test_registry.h"
#include "ui_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Mounts the real app window against a server origin and signs in one account. The caller's
// overrides come first, followed by a fake credential store and a fixed system appearance. The
// helpers look up items by objectName and prefer a visible one, because delegates and fading
// popups can share a name.
struct SignedInApp {
    // The provider override below gets a cast copy of this same pointer, so the app and this
    // struct share one store.
    std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
    std::unique_ptr<MountedApp> app;

    SignedInApp(const QUrl &origin, const QString &username, const QString &password,
                std::vector<Override> overrides = {})
    {
        // These two overrides are appended after the caller's, so the caller's list cannot leave
        // the credential store or the appearance unset.
        overrides.push_back(credentialStoreProvider.overrideWithValue(
            std::static_pointer_cast<CredentialStore>(credentials)));
        overrides.push_back(systemAppearanceProvider.overrideWithValue(
            std::shared_ptr<SystemAppearance>(std::make_shared<FixedAppearance>(false))));
        app = std::make_unique<MountedApp>(AppConfig(origin.toString(), true), std::move(overrides));
        auto &session = app->container().notifier(currentUserProvider);
        (void)QTest::qWaitFor([&] { return !session.state().isLoading(); }, 15000);
        await(session.signIn(username, password));
    }
    // Returns the first visible item with this name. Otherwise it falls back to find(), which may
    // return a hidden item or null.
    QQuickItem *item(const QString &name) const
    {
        for (QQuickItem *i : app->findAll(name))
            if (i->isVisible())
                return i;
        return app->find(name);
    }
    bool shown(const QString &name) const
    {
        QQuickItem *i = item(name);
        return i && i->isVisible();
    }
    // Gives an empty string when no item has the name, so comparisons against it fail instead of
    // crashing.
    QString text(const QString &name) const
    {
        QQuickItem *i = item(name);
        return i ? i->property("text").toString() : QString();
    }
    // QVERIFY2 returns from this function on failure. The caller's next steps still run, but the
    // test is already marked failed, with the name as the message.
    void clickItem(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target && target->isVisible(), qPrintable(name));
        click(&app->view(), target);
    }
    // Opens "Manage community" from the community's menu on the rail.
    void openPanel(const QString &communityId)
    {
        // A message banner lies over the top of the rail.
        if (shown(u"messageDismiss"_s)) {
            clickItem(u"messageDismiss"_s);
            QTRY_VERIFY(!shown(u"messageBanner"_s));
        }
        QQuickItem *avatar = item(u"communityAvatar_"_s + communityId);
        QVERIFY(avatar);
        // A right-click at the avatar's settled centre opens the community's context menu.
        QTest::mouseClick(&app->view(), Qt::RightButton, Qt::NoModifier, settledCentre(avatar));
        QQuickItem *entry = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Scans menuEntry0 to menuEntry7 for the visible entry labelled "Manage
                // community", so the entry's position in the menu does not matter. The search
                // gives up after 5 s.
                for (int i = 0; i < 8 && !entry; ++i)
                    if (QQuickItem *e = item(u"menuEntry%1"_s.arg(i));
                        e && e->isVisible() && e->property("text").toString() == u"Manage community"_s)
                        entry = e;
                return entry != nullptr;
            },
            5000));
        click(&app->view(), entry);
        QVERIFY(waitForItem(*app, u"adminList"_s));
        QTest::qWait(300); // the opening transition
    }
    // Picks `label` in the role drop-down of a member, as a person does.
    void pickRole(const QString &userId, const QString &label)
    {
        QQuickItem *box = item(u"roleBox_"_s + userId);
        QVERIFY(box);
        clickItem(u"roleBox_"_s + userId);
        // In this drop-down's own list (another one may still be fading out).
        QObject *popup = box->property("popup").value<QObject *>();
        QVERIFY(popup);
        QQuickItem *choice = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                auto *list = popup->property("contentItem").value<QQuickItem *>();
                choice = list && popup->property("opened").toBool() ? findChoice(list, label) : nullptr;
                return choice != nullptr;
            },
            5000));
        // A short pause lets the list settle before the click. The step is finished only when this
        // popup is no longer visible.
        QTest::qWait(200);
        click(&app->view(), choice);
        QTRY_VERIFY(!popup->property("visible").toBool());
    }
    // Depth-first search for the first visible button whose text equals the label. Items that are
    // not buttons are skipped, but their children are still searched.
    static QQuickItem *findChoice(QQuickItem *under, const QString &label)
    {
        for (QQuickItem *child : under->childItems()) {
            if (child->isVisible() && child->inherits("QQuickAbstractButton")
                && child->property("text").toString() == label)
                return child;
            if (QQuickItem *found = findChoice(child, label))
                return found;
        }
        return nullptr;
    }
    // Counts every item under the window's content item whose objectName starts with
    // adminMemberRow_, visible or not. This is how many member rows exist, not how many are on
    // screen.
    int membersMade() const
    {
        int n = 0;
        countRows(app->view().contentItem(), n);
        return n;
    }
    static void countRows(QQuickItem *under, int &n)
    {
        for (QQuickItem *child : under->childItems()) {
            if (child->objectName().startsWith(u"adminMemberRow_"_s))
                ++n;
            countRows(child, n);
        }
    }
};

// Reads the member list straight from the server with the given token. It returns the matching
// member's role, or an empty string if the user is not listed.
QString roleOnServer(DevServerFixture &server, const QString &communityId, const QString &userId,
                     const QString &token)
{
    const auto r = server.call("GET", u"/communities/%1/members"_s.arg(communityId), {}, token);
    for (const QJsonValueConstRef m : r.json().value(u"members"_s).toArray())
        if (m.toObject().value(u"user_id"_s).toString() == userId)
            return m.toObject().value(u"role"_s).toString();
    return {};
}

} // namespace

// One dev server serves both test functions. It is started once, and its errorString becomes the
// failure message if the start fails.
class TestAdminUi : public QObject {
    Q_OBJECT

    DevServerFixture m_server;

private slots:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }

    void managingACommunity()
    {
        const QString community = m_server.communityId();
        const DevServerFixture::Account owner = m_server.signInOwner();
        const DevServerFixture::Account alice = m_server.registerUser(u"alice"_s);
        const DevServerFixture::Account carol = m_server.registerUser(u"carol"_s);
        const DevServerFixture::Account dave = m_server.registerUser(u"dave"_s);
        // The owner makes alice and carol admins. Alice signs in as the acting admin, and carol is
        // the peer admin whose demotion must be refused later.
        for (const QString &admin : {alice.userId, carol.userId}) {
            const auto r = m_server.call("PATCH", u"/communities/%1/members/%2"_s.arg(community, admin),
                                         {{"role", "admin"}}, owner.accessToken);
            QVERIFY2(r.status == 204, r.body.constData());
        }

        SignedInApp s(m_server.origin(), alice.username, alice.password);
        QVERIFY(waitForItem(*s.app, u"communityAvatar_"_s + community, 20000));
        QTest::qWait(300);
        s.openPanel(community);
        QCOMPARE(s.text(u"adminTitle"_s), u"Manage community"_s);
        QVERIFY(waitForItem(*s.app, u"adminMemberRow_"_s + dave.userId, 10000));
        // The owner's row shows a label in place of the role drop-down and the remove button.
        QVERIFY(s.shown(u"ownerLabel_"_s + owner.userId));
        QVERIFY(!s.shown(u"roleBox_"_s + owner.userId));
        QVERIFY(!s.shown(u"removeMember_"_s + owner.userId));
        QCOMPARE(s.item(u"roleBox_"_s + carol.userId)->property("currentText").toString(), u"Admin"_s);
        QCOMPARE(s.item(u"roleBox_"_s + dave.userId)->property("currentText").toString(), u"Member"_s);

        // A new invite for five people: the chips say what it is worth.
        s.clickItem(u"newInvite"_s);
        // The default explanation describes a single-use invite. Picking the five-use chip must
        // change it to the five-use warning.
        QVERIFY(waitForItem(*s.app, u"usesChip5"_s));
        QCOMPARE(s.text(u"inviteUsesExplanation"_s), u"It stops working as soon as somebody uses it."_s);
        s.clickItem(u"usesChip5"_s);
        QTRY_COMPARE(
            s.text(u"inviteUsesExplanation"_s),
            u"Anyone holding this code can join, up to 5 times. It is worth as much as 5 accounts if it "
            "leaks."_s);
        s.clickItem(u"inviteUsesCreate"_s);

        // Shown once, copied to the clipboard.
        QQuickItem *codeText = waitForItem(*s.app, u"inviteCodeText"_s, 10000);
        QVERIFY(codeText);
        const QString code = codeText->property("text").toString();
        // Four groups of four capital letters or digits joined by hyphens, e.g.
        // "AB12-CD34-EF56-GH78".
        QVERIFY2(QRegularExpression(u"^[A-Z0-9]{4}(-[A-Z0-9]{4}){3}$"_s).match(code).hasMatch(),
                 "not a code");
        QVERIFY(codeText->property("selectByMouse").toBool());
        QString inviteId;
        // Walks the QObject parents of the code text until one carries a non-empty inviteId
        // property.
        for (QObject *o = codeText; o && inviteId.isEmpty(); o = o->parent())
            inviteId = o->property("inviteId").toString();
        QVERIFY(!inviteId.isEmpty());
        // The clipboard is cleared first, so matching the code afterwards shows that the copy
        // button wrote it. Copying also closes the code view.
        QGuiApplication::clipboard()->clear();
        s.clickItem(u"inviteCodeCopy"_s);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), code);
        QTRY_VERIFY(!s.shown(u"inviteCodeText"_s));

        // Its row keeps the code while the panel is open.
        QVERIFY(waitForItem(*s.app, u"inviteRow_"_s + inviteId, 10000));
        QCOMPARE(s.text(u"inviteCode_"_s + inviteId), code);
        QVERIFY(s.shown(u"copyCode_"_s + inviteId));
        // The subtitle counts remaining uses against the total, with a middle dot (U+00B7) before
        // the expiry.
        QVERIFY(s.text(u"inviteSubtitle_"_s + inviteId).startsWith(u"5 of 5 left \u00b7 expires "_s));
        QVERIFY(s.shown(u"revoke_"_s + inviteId));

        // Somebody registers with it: the row counts down.
        const auto erin = m_server.call("POST", u"/auth/register"_s,
                                        {{"invite_code", code},
                                         {"username", "erin"},
                                         {"display_name", "Erin"},
                                         {"password", "correct horse battery"}});
        QVERIFY2(erin.status == 201, erin.body.constData());
        QTRY_VERIFY_WITH_TIMEOUT(
            s.text(u"inviteSubtitle_"_s + inviteId).startsWith(u"4 of 5 left \u00b7 expires "_s), 10000);
        QCOMPARE(s.text(u"inviteCode_"_s + inviteId), code);
        // The list is scrolled to its end so the invite rows are in the screenshot.
        QMetaObject::invokeMethod(s.item(u"adminList"_s), "positionViewAtEnd");
        QTest::qWait(300);
        const QString shot = s.app->screenshot(u"admin-panel"_s);
        qInfo("screenshot: %s", qPrintable(shot));

        // Revoked: gone from the server and from the list.
        s.clickItem(u"revoke_"_s + inviteId);
        QTRY_VERIFY_WITH_TIMEOUT(!s.shown(u"inviteRow_"_s + inviteId), 10000);
        // Checked with the owner's token: the revoked id must not appear among the community's
        // invites.
        const auto invites =
            m_server.call("GET", u"/communities/%1/invites"_s.arg(community), {}, owner.accessToken);
        for (const QJsonValueConstRef i : invites.json().value(u"invites"_s).toArray())
            QVERIFY(i.toObject().value(u"id"_s).toString() != inviteId);

        // A change the server refuses (an admin cannot demote another admin) goes back.
        QMetaObject::invokeMethod(s.item(u"adminList"_s), "positionViewAtBeginning");
        QTest::qWait(300);
        s.pickRole(carol.userId, u"Member"_s);
        QVERIFY(waitForItem(*s.app, u"messageText"_s, 10000));
        QCOMPARE(s.text(u"messageText"_s), u"You can only assign roles below your own."_s);
        // After the refusal the drop-down returns to Admin and stays usable, and the server still
        // has carol as admin.
        QTRY_COMPARE(s.item(u"roleBox_"_s + carol.userId)->property("currentText").toString(), u"Admin"_s);
        QVERIFY(s.item(u"roleBox_"_s + carol.userId)->isEnabled());
        QCOMPARE(roleOnServer(m_server, community, carol.userId, owner.accessToken), u"admin"_s);

        // One it accepts stays.
        s.pickRole(dave.userId, u"Moderator"_s);
        // The server is polled until dave is a moderator. The drop-down must then be enabled again
        // and show the new role.
        QTRY_COMPARE_WITH_TIMEOUT(roleOnServer(m_server, community, dave.userId, owner.accessToken),
                                  u"moderator"_s, 10000);
        QTRY_VERIFY(s.item(u"roleBox_"_s + dave.userId)->isEnabled());
        QCOMPARE(s.item(u"roleBox_"_s + dave.userId)->property("currentText").toString(), u"Moderator"_s);

        // A code made now is forgotten when the panel closes.
        s.clickItem(u"newInvite"_s);
        QVERIFY(waitForItem(*s.app, u"inviteUsesCreate"_s));
        s.clickItem(u"inviteUsesCreate"_s);
        QVERIFY(waitForItem(*s.app, u"inviteCodeClose"_s, 10000));
        QString secondId;
        // Same parent walk as for the first invite. The row's code must still be shown after the
        // code view closes, while the panel stays open.
        for (QObject *o = s.item(u"inviteCodeText"_s); o && secondId.isEmpty(); o = o->parent())
            secondId = o->property("inviteId").toString();
        s.clickItem(u"inviteCodeClose"_s);
        QTRY_VERIFY(!s.shown(u"inviteCodeText"_s));
        QTRY_VERIFY(s.shown(u"inviteCode_"_s + secondId));
        QCOMPARE(s.text(u"inviteSubtitle_"_s + secondId).left(8), u"Expires "_s);
        // Closes the panel and waits out its transition before opening it again.
        s.clickItem(u"adminDone"_s);
        QTRY_VERIFY(!s.shown(u"adminList"_s));
        QTest::qWait(400); // the closing transition
        s.openPanel(community);
        // After reopening, the row shows a "Created" line instead of the code and has no copy
        // button.
        QTRY_VERIFY_WITH_TIMEOUT(s.shown(u"inviteCreated_"_s + secondId), 10000);
        QVERIFY(s.text(u"inviteCreated_"_s + secondId).startsWith(u"Created "_s));
        QVERIFY(!s.shown(u"inviteCode_"_s + secondId));
        QVERIFY(!s.shown(u"copyCode_"_s + secondId));
    }

    // 2,000 members: the list makes the rows in view, not one drop-down per member.
    void aLargeCommunity()
    {
        // 2,000 members where u0 is the owner and the rest are plain members. The members provider
        // is overridden with this list, so the server's own member list is not used. The owner
        // signs in.
        const QString community = m_server.communityId();
        QList<Member> many;
        for (int i = 0; i < 2000; ++i)
            many.append(Member::fromJson(QJsonObject{{"user_id", u"u%1"_s.arg(i)},
                                                     {"username", u"user%1"_s.arg(i)},
                                                     {"display_name", u"Person %1"_s.arg(i)},
                                                     {"role", i == 0 ? "owner" : "member"}}));
        SignedInApp s(m_server.origin(), m_server.ownerUsername(), m_server.ownerPassword(),
                      {membersProvider(community).overrideWith(test::answering<Member>(many))});
        QVERIFY(waitForItem(*s.app, u"communityAvatar_"_s + community, 20000));
        QTest::qWait(300);
        s.openPanel(community);
        QVERIFY(waitForItem(*s.app, u"adminMemberRow_u0"_s, 10000));
        const int made = s.membersMade();
        // Even with 2,000 members, fewer than 40 row items may exist at once.
        QVERIFY2(made > 0 && made < 40, qPrintable(u"%1 member rows made"_s.arg(made)));
        // Scrolling so row 1500 sits at the top must create that row. The total stays under 40, so
        // rows left behind are not kept.
        QMetaObject::invokeMethod(s.item(u"adminList"_s), "positionViewAtIndex", Q_ARG(int, 1500),
                                  Q_ARG(int, 0 /* ListView.Beginning */));
        QVERIFY(waitForItem(*s.app, u"adminMemberRow_u1500"_s, 5000));
        QVERIFY(s.membersMade() < 40);
    }
};

VELMORA_TEST(TestAdminUi)
#include "test_admin_ui.moc"
