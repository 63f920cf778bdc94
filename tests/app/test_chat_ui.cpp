// The chat panel in the real window against the dev server: #general opens
// with its newest page, scrolling up reaches the first message of a long
// history (each message once), Enter sends from the composer and Shift+Enter
// breaks the line, and another user's message arrives live, once.

#include "await_task.h"
#include "dev_server_fixture.h"
#include "fake_credential_store.h"
#include "features/chat/chat_panel.h"
#include "providers/list_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"
#include "providers/theme_providers.h"
#include "quick_items.h"
#include "test_registry.h"
#include "ui_support.h"

#include <QJsonObject>
#include <QQuickItem>
#include <QTcpServer>
#include <QTest>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

class TestChatUi : public QObject {
    Q_OBJECT

    DevServerFixture m_server;

    // Counts the loaded messages whose body matches exactly, so a result of 1 proves the message
    // is there and was not delivered twice, 0 that it is missing and 2 that it is duplicated.
    static int countOf(const ChatPanelState &chat, const QString &body)
    {
        int n = 0;
        for (const Message &m : chat.messages().messages())
            n += m.body() == body ? 1 : 0;
        return n;
    }

private slots:
    // The dev server is started once before the test slot runs; if it fails to start, the server's
    // own error text is the failure message.
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }

    void talkingInGeneral()
    {
        // Bob writes all the history and the live messages, so the owner signed into the window
        // sees someone else's messages arrive.
        const DevServerFixture::Account bob = m_server.registerUser(u"bob"_s);
        const QString general = m_server.generalChannelId();
        // 120 messages are more than the 50 the first load is checked for, so reaching the first
        // one needs further pages.
        for (int i = 1; i <= 120; ++i) {
            const auto r = m_server.call("POST", u"/channels/%1/messages"_s.arg(general),
                                         {{"body", u"history %1"_s.arg(i)}}, bob.accessToken);
            // A failed post shows the server's response body as the failure message.
            QVERIFY2(r.status == 201, r.body.constData());
        }

        auto credentials = std::make_shared<FakeCredentialStore>();
        // The credential store is faked and the appearance fixed, so the run does not depend on
        // the desktop's keyring or theme.
        MountedApp app(AppConfig(m_server.origin().toString(), true),
                       {credentialStoreProvider.overrideWithValue(
                            std::static_pointer_cast<CredentialStore>(credentials)),
                        systemAppearanceProvider.overrideWithValue(
                            std::shared_ptr<SystemAppearance>(std::make_shared<FixedAppearance>(false)))});
        auto &session = app.container().notifier(currentUserProvider);
        // Sign-in waits until the session has finished its initial load, for up to 15 s.
        QVERIFY(QTest::qWaitFor([&] { return !session.state().isLoading(); }, 15000));
        await(session.signIn(m_server.ownerUsername(), m_server.ownerPassword()));

        QQuickItem *panel = waitForItem(app, u"chatPanel"_s, 20000);
        QVERIFY(panel);
        auto *chat = qobject_cast<ChatPanelState *>(panel->property("chatState").value<QObject *>());
        QVERIFY(chat);
        QTRY_COMPARE_WITH_TIMEOUT(chat->channelId(), general, 10000);
        // The first page is in: loading has finished and at least 50 messages are held.
        QTRY_VERIFY_WITH_TIMEOUT(!chat->loading() && chat->messages().size() >= 50, 10000);
        QCOMPARE(app.find(u"chatHeaderName"_s)->property("text").toString(), u"general"_s);
        QVERIFY(waitForItem(app, u"chatTimeline"_s));
        // The realtime connection must be up before bob posts again, so that his later messages
        // come over the live socket.
        QTRY_COMPARE(app.container().read(realtimeClientProvider)->state(),
                     RealtimeConnectionState::connected);

        // Scrolling to the top end loads older pages until the first message.
        QQuickItem *list = app.find(u"chatTimeline"_s);
        // Each round jumps to the list's end, its oldest side, and gives the older page 300 ms to
        // load; at most 20 rounds, stopping early once there is nothing older.
        for (int round = 0; round < 20 && chat->hasOlder(); ++round) {
            QMetaObject::invokeMethod(list, "positionViewAtEnd");
            QTest::qWait(300);
        }
        QVERIFY(!chat->hasOlder());
        // Every one of the 120 messages appears exactly once, so pages that overlap or are fetched
        // twice would fail here.
        for (int i = 1; i <= 120; ++i)
            QCOMPARE(countOf(*chat, u"history %1"_s.arg(i)), 1);
        // The view goes back to the newest messages before the composer is used.
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");

        // Enter sends; Shift+Enter breaks the line.
        QQuickItem *field = waitForItem(app, u"composerField"_s);
        QVERIFY(field);
        // The placeholder names the open channel.
        QCOMPARE(field->property("placeholderText").toString(), u"Message #general"_s);
        click(&app.view(), field);
        // Typing goes to the focused item, so the field must hold focus before text is sent.
        QTRY_VERIFY(field->hasActiveFocus());
        typeText(&app.view(), u"Hello from the composer"_s);
        QTest::keyClick(&app.view(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(*chat, u"Hello from the composer"_s), 1, 10000);
        QTRY_VERIFY(field->property("text").toString().isEmpty());
        // After a send the field is emptied and keeps focus, so the next text can be typed without
        // another click.
        QTRY_VERIFY(field->hasActiveFocus());
        typeText(&app.view(), u"line one"_s);
        // Shift+Return inserts a newline instead of sending, which the following comparison
        // checks.
        QTest::keyClick(&app.view(), Qt::Key_Return, Qt::ShiftModifier);
        typeText(&app.view(), u"line two"_s);
        QCOMPARE(field->property("text").toString(), u"line one\nline two"_s);
        QTest::keyClick(&app.view(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(*chat, u"line one\nline two"_s), 1, 10000);

        // Two unread messages when the conversation was opened: the line sits
        // above them and stays there as more arrive.
        chat->setDividerCount(2);
        // The divider item exists only after a divider count is set.
        QVERIFY(waitForItem(app, u"newMessagesDivider"_s));

        // Bob answers: it arrives live, once, at the bottom.
        const auto r =
            m_server.call("POST", u"/channels/%1/messages"_s.arg(general),
                          {{"body", u"Hi! Welcome <b>in</b> https://example.com/page."_s}}, bob.accessToken);
        QVERIFY2(r.status == 201, r.body.constData());
        const QString bobsId = r.json().value("id"_L1).toString();
        QTRY_COMPARE_WITH_TIMEOUT(countOf(*chat, u"Hi! Welcome <b>in</b> https://example.com/page."_s), 1,
                                  10000);
        // The message list is ordered newest first, so bob's answer at index 0 means it landed at
        // the bottom.
        QCOMPARE(chat->messages().messages().first().id(), bobsId);
        // The half-second pause gives a duplicate delivery time to appear before the counts are
        // checked again.
        QTest::qWait(500);
        QCOMPARE(countOf(*chat, u"Hello from the composer"_s), 1);
        QCOMPARE(countOf(*chat, u"line one\nline two"_s), 1);
        QQuickItem *bobsTile = waitForItem(app, u"messageTile_"_s + bobsId);
        QVERIFY(bobsTile);
        QCOMPARE(bobsTile->property("body").toString(), u"Hi! Welcome <b>in</b> https://example.com/page."_s);
        // His next one, a minute later at most, continues his group and carries a link card.
        const auto withCard = m_server.call(
            "POST", u"/channels/%1/messages"_s.arg(general),
            {{"body", u"Read this: https://example.com/guide"_s},
             {"link_preview", QJsonObject{{"url", "https://example.com/guide"},
                                          {"title", "The <i>guide</i>"},
                                          {"description", "Everything about the place, in one page."}}}},
            bob.accessToken);
        QVERIFY2(withCard.status == 201, withCard.body.constData());
        const QString cardId = withCard.json().value("id"_L1).toString();
        QQuickItem *cardTile = waitForItem(app, u"messageTile_"_s + cardId, 10000);
        QVERIFY(cardTile);
        QVERIFY(cardTile->property("continuation").toBool());
        QVERIFY(cardTile->property("hasCard").toBool());
        // Worked example: with the list newest first, the card (0) and bob's answer (1) arrived
        // after the two unread messages ("line one…" at 2 and "Hello…" at 3). The divider
        // therefore sits at 4, just above the two unread messages.
        QCOMPARE(chat->messages().dividerPosition(), std::optional<int>(4));

        // Markup in a body is text, with a link or without: it shows as
        // written, is read out as written, and the image it names is never
        // requested (rows are reused, so a body never meets the other format).
        {
            // The listener binds to port 0, so the system picks a free port. Any connection
            // counted on it means the image named in a body was requested.
            QTcpServer listener;
            QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
            int connections = 0;
            QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&] { ++connections; });
            const QString image = u"<img src=\"http://127.0.0.1:%1/p\">"_s.arg(listener.serverPort());
            // One body has markup but no link, and the other has markup followed by an http image
            // link.
            for (const QString &body : {u"<b>x</b> &amp; <i>y</i>"_s, u"<b>x</b>"_s + image}) {
                const auto sent = m_server.call("POST", u"/channels/%1/messages"_s.arg(general),
                                                {{"body", body}}, bob.accessToken);
                QVERIFY2(sent.status == 201, sent.body.constData());
                QQuickItem *tile =
                    waitForItem(app, u"messageTile_"_s + sent.json().value("id"_L1).toString(), 10000);
                QVERIFY(tile);
                QQuickItem *shown = nullptr;
                // Rows are reused, so several body items can exist. Only a visible one inside this
                // tile counts, and the last match is kept.
                for (QQuickItem *candidate : app.findAll(u"messageBody"_s))
                    if (candidate->isVisible() && tile->isAncestorOf(candidate))
                        shown = candidate;
                QVERIFY(shown);
                QCOMPARE(accessibleName(shown), body);
                QString text;
                // Reading the text from 0 to its length returns what is actually displayed, which
                // must equal the body as written.
                QMetaObject::invokeMethod(shown, "getText", Q_RETURN_ARG(QString, text), Q_ARG(int, 0),
                                          Q_ARG(int, shown->property("length").toInt()));
                QCOMPARE(text, body);
                // Without a link nothing is read as markup at all; with one, the body arrives escaped.
                const bool linked = body.contains(u"http://"_s);
                // A body without a link is plain text; with a link it becomes rich text, so its
                // markup must arrive escaped.
                QCOMPARE(shown->property("textFormat").toInt(), int(linked ? Qt::RichText : Qt::PlainText));
                if (linked)
                    QVERIFY(shown->property("text").toString().contains(u"&lt;img"_s));
            }
            // The 400 ms pause gives any image request time to reach the listener before the count
            // is checked.
            QTest::qWait(400);
            QCOMPARE(connections, 0);
        }

        // Bob deletes his first answer: its row turns into the note, shown and read out as written.
        QCOMPARE(
            m_server.call("DELETE", u"/channels/%1/messages/%2"_s.arg(general, bobsId), {}, bob.accessToken)
                .status,
            204);
        // The deletion arrives live, and the same tile object turns into the deleted state.
        QTRY_VERIFY_WITH_TIMEOUT(bobsTile->property("deleted").toBool(), 10000);
        QQuickItem *note = nullptr;
        // The lambda is re-run by the retry macro until a visible note is found inside bob's tile.
        QTRY_VERIFY([&] {
            for (QQuickItem *candidate : app.findAll(u"deletedNote"_s))
                if (candidate->isVisible() && bobsTile->isAncestorOf(candidate))
                    note = candidate;
            return note != nullptr;
        }());
        QCOMPARE(note->property("text").toString(), u"A message from bob was deleted."_s);
        QCOMPARE(accessibleName(note), u"A message from bob was deleted."_s);
        // No visible body remains under the deleted tile.
        for (QQuickItem *body : app.findAll(u"messageBody"_s))
            QVERIFY(!(body->isVisible() && bobsTile->isAncestorOf(body)));

        // The composer holds at most 4,000 characters.
        QMetaObject::invokeMethod(field, "insert", Q_ARG(int, 0), Q_ARG(QString, QString(4005, u'a')));
        // Inserting 4005 characters leaves 4000 in the field, and the chat draft mirrors the
        // field.
        QCOMPARE(field->property("length").toInt(), 4000);
        QCOMPARE(chat->draft().size(), 4000);
        QMetaObject::invokeMethod(field, "clear");
        // Clearing the field empties the draft as well.
        QTRY_VERIFY(chat->draft().isEmpty());

        QTest::qWait(300);
        qInfo("screenshot: %s", qPrintable(app.screenshot(u"chat-general"_s)));

        // The server cuts our socket while bob writes 60 messages: every one
        // arrives once, in the order written.
        const auto owner = m_server.signInOwner();
        // The test fault endpoint, called with the owner's token, drops the open sockets; the 60
        // posts that follow race the client's reconnection.
        QCOMPARE(m_server.call("POST", u"/test/faults/drop-sockets"_s, {}, owner.accessToken).status, 204);
        for (int i = 1; i <= 60; ++i) {
            const auto burst = m_server.call("POST", u"/channels/%1/messages"_s.arg(general),
                                             {{"body", u"burst %1"_s.arg(i)}}, bob.accessToken);
            QVERIFY2(burst.status == 201, burst.body.constData());
        }
        // The client waits up to 30 s for the last burst message, which may only come in after
        // reconnecting.
        QTRY_VERIFY_WITH_TIMEOUT(countOf(*chat, u"burst 60"_s) == 1, 30000);
        // The extra wait lets any replayed duplicates show up before the counts are checked.
        QTest::qWait(500);
        int previous = -1;
        // The list is newest first, so walking from burst 60 down to 1 must give rising indexes,
        // for example 60 at 0 and 59 at 1. Starting from -1 lets the first index pass.
        for (int i = 60; i >= 1; --i) {
            QCOMPARE(countOf(*chat, u"burst %1"_s.arg(i)), 1);
            const auto &all = chat->messages().messages();
            const auto at = std::find_if(all.begin(), all.end(),
                                         [&](const Message &m) { return m.body() == u"burst %1"_s.arg(i); });
            const int index = int(at - all.begin());
            QVERIFY2(index > previous, qPrintable(u"burst %1 out of order"_s.arg(i)));
            previous = index;
        }
    }
};

VELMORA_TEST(TestChatUi)
#include "test_chat_ui.moc"
