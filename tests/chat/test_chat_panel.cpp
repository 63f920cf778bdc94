// The chat panel's state against the real dev server: paging through a long
// history, pages that arrive for a timeline since left, live messages and
// deletions merged once whichever way they come (send reply, live event,
// catch-up page), catch-up after the connection comes back, and a failed send
// that gives back its text only to the conversation it was written for.

#include "await_task.h"
#include "chat_session.h"
#include "dev_server_fixture.h"
#include "test_registry.h"

#include "core/task.h"
#include "providers/list_providers.h"
#include "providers/realtime_providers.h"

#include <QSignalSpy>
#include <QtTest>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

using velmora::test::ChatSession;
using velmora::test::kChatWaitMs;
constexpr int kWaitMs = kChatWaitMs;

class TestChatPanel : public QObject {
    Q_OBJECT

    DevServerFixture m_server;
    DevServerFixture::Account m_bob;

    QString newChannel(const QString &name)
    {
        const auto owner = m_server.signInOwner();
        const auto r = m_server.call("POST", u"/communities/%1/channels"_s.arg(m_server.communityId()),
                                     {{"name", name}, {"kind", "text"}}, owner.accessToken);
        return r.json().value("id"_L1).toString();
    }
    void post(const QString &channelId, const QString &body, const DevServerFixture::Account &as)
    {
        const auto r = m_server.call("POST", u"/channels/%1/messages"_s.arg(channelId), {{"body", body}},
                                     as.accessToken);
        QVERIFY2(r.status == 201, r.body.constData());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_bob = m_server.registerUser(u"bob"_s);
        QVERIFY(!m_bob.accessToken.isEmpty());
    }

    // 120 messages: the newest 50 first, then older pages until the start,
    // each message once, newest first; a page asked for before the panel left
    // the channel and came back is dropped.
    void pagesThroughALongHistory()
    {
        const QString history = newChannel(u"history"_s);
        const QString other = newChannel(u"other"_s);
        QVERIFY(!history.isEmpty() && !other.isEmpty());
        for (int i = 1; i <= 120; ++i)
            post(history, u"m%1"_s.arg(i), m_bob);

        ChatSession s(m_server.origin());
        QVERIFY(s.signIn(m_server.ownerUsername(), m_server.ownerPassword()));
        QVERIFY(s.open(m_server.communityId(), history));
        QCOMPARE(s.panel->name(), u"history"_s);
        QCOMPARE(s.panel->placeholder(), u"Message #history"_s);
        QCOMPARE(s.panel->messages().size(), 50);
        QCOMPARE(s.bodies().first(), u"m120"_s);
        QVERIFY(s.panel->hasOlder());

        // An older page in flight when the panel goes to another channel and
        // back; the half-written text goes along.
        s.panel->setDraft(u"half-written"_s);
        s.panel->loadMore();
        QVERIFY(s.panel->loadingMore());
        s.select(m_server.communityId(), other);
        QVERIFY(!s.panel->loadingMore());
        QCOMPARE(s.panel->channelId(), other);
        QCOMPARE(s.panel->draft(), u"half-written"_s);
        s.select(m_server.communityId(), history);
        QVERIFY(s.loaded());
        QTest::qWait(300); // the dropped page would have landed by now
        QCOMPARE(s.panel->messages().size(), 50);
        QVERIFY(s.inOrderAndUnique());

        // Scrolling up to the start: 50, 50, 20.
        await(s.panel->loadOlder());
        QCOMPARE(s.panel->messages().size(), 100);
        await(s.panel->loadOlder());
        QCOMPARE(s.panel->messages().size(), 120);
        QVERIFY(!s.panel->hasOlder());
        await(s.panel->loadOlder()); // nothing older: no request, no change
        QCOMPARE(s.panel->messages().size(), 120);
        QCOMPARE(s.bodies().last(), u"m1"_s);
        QVERIFY(s.inOrderAndUnique());
        QVERIFY(s.modelMatches());
        for (int i = 1; i <= 120; ++i)
            QCOMPARE(s.countOf(u"m%1"_s.arg(i)), 1);
    }

    // One message reaches the panel as the send reply, as a live event and
    // in a catch-up page: it is there once. Another user's message arrives
    // live; one of another channel does not; a deletion turns the message into
    // its deleted form in place.
    void mergesEveryMessageOnce()
    {
        const QString channel = newChannel(u"merge"_s);
        const QString elsewhere = newChannel(u"elsewhere"_s);
        ChatSession s(m_server.origin());
        QVERIFY(s.signIn(m_server.ownerUsername(), m_server.ownerPassword()));
        QVERIFY(s.open(m_server.communityId(), channel));
        QVERIFY(s.panel->empty());
        QCOMPARE(s.panel->startText(), u"This is the start of #merge"_s);

        s.panel->setDraft(u"  hello from me \n"_s);
        await(s.panel->sendDraft());
        QVERIFY(s.panel->draft().isEmpty());
        QCOMPARE(s.bodies(), QStringList{u"hello from me"_s});
        QTest::qWait(500); // the live event of the same message
        await(s.panel->catchUp());
        QCOMPARE(s.bodies(), QStringList{u"hello from me"_s});
        QVERIFY(!s.panel->empty());

        post(channel, u"hi, it's bob"_s, m_bob);
        post(elsewhere, u"not here"_s, m_bob);
        QTRY_COMPARE_WITH_TIMEOUT(s.countOf(u"hi, it's bob"_s), 1, kWaitMs);
        QTest::qWait(300);
        QCOMPARE(s.bodies(), (QStringList{u"hi, it's bob"_s, u"hello from me"_s}));

        const QString bobsId = s.panel->messages().messages().first().id();
        const auto r = m_server.call("DELETE", u"/channels/%1/messages/%2"_s.arg(channel, bobsId), {},
                                     m_bob.accessToken);
        QVERIFY2(r.status == 204 || r.status == 200, r.body.constData());
        QTRY_VERIFY_WITH_TIMEOUT(s.panel->messages().messages().first().isDeleted(), kWaitMs);
        const Message &deleted = s.panel->messages().messages().first();
        QCOMPARE(deleted.id(), bobsId);
        QVERIFY(deleted.body().isEmpty());
        QCOMPARE(deleted.authorDisplayName(), u"bob"_s);
        QCOMPARE(s.panel->messages().size(), 2);
        QVERIFY(s.modelMatches());
    }

    // While the connection is down, bob writes; when it is back, the panel
    // asks for what came after the newest message the server gave it. A
    // catch-up that would need more than ten pages reloads the newest page.
    void catchesUpAfterReconnect_data()
    {
        QTest::addColumn<int>("missed");
        QTest::addColumn<bool>("reloads");
        // Our own message, sent during the outage, is in the first page too.
        QTest::newRow("48 missed: a page of 49 ends it") << 48 << false;
        QTest::newRow("49 missed: a full page, then an empty one") << 49 << false;
        QTest::newRow("60 missed: two pages") << 60 << false;
        QTest::newRow("520, more than ten pages") << 520 << true;
    }
    void catchesUpAfterReconnect()
    {
        QFETCH(int, missed);
        QFETCH(bool, reloads);
        const QString channel = newChannel(u"catch-up-%1"_s.arg(missed));
        for (int i = 1; i <= 3; ++i)
            post(channel, u"before %1"_s.arg(i), m_bob);

        ChatSession s(m_server.origin());
        QVERIFY(s.signIn(m_server.ownerUsername(), m_server.ownerPassword()));
        QVERIFY(s.open(m_server.communityId(), channel));
        QCOMPARE(s.panel->messages().size(), 3);
        // Our own message, sent during the outage after some of bob's, is the
        // newest in the timeline: the catch-up must still start from what the
        // server last gave us, or bob's earlier ones would never be fetched.
        RealtimeClient &realtime = *s.container.read(realtimeClientProvider);
        realtime.disconnect();
        for (int i = 1; i <= missed / 2; ++i)
            post(channel, u"missed %1"_s.arg(i), m_bob);
        s.panel->setDraft(u"mine"_s);
        await(s.panel->sendDraft());
        QCOMPARE(s.panel->messages().size(), 4);
        QCOMPARE(s.bodies().first(), u"mine"_s);
        for (int i = missed / 2 + 1; i <= missed; ++i)
            post(channel, u"missed %1"_s.arg(i), m_bob);

        QSignalSpy statuses(s.panel.get(), &ChatPanelState::statusChanged);
        spawn(realtime.connect());
        if (reloads) {
            QTRY_VERIFY_WITH_TIMEOUT(s.countOf(u"missed %1"_s.arg(missed)) == 1 && !s.panel->loading(),
                                     kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(s.panel->messages().size(), 50, kWaitMs);
            QCOMPARE(s.bodies().first(), u"missed %1"_s.arg(missed));
            QVERIFY(s.panel->hasOlder());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(s.panel->messages().size(), 4 + missed, kWaitMs);
            QTest::qWait(300);
            QCOMPARE(s.panel->messages().size(), 4 + missed);
            for (int i = 1; i <= missed; ++i)
                QCOMPARE(s.countOf(u"missed %1"_s.arg(i)), 1);
            QCOMPARE(s.bodies().first(), u"missed %1"_s.arg(missed));
        }
        QVERIFY(s.inOrderAndUnique());
        QVERIFY(s.modelMatches());
    }

    // A failed send gives its text back and says why (the server's words, or
    // ours when it could not be reached); when the panel has moved to another
    // conversation meanwhile, the text is not put into it.
    void failedSendRestoresOnlyWhereItWasWritten_data()
    {
        QTest::addColumn<bool>("switchAway");
        QTest::addColumn<bool>("serverDown");
        QTest::addColumn<QString>("said");
        QTest::newRow("refused, same channel") << false << false << u"The message was not sent."_s;
        QTest::newRow("refused, moved to another channel") << true << false << u"The message was not sent."_s;
        QTest::newRow("unreachable, same channel")
            << false << true << u"Could not send. Check your connection."_s;
    }
    void failedSendRestoresOnlyWhereItWasWritten()
    {
        QFETCH(bool, switchAway);
        QFETCH(bool, serverDown);
        QFETCH(QString, said);
        const QString channel = newChannel(u"refused"_s);
        const QString other = newChannel(u"next"_s);
        ChatSession s(m_server.origin());
        QVERIFY(s.signIn(m_server.ownerUsername(), m_server.ownerPassword()));
        QVERIFY(s.open(m_server.communityId(), channel));

        // The server refuses more than 4,000 characters.
        const QString text = serverDown ? u"  see you soon  "_s : QString(4001, u'x');
        s.panel->setDraft(text);
        if (serverDown)
            m_server.stop();
        spawn(s.panel->sendDraft());
        QVERIFY(s.panel->sending());
        QVERIFY(s.panel->draft().isEmpty());
        if (switchAway)
            s.select(m_server.communityId(), other);
        QTRY_VERIFY_WITH_TIMEOUT(!s.panel->sending(), kWaitMs);
        QCOMPARE(s.shown, QStringList{said});
        QCOMPARE(s.panel->draft(), switchAway ? QString() : text.trimmed());
        if (serverDown)
            QVERIFY(m_server.resume());
        QVERIFY(s.loaded());
        QVERIFY(s.panel->messages().isEmpty());

        // Nothing to send: no request, no message.
        s.panel->setDraft(u"   "_s);
        await(s.panel->sendDraft());
        QCOMPARE(s.shown.size(), 1);
        QVERIFY(!s.panel->sending());
    }
};

VELMORA_TEST(TestChatPanel)
#include "test_chat_panel.moc"
