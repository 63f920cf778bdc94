// The shell's rules as tables: layout by width, badge texts, the connection
// banner's words, who counts as online and in what order, the member menu,
// and where a ring goes.

#include "features/shell/app_shell.h"
#include "features/shell/channel_sidebar.h"
#include "features/shell/management.h"
#include "features/shell/member_sidebar.h"
#include "features/shell/rail.h"
#include "test_registry.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

using namespace velmora;

namespace {

// Display names differ from ids so ordering by name is visible. A disabled member gets a
// disabled_at field, which the group rows expect to be hidden.
Member member(const QString &id, const QString &name, const QString &role = QStringLiteral("member"),
              bool online = false, bool disabled = false)
{
    QJsonObject json{{"user_id", id}, {"username", id}, {"display_name", name}, {"role", role}, {"online", online}};
    if (disabled)
        json.insert("disabled_at", "2026-01-01T00:00:00Z");
    return Member::fromJson(json);
}

// Every channel belongs to c1 and is named by its id.
Channel channel(const QString &id, const QString &kind)
{
    return Channel::fromJson(QJsonObject{{"id", id}, {"name", id}, {"kind", kind}, {"community_id", "c1"}});
}

// Member rows appear as their text, and any other kind of row (headings, the empty notice) appears
// in square brackets, so the expected lists show the structure.
QStringList shown(const QList<MemberRow> &rows)
{
    QStringList out;
    for (const MemberRow &r : rows)
        out << (r.kind == MemberRow::Kind::member ? r.text : QLatin1Char('[') + r.text + QLatin1Char(']'));
    return out;
}

} // namespace

// Only free functions are exercised here; no container or shell is built.
class TestShellRules : public QObject {
    Q_OBJECT
private slots:
    void layoutByWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("layout");
        // The cut points are 700 and 1000. Since 699.5 is still compact, the width is not rounded
        // up. NaN falls through to wide.
        QTest::newRow("699") << 699.0 << int(ShellLayout::compact);
        QTest::newRow("699.5") << 699.5 << int(ShellLayout::compact);
        QTest::newRow("700") << 700.0 << int(ShellLayout::medium);
        QTest::newRow("999") << 999.0 << int(ShellLayout::medium);
        QTest::newRow("1000") << 1000.0 << int(ShellLayout::wide);
        QTest::newRow("not a number") << std::nan("") << int(ShellLayout::wide);
    }
    void layoutByWidth()
    {
        QFETCH(double, width);
        QFETCH(int, layout);
        QCOMPARE(int(shellLayoutFor(width)), layout);
    }

    void badgeTexts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // Zero and negative counts give no badge text, 1 to 99 show the number, and 100 or more is
        // capped at "99+".
        QTest::newRow("0") << 0 << "";
        QTest::newRow("1") << 1 << "1";
        QTest::newRow("99") << 99 << "99";
        QTest::newRow("100") << 100 << "99+";
        QTest::newRow("negative") << -3 << "";
    }
    void badgeTexts()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(badgeText(count), text);
    }

    void avatarLetters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("letter");
        // The expected letter is upper-cased, É from é. An empty name gives "?". The emoji row
        // expects the emoji together with its modifier, which spans more than one UTF-16 unit, so
        // taking the first QChar would fail it.
        QTest::newRow("word") << "book club" << "B";
        QTest::newRow("empty") << "" << "?";
        QTest::newRow("accented") << QString::fromUtf8("élan") << QString::fromUtf8("É");
        QTest::newRow("emoji with modifier") << QString::fromUtf8("👍🏽 fans") << QString::fromUtf8("👍🏽");
    }
    void avatarLetters()
    {
        QFETCH(QString, name);
        QFETCH(QString, letter);
        QCOMPARE(avatarLetter(name), letter);
    }

    void connectionBanner_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("text");
        using K = ConnectionBannerState::Kind;
        // The Hidden kind is empty at any width, and Reconnecting is short even at 100.
        // Disconnected keeps its full sentence from 260 wide and drops to one word at 259.
        QTest::newRow("connected") << int(K::Hidden) << 800.0 << "";
        QTest::newRow("reconnecting") << int(K::Reconnecting) << 100.0 << QString::fromUtf8("Reconnecting…");
        QTest::newRow("disconnected, 260 wide")
            << int(K::Disconnected) << 260.0 << QString::fromUtf8("Disconnected — new messages will not appear");
        QTest::newRow("disconnected, 259 wide") << int(K::Disconnected) << 259.0 << "Disconnected";
    }
    void connectionBanner()
    {
        QFETCH(int, kind);
        QFETCH(double, width);
        QFETCH(QString, text);
        // The kind is stored in the table as an int, so the enum needs no metatype of its own, and
        // is cast back here.
        QCOMPARE(ConnectionBannerState::textFor(static_cast<ConnectionBannerState::Kind>(kind), width), text);
    }

    void memberGroups_data()
    {
        QTest::addColumn<QList<Member>>("members");
        QTest::addColumn<QStringList>("inVoice");
        QTest::addColumn<QStringList>("presenceOnline");
        QTest::addColumn<QStringList>("presenceOffline");
        QTest::addColumn<QStringList>("rows");

        // Trace of the first row. bob, Alice and carol are online. zed, the owner, is offline. dan
        // is disabled and left out. Within a role, names sort ignoring case, so Alice precedes
        // bob. The result is ONLINE 3: Alice, bob, carol, then OFFLINE 1: zed.
        const QList<Member> mixed{member("u1", "bob", "admin", true), member("u2", "Alice", "admin", true),
                                  member("u3", "zed", "owner"), member("u4", "carol", "member", true),
                                  member("u5", "dan", "moderator", false, true)};
        QTest::newRow("role then name, ignoring case; disabled hidden")
            << mixed << QStringList{} << QStringList{} << QStringList{}
            << QStringList{QString::fromUtf8("[ONLINE — 3]"), "Alice", "bob", "carol",
                           QString::fromUtf8("[OFFLINE — 1]"), "zed"};
        // zed is in voice, though presence says offline, so zed counts as online. zed is listed
        // first because the owner sorts before the admins. With nobody offline, the offline
        // heading disappears.
        QTest::newRow("in voice wins over presence saying offline")
            << mixed << QStringList{"u3"} << QStringList{} << QStringList{"u3"}
            << QStringList{QString::fromUtf8("[ONLINE — 4]"), "zed", "Alice", "bob", "carol"};
        // Presence marks u3 online and u1 offline, overriding the list's flags: zed moves into
        // ONLINE, ahead of the admins, and bob drops to OFFLINE.
        QTest::newRow("presence wins over the list's flag")
            << mixed << QStringList{} << QStringList{"u3"} << QStringList{"u1"}
            << QStringList{QString::fromUtf8("[ONLINE — 3]"), "zed", "Alice", "carol",
                           QString::fromUtf8("[OFFLINE — 1]"), "bob"};
        // The ONLINE heading stays even at 0 and is followed by the notice row; OFFLINE is shown
        // because one member is offline.
        QTest::newRow("nobody online, and no offline heading when nobody is offline")
            << QList<Member>{member("u1", "bob")} << QStringList{} << QStringList{} << QStringList{}
            << QStringList{QString::fromUtf8("[ONLINE — 0]"), "[Nobody else is here.]",
                           QString::fromUtf8("[OFFLINE — 1]"), "bob"};
        // With everyone online, there is no OFFLINE heading at all.
        QTest::newRow("everybody online")
            << QList<Member>{member("u1", "bob", "member", true)} << QStringList{} << QStringList{} << QStringList{}
            << QStringList{QString::fromUtf8("[ONLINE — 1]"), "bob"};
    }
    void memberGroups()
    {
        QFETCH(QList<Member>, members);
        QFETCH(QStringList, inVoice);
        QFETCH(QStringList, presenceOnline);
        QFETCH(QStringList, presenceOffline);
        QFETCH(QStringList, rows);
        // With no entry in the map, the list's own online flag stands, as in the first row.
        QHash<QString, bool> presence;
        for (const QString &id : presenceOnline)
            presence.insert(id, true);
        for (const QString &id : presenceOffline)
            presence.insert(id, false);
        const QSet<QString> voice(inVoice.begin(), inVoice.end());
        QCOMPARE(shown(memberRows(members, voice, presence)), rows);
    }

    void memberMenu_data()
    {
        // voice and others switch entries off. A false voice gives "This community has no voice
        // channel", and a false others gives "You are only in this one".
        QTest::addColumn<bool>("self");
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("voice");
        QTest::addColumn<bool>("others");
        QTest::addColumn<QStringList>("entries"); // title:enabled:subtitle

        // For oneself, a single disabled entry explains where volume and mute live, whatever the
        // role and flags.
        QTest::newRow("self") << true << int(Role::admin) << true << true
                              << QStringList{"This is you:0:Your own volume and mute are in the call controls"};
        QTest::newRow("everything possible")
            << false << int(Role::member) << true << true
            << QStringList{"Message:1:", "Ask to join voice:1:Sends a quiet nudge, nothing rings",
                           "Add to another community:1:", "Remove from community:1:"};
        // Each disabled entry carries a subtitle giving its reason. The owner's removal is refused
        // even though the menu is for someone else.
        QTest::newRow("owner, no voice channel, a single community")
            << false << int(Role::owner) << false << false
            << QStringList{"Message:1:", "Ask to join voice:0:This community has no voice channel",
                           "Add to another community:0:You are only in this one",
                           "Remove from community:0:The owner cannot be removed"};
    }
    void memberMenu()
    {
        QFETCH(bool, self);
        QFETCH(int, role);
        QFETCH(bool, voice);
        QFETCH(bool, others);
        QFETCH(QStringList, entries);
        QStringList got;
        for (const MemberMenuEntry &e : memberMenuEntries(self, static_cast<Role>(role), voice, others))
            got << QStringLiteral("%1:%2:%3").arg(e.title).arg(e.enabled ? 1 : 0).arg(e.subtitle);
        QCOMPARE(got, entries);
        // Only an enabled removal is drawn in the error colour.
        const auto all = memberMenuEntries(self, static_cast<Role>(role), voice, others);
        // Only the "everything possible" row has an enabled removal, so it is the only row with a
        // destructive entry.
        for (const MemberMenuEntry &e : all)
            QCOMPARE(e.destructive, e.value == QStringLiteral("remove") && e.enabled);
    }

    // Entries as "value:title:subtitle", a "|" before a divider.
    void channelMenu_data()
    {
        QTest::addColumn<bool>("voice");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<int>("unread");
        QTest::addColumn<QStringList>("entries");
        // Rename carries a divider in the text rows; in the voice row it comes first, so it has
        // none.
        const QString rename = QStringLiteral("|rename:Rename channel:");
        const QString remove = QStringLiteral("delete:Delete channel:");
        // Unmuted text shows the fixed mute subtitle. Muted text shows the subtitle passed in. Any
        // unread count adds "Mark as read" behind its own divider. A voice channel gets neither
        // entry, even with a count of 2.
        QTest::newRow("text, nothing unread")
            << false << false << 0
            << QStringList{QStringLiteral("mute:Mute channel:Keeps counting, stops drawing attention"), rename, remove};
        QTest::newRow("text, unread and muted")
            << false << true << 3
            << QStringList{QStringLiteral("unmute:Unmute channel:Only when mentioned, 1h left"),
                           QStringLiteral("|read:Mark as read:"), rename, remove};
        QTest::newRow("voice: no mute, no mark as read, even with a count")
            << true << false << 2 << QStringList{QStringLiteral("rename:Rename channel:"), remove};
    }
    void channelMenu()
    {
        QFETCH(bool, voice);
        QFETCH(bool, muted);
        QFETCH(int, unread);
        QFETCH(QStringList, entries);
        QStringList got;
        for (const MenuEntry &e :
             channelMenuEntries(voice, muted, QStringLiteral("Only when mentioned, 1h left"), unread))
            got << QStringLiteral("%1%2:%3:%4").arg(e.dividerBefore ? QStringLiteral("|") : QString(), e.value,
                                                      e.title, e.subtitle);
        QCOMPARE(got, entries);
    }

    // The community menu by its own mute: the entry's words change, its value does not.
    void communityMenu_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QStringList>("entries");
        // The first three entries do not depend on the mute state.
        const QStringList around{QStringLiteral("text:New text channel:"), QStringLiteral("voice:New voice channel:"),
                                 QStringLiteral("|manage:Manage community:")};
        // The value stays "mute" in both rows while the title and subtitle change. The "!" marks
        // the delete entry as destructive.
        QTest::newRow("not muted") << false
                                   << (around + QStringList{QStringLiteral("|mute:Mute community:Silences every channel in it"),
                                                           QStringLiteral("|delete!:Delete community:")});
        QTest::newRow("muted until turned back on")
            << true
            << (around + QStringList{QStringLiteral("|mute:Unmute community:Muted, until you turn it back on"),
                                     QStringLiteral("|delete!:Delete community:")});
    }
    void communityMenu()
    {
        QFETCH(bool, muted);
        QFETCH(QStringList, entries);
        QStringList got;
        // The muted subtitle is the string passed in; the unmuted one is fixed.
        for (const MenuEntry &e : communityMenuEntries(muted, QStringLiteral("Muted, until you turn it back on")))
            got << QStringLiteral("%1%2%3:%4:%5")
                       .arg(e.dividerBefore ? QStringLiteral("|") : QString(), e.value,
                            e.destructive ? QStringLiteral("!") : QString(), e.title, e.subtitle);
        QCOMPARE(got, entries);
    }

    // "Delete for everyone" is enabled only by the community's name as typed.
    void deleteCommunityConfirmation_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("enables");
        // Both sides are trimmed and case is ignored, but inner spaces must match. A prefix or an
        // empty entry never enables the button.
        QTest::newRow("exact") << "Book club" << "Book club" << true;
        QTest::newRow("other case, spaces around") << "  BOOK CLUB " << "Book club" << true;
        QTest::newRow("the name has spaces around") << "book club" << " Book club  " << true;
        QTest::newRow("one wrong letter") << "Book clup" << "Book club" << false;
        QTest::newRow("a prefix only") << "Book" << "Book club" << false;
        QTest::newRow("nothing typed") << "" << "Book club" << false;
        QTest::newRow("inner spaces count") << "Bookclub" << "Book club" << false;
    }
    void deleteCommunityConfirmation()
    {
        QFETCH(QString, typed);
        QFETCH(QString, name);
        QFETCH(bool, enables);
        QCOMPARE(confirmsCommunityName(typed, name), enables);
    }

    // A 403 says who may do it; anything else is the server's own sentence.
    void refusals_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString server = QStringLiteral("The channel was not found.");
        // Only a 403 maps to a per-action sentence. Any other status, such as 409, 404 or 500,
        // returns the server sentence given, even for deleting a community.
        QTest::newRow("create, 403") << int(ManagementAction::createChannel) << 403
                                     << "Only moderators and admins can create channels here.";
        QTest::newRow("rename, 403") << int(ManagementAction::renameChannel) << 403
                                     << "Only moderators and admins can rename channels.";
        QTest::newRow("delete channel, 403") << int(ManagementAction::deleteChannel) << 403
                                             << "Only moderators and admins can delete channels.";
        QTest::newRow("delete community, 403") << int(ManagementAction::deleteCommunity) << 403
                                               << "Only the owner can delete a community.";
        QTest::newRow("create, 409") << int(ManagementAction::createChannel) << 409 << server;
        QTest::newRow("rename, 404") << int(ManagementAction::renameChannel) << 404 << server;
        QTest::newRow("delete community, 500") << int(ManagementAction::deleteCommunity) << 500 << server;
    }
    void refusals()
    {
        QFETCH(int, action);
        QFETCH(int, status);
        QFETCH(QString, message);
        // The same server sentence is passed for every row, so the expected text shows whether it
        // was used.
        QCOMPARE(refusalMessage(ManagementAction(action), status, QStringLiteral("The channel was not found.")),
                 message);
    }

    void channelNames_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("problem");
        // Input is trimmed and lowered before the checks, so "  Off-Topic_2 " passes. Whitespace
        // alone counts as empty. 48 characters pass and 49 fail. Inner spaces and "#" break the
        // character rule.
        QTest::newRow("upper case is lowered") << "  Off-Topic_2 " << "";
        QTest::newRow("empty") << "   " << "A name is required";
        QTest::newRow("49 characters") << QString(49, QLatin1Char('a')) << "At most 48 characters";
        QTest::newRow("48 characters") << QString(48, QLatin1Char('a')) << "";
        QTest::newRow("a space inside") << "off topic" << "Only lowercase letters, digits, _ and -";
        QTest::newRow("a hash") << "#general" << "Only lowercase letters, digits, _ and -";
    }
    void channelNames()
    {
        QFETCH(QString, typed);
        QFETCH(QString, problem);
        QCOMPARE(channelNameProblem(typed), problem);
    }

    void ringTargets_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QList<Channel>>("channels");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("ask");
        const QList<Channel> two{channel("t", "text"), channel("v1", "voice"), channel("v2", "voice")};
        // A call already running elsewhere is the target whatever this community's channels are,
        // and no choice is asked.
        QTest::newRow("in a call of another community") << "elsewhere" << two << "elsewhere" << false;
        QTest::newRow("one voice channel") << "" << QList<Channel>{channel("t", "text"), channel("v1", "voice")}
                                           << "v1" << false;
        // With two voice channels, there is no target; instead needsChoice asks the user to pick.
        QTest::newRow("two voice channels: ask") << "" << two << "" << true;
        QTest::newRow("no voice channel") << "" << QList<Channel>{channel("t", "text")} << "" << false;
    }
    void ringTargets()
    {
        QFETCH(QString, call);
        QFETCH(QList<Channel>, channels);
        QFETCH(QString, target);
        QFETCH(bool, ask);
        // needsChoice starts as true, so the rows expecting false prove the function writes it
        // rather than leaving it untouched.
        bool needsChoice = true;
        // An empty column means the user is in no call.
        const auto got = ringTarget(call.isEmpty() ? std::nullopt : std::optional<QString>(call), channels, needsChoice);
        // A missing target compares as an empty string against the column.
        QCOMPARE(got.value_or(QString()), target);
        QCOMPARE(needsChoice, ask);
    }
};

VELMORA_TEST(TestShellRules)
#include "test_shell_rules.moc"
