// The shared controls in a real window: text from others is shown as written
// and loads nothing, every text reaches assistive technology with its words,
// buttons answer the keyboard, and menus and choosers are questions a screen
// awaits.

#include "core/choose.h"
#include "core/confirm.h"
#include "core/messages.h"
#include "test_registry.h"
#include "ui_support.h"

#include <QAccessible>
#include <QCoro/QCoroTask>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTcpServer>

#include <optional>

using namespace velmora;
using namespace velmora::test;

namespace {

// The same config for every test, each of which mounts its own window.
const AppConfig devConfig(QStringLiteral("http://127.0.0.1:8477"), true);

// One row of the accessibility snapshot; passwordEdit copies the platform state flag that tells
// assistive technology to mask the value.
struct Node {
    QAccessible::Role role;
    QString name;
    QString value;
    bool passwordEdit = false;
};

// What assistive technology finds: every accessible object under the window,
// with its role, name and value, as the platform bridge reads them.
void collect(QAccessibleInterface *iface, QList<Node> &out, int depth = 0)
{
    // The depth cap of 64 bounds the recursion on very deep trees.
    if (!iface || depth > 64)
        return;
    // An invisible node is left out of the list, but its children are still visited, so visible
    // items under it are found.
    if (!iface->state().invisible)
        out.append({iface->role(), iface->text(QAccessible::Name), iface->text(QAccessible::Value),
                    iface->state().passwordEdit != 0});
    for (int i = 0; i < iface->childCount(); ++i)
        collect(iface->child(i), out, depth + 1);
}

// Takes a fresh snapshot on each call; tests call it again after anything changes.
QList<Node> accessibleTree(QQuickWindow &window)
{
    QList<Node> nodes;
    collect(QAccessible::queryAccessibleInterface(&window), nodes);
    return nodes;
}

// Matches the whole name exactly; values are not searched.
bool hasNamed(const QList<Node> &nodes, const QString &name)
{
    return std::any_of(nodes.begin(), nodes.end(), [&](const Node &n) { return n.name == name; });
}

// Starts a question and keeps its answer once it arrives.
template <class T>
struct Pending {
    // Kept apart from `answer`, because dismissing a menu or chooser also leaves `answer` empty.
    bool done = false;
    std::optional<T> answer;
    void start(QCoro::Task<std::optional<T>> task)
    {
        // Takes the task as a parameter rather than a capture, so it lives in the coroutine frame
        // after the lambda temporary is gone.
        [](Pending *self, QCoro::Task<std::optional<T>> t) -> QCoro::Task<> {
            self->answer = co_await std::move(t);
            self->done = true;
        }(this, std::move(task));
    }
};

// Indices matter to the tests: 0 is plain, 1 has a subtitle, 2 is disabled and 3 is destructive.
QList<ChoiceEntry> entries()
{
    return {
        {.title = QStringLiteral("New text channel")},
        {.title = QStringLiteral("Mute community"), .subtitle = QStringLiteral("Until you turn it back on")},
        {.title = QStringLiteral("Manage community"), .enabled = false},
        {.title = QStringLiteral("Delete community"), .destructive = true}};
}

// The item a popup lives in, for waiting until it has the keyboard.
QQuickItem *popupOf(QQuickItem *item)
{
    // Stops at the item whose parent is the overlay, or at the top of the tree when there is none.
    while (item->parentItem() && !item->parentItem()->inherits("QQuickOverlay"))
        item = item->parentItem();
    return item;
}

} // namespace

class TestKitUi : public QObject {
    Q_OBJECT

private slots:
    // Markup from another person is text: it shows literally everywhere the
    // shared controls show it, and the image it names is never requested.
    void textFromOthersIsShownAsWritten()
    {
        QTcpServer listener;
        // Port 0 picks a free port; the hostile image points at it, so any control that rendered
        // the text as rich text and fetched the image would show up as a connection.
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        int connections = 0;
        QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&] { ++connections; });
        const QString hostile =
            QStringLiteral("<b>x</b><img src=\"http://127.0.0.1:%1/p\">").arg(listener.serverPort());

        MountedApp app(devConfig);
        QQuickItem *screen = waitForItem(app, QStringLiteral("signInScreen"));
        QVERIFY(screen);

        showMessage(screen, hostile);
        Pending<bool> question;
        question.start(confirm(screen, hostile, hostile, QStringLiteral("Join")));
        QVERIFY(waitForItem(app, QStringLiteral("confirmTitle")));
        Pending<int> chooser;
        chooser.start(
            choose(screen, QStringLiteral("Pick"), hostile, {{.title = hostile, .subtitle = hostile}}));
        QVERIFY(waitForItem(app, QStringLiteral("chooserEntry0")));
        QTest::qWait(400); // drawn, and time for any request to arrive

        // The banner, the confirm title and message, and the chooser message must each hold the
        // raw string and report Qt::PlainText as their format.
        for (const char *name : {"messageText", "confirmTitle", "confirmMessage", "chooserMessage"}) {
            QQuickItem *item = app.find(QLatin1String(name));
            QVERIFY2(item, name);
            QCOMPARE(item->property("text").toString(), hostile);
            QCOMPARE(item->property("textFormat").toInt(), int(Qt::PlainText));
        }
        const QList<Node> nodes = accessibleTree(app.view());
        // The raw markup, tags included, must reach assistive technology as a name.
        QVERIFY(hasNamed(nodes, hostile));
        QCOMPARE(connections, 0);
        qInfo("screenshot: %s", qPrintable(app.screenshot(QStringLiteral("kit-plain-text"))));
    }

    // The sign-in form as a screen reader meets it: headings, the form's
    // subtitle, every caption, the server address, and a password field named
    // by its label that never reads out what was typed.
    void theSignInScreenIsReadable()
    {
        MountedApp app(devConfig);
        QQuickItem *screen = waitForItem(app, QStringLiteral("signInScreen"));
        QVERIFY(screen);
        // Gives the accessibility tree time to be built before it is read.
        QTest::qWait(100);
        QList<Node> nodes = accessibleTree(app.view());
        for (const QString &name :
             {QStringLiteral("Velmora"), QStringLiteral("Sign in to continue"), QStringLiteral("Username"),
              QStringLiteral("Password"), QStringLiteral("Sign in"), QStringLiteral("I have an invite code"),
              QStringLiteral("Show password"), devConfig.server()})
            QVERIFY2(hasNamed(nodes, name), qPrintable(name));

        QQuickItem *password = app.find(QStringLiteral("passwordField"));
        password->forceActiveFocus();
        typeText(&app.view(), QStringLiteral("hunter2-secret"));
        nodes = accessibleTree(app.view());
        // Picks the field by role and by its label's text; the typed characters must not have
        // become its name.
        auto field = std::find_if(nodes.begin(), nodes.end(), [](const Node &n) {
            return n.role == QAccessible::EditableText && n.name == QStringLiteral("Password");
        });
        QVERIFY(field != nodes.end());
        QVERIFY(field->passwordEdit);
        for (const Node &n : nodes) {
            QVERIFY2(!n.name.contains(QStringLiteral("hunter2")), "the password is readable as a name");
            QVERIFY2(!n.value.contains(QStringLiteral("hunter2")), "the password is readable as a value");
        }
        // Its value is what the screen shows: one mask character per character typed.
        QCOMPARE(field->value.size(), QStringLiteral("hunter2-secret").size());
        QAccessibleInterface *fieldIface = QAccessible::queryAccessibleInterface(password);
        QVERIFY(fieldIface && fieldIface->textInterface());
        QVERIFY(!fieldIface->textInterface()->text(0, 100).contains(QStringLiteral("hunter2")));
        // The caret sits after all 14 characters of "hunter2-secret", so the text interface still
        // counts them.
        QCOMPARE(fieldIface->textInterface()->cursorPosition(), int(QStringLiteral("hunter2-secret").size()));
        QVERIFY(fieldIface->textInterface()->characterRect(0).isValid());
        // The field must be reachable from its parent's child list, which is how a screen reader
        // walking the tree finds it.
        QVERIFY(fieldIface->parent() && fieldIface->parent()->indexOfChild(fieldIface) >= 0);
        // Shown on request, it reads as shown.
        QMetaObject::invokeMethod(app.find(QStringLiteral("passwordVisibilityToggle")), "clicked");
        QTRY_COMPARE(fieldIface->text(QAccessible::Value), QStringLiteral("hunter2-secret"));
        QVERIFY(!fieldIface->state().passwordEdit);
        QMetaObject::invokeMethod(app.find(QStringLiteral("passwordVisibilityToggle")), "clicked");
        QTRY_VERIFY(fieldIface->state().passwordEdit);

        // Registration mode: its heading line and the captions under the fields.
        QMetaObject::invokeMethod(app.find(QStringLiteral("signInModeToggle")), "clicked");
        // The invite code field appears only in registration mode, which shows the toggle has
        // taken effect.
        QTRY_VERIFY(app.find(QStringLiteral("inviteCodeField"))->isVisible());
        QTest::qWait(100);
        nodes = accessibleTree(app.view());
        for (const QString &name :
             {QStringLiteral("Create your account"), QStringLiteral("Invite code"),
              QStringLiteral("Ask whoever runs this server for a code."),
              QStringLiteral("Display name (optional)"), QStringLiteral("How your name appears to others"),
              QStringLiteral("Lowercase letters, digits, _ and - only"),
              QStringLiteral("At least 12 characters")})
            QVERIFY2(hasNamed(nodes, name), qPrintable(name));
    }

    // Buttons answer Return and Enter; a disabled one ignores assistive
    // technology's press; an icon button names itself on keyboard focus.
    void buttonsAnswerTheKeyboard()
    {
        MountedApp app(devConfig);
        QVERIFY(waitForItem(app, QStringLiteral("signInScreen")));
        QQmlComponent component(app.view().engine());
        // Built in the app's own engine, so the Velmora.Core controls resolve as they do in the
        // app.
        component.setData(R"(
            import QtQuick
            import Velmora.Core
            Column {
                property int pressed: 0
                FilledButton { objectName: "kitFilled"; text: "Go"; onClicked: parent.pressed += 1 }
                TextButton { objectName: "kitDisabled"; text: "No"; enabled: false; onClicked: parent.pressed += 100 }
                IconButton { objectName: "kitIcon"; iconName: "settings"; tooltip: "Options" }
            })",
                          QUrl());
        auto *column = qobject_cast<QQuickItem *>(component.create());
        QVERIFY2(column, qPrintable(component.errorString()));
        // Added to the window's content item and raised to z 10, so it is drawn above the sign-in
        // screen and can take focus.
        column->setParentItem(app.view().contentItem());
        column->setZ(10);

        auto *filled = column->findChild<QQuickItem *>(QStringLiteral("kitFilled"));
        filled->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&app.view(), Qt::Key_Return);
        QTest::keyClick(&app.view(), Qt::Key_Enter);
        // Return and Enter each press once; the disabled button adds 100, so any press of it would
        // show here as 102.
        QCOMPARE(column->property("pressed").toInt(), 2);

        auto *disabled = column->findChild<QQuickItem *>(QStringLiteral("kitDisabled"));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(disabled);
        QVERIFY(iface && iface->actionInterface());
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // Still 2: the press action on a disabled button is ignored.
        QCOMPARE(column->property("pressed").toInt(), 2);

        auto *icon = column->findChild<QQuickItem *>(QStringLiteral("kitIcon"));
        icon->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(icon->property("visualFocus").toBool());
        QObject *tip = nullptr;
        for (QObject *o : icon->findChildren<QObject *>())
            if (o->inherits("QQuickToolTip"))
                tip = o;
        QVERIFY(tip);
        QTRY_VERIFY(tip->property("visible").toBool()); // no pointer anywhere near it
        const QList<Node> nodes = accessibleTree(app.view());
        QVERIFY(hasNamed(nodes, QStringLiteral("Options")));
        // The caller owns the object that QQmlComponent::create() returns, so the test deletes it.
        delete column;
    }

    void menusAndChoosersAreQuestions_data()
    {
        QTest::addColumn<bool>("menu");
        QTest::addColumn<QString>("action");
        // -1 means no answer; -2 marks the disabled entry, which is handled on its own below.
        QTest::addColumn<int>("expected"); // -1: none

        QTest::newRow("menu: second entry") << true << "entry1" << 1;
        QTest::newRow("menu: the destructive entry") << true << "entry3" << 3;
        // Entry 2 is the disabled one in entries(), so clicking it must pick nothing.
        QTest::newRow("menu: a disabled entry is not picked") << true << "entry2" << -2;
        QTest::newRow("menu: escape") << true << "escape" << -1;
        QTest::newRow("chooser: first entry") << false << "entry0" << 0;
        QTest::newRow("chooser: cancel") << false << "cancel" << -1;
        QTest::newRow("chooser: escape") << false << "escape" << -1;
    }

    void menusAndChoosersAreQuestions()
    {
        QFETCH(bool, menu);
        QFETCH(QString, action);
        QFETCH(int, expected);
        MountedApp app(devConfig);
        QQuickItem *screen = waitForItem(app, QStringLiteral("signInScreen"));
        QVERIFY(screen);

        Pending<int> pending;
        // The menu opens at the point (200, 150); the chooser has an empty message and the same
        // four entries.
        pending.start(menu ? showMenu(screen, entries(), QPointF(200, 150))
                           : choose(screen, QStringLiteral("Add to which community?"), {}, entries()));
        const QString prefix = menu ? QStringLiteral("menuEntry") : QStringLiteral("chooserEntry");
        QQuickItem *first = waitForItem(app, prefix + QLatin1Char('0'));
        QVERIFY(first);
        // Time for the opening transition before anything is clicked.
        QTest::qWait(250);
        if (action == QLatin1String("entry3"))
            qInfo("screenshot: %s", qPrintable(app.screenshot(menu ? QStringLiteral("kit-menu")
                                                                   : QStringLiteral("kit-chooser"))));
        // The subtitle given to entry 1 in entries() must reach the drawn row.
        QCOMPARE(app.find(prefix + QLatin1Char('1'))->property("subtitle").toString(),
                 QStringLiteral("Until you turn it back on"));
        QVERIFY(!app.find(prefix + QLatin1Char('2'))->isEnabled());

        if (action.startsWith(QLatin1String("entry"))) {
            // mid(5) drops the "entry" prefix, so "entry3" becomes "3" and the item menuEntry3 or
            // chooserEntry3 is clicked.
            click(&app.view(), app.find(prefix + action.mid(5)));
        } else if (action == QLatin1String("cancel")) {
            click(&app.view(), app.find(QStringLiteral("chooserCancel")));
        } else {
            QQuickItem *popup = popupOf(first);
            QTRY_VERIFY(app.view().activeFocusItem()
                        && (app.view().activeFocusItem() == popup
                            || popup->isAncestorOf(app.view().activeFocusItem())));
            QTest::keyClick(&app.view(), Qt::Key_Escape);
        }
        // The disabled click must not close the menu; Escape is then the only way to end the
        // question.
        if (expected == -2) {
            // Clicking a disabled entry leaves the menu open and unanswered.
            QTest::qWait(200);
            QVERIFY(!pending.done);
            QTest::keyClick(&app.view(), Qt::Key_Escape);
            QTRY_VERIFY(pending.done);
            QVERIFY(!pending.answer);
            return;
        }
        QTRY_VERIFY(pending.done);
        // value_or(-1) turns an empty answer into -1, so the escape and cancel rows compare the
        // same way as picked entries.
        QCOMPARE(pending.answer.value_or(-1), expected);
    }
};

VELMORA_TEST(TestKitUi)
#include "test_kit_ui.moc"
