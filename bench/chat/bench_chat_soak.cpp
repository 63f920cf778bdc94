// Reconnect soak: the dev server drops the user's realtime socket again and
// again (1,000 times by default; VELMORA_SOAK_DROPS sets another count) while
// another user writes in the open channel, one message during each outage and
// one after the reconnect. At the end every message must be in the chat
// panel's timeline once, in the order written. The reconnect back-off runs at
// a fiftieth of its real length, so that the soak takes minutes, not hours.
//
// Prints the figures and exits 0 when nothing was lost, duplicated or out of
// order; 1 when something was; 2 when the soak could not run.

#include "chat_session.h"
#include "dev_server_fixture.h"
#include "guarded_main.h"
#include "run_figures.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>

#include <algorithm>
#include <cstdio>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

int fail(const char *why)
{
    std::fprintf(stderr, "soak: %s\n", why);
    return 2;
}

} // namespace

namespace {

int benchMain(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const int drops = qEnvironmentVariableIsSet("VELMORA_SOAK_DROPS")
                          ? qEnvironmentVariableIntValue("VELMORA_SOAK_DROPS")
                          : 1000;

    DevServerFixture server;
    if (!server.start())
        return fail(qPrintable(server.errorString()));
    const DevServerFixture::Account bob = server.registerUser(u"bob"_s);
    ChatSession alice(server.origin(), RealtimeTimings{15000ms, 30000ms, 0.02});
    if (!alice.signIn(server.ownerUsername(), server.ownerPassword()))
        return fail("could not sign in");
    const QString channel = server.generalChannelId();
    if (!alice.open(server.communityId(), channel))
        return fail("could not open #general");
    // The same user's token, for the server's fault endpoint: it drops every socket of its caller.
    const DevServerFixture::Account owner = server.signInOwner();

    RealtimeClient &realtime = *alice.container.read(realtimeClientProvider);
    int connections = 0;
    QElapsedTimer droppedAt;
    QList<qint64> outages;
    const Subscription watching = realtime.listenState([&](RealtimeConnectionState state) {
        if (state != RealtimeConnectionState::connected)
            return;
        ++connections;
        if (droppedAt.isValid())
            outages.append(droppedAt.elapsed());
    });
    const int connectedBefore = connections;

    QStringList written;
    const auto post = [&](const QString &body) {
        const DevServerFixture::Reply reply =
            server.call("POST", u"/channels/%1/messages"_s.arg(channel), {{"body", body}}, bob.accessToken);
        if (reply.status != 201)
            return false;
        written.append(body);
        return true;
    };

    QElapsedTimer soak;
    soak.start();
    for (int i = 1; i <= drops; ++i) {
        droppedAt.start();
        if (server.call("POST", u"/test/faults/drop-sockets"_s, {}, owner.accessToken).status != 204)
            return fail("the server would not drop the socket");
        if (!post(u"soak %1 during"_s.arg(i)))
            return fail("a message could not be posted");
        if (!QTest::qWaitFor([&] { return connections >= connectedBefore + i; }, 15000))
            return fail(qPrintable(u"no reconnect after drop %1"_s.arg(i)));
        if (!post(u"soak %1 after"_s.arg(i)))
            return fail("a message could not be posted");
        if (i % 100 == 0)
            std::fprintf(stderr, "soak: %d drops, %lld s\n", i, soak.elapsed() / 1000);
    }
    // Whatever is still on its way arrives (a catch-up, the last live event).
    (void)QTest::qWaitFor([&] { return alice.countOf(written.last()) == 1 && !alice.panel->loading(); },
                          30000);
    QTest::qWait(1000);

    // The timeline is newest first; what was written, oldest first.
    const QStringList shown = alice.bodies();
    QHash<QString, int> seen;
    for (const QString &body : shown)
        ++seen[body];
    int lost = 0;
    int duplicated = 0;
    int outOfOrder = 0;
    int previous = int(shown.size());
    for (const QString &body : written) {
        const int count = seen.value(body);
        lost += count == 0;
        duplicated += count > 1;
        if (count == 0)
            continue;
        const int at = int(shown.indexOf(body));
        outOfOrder += at >= previous;
        previous = at;
    }
    const bool modelMatches = alice.modelMatches();
    std::printf(
        "drops: %d\nreconnects: %d\nmessages written: %lld\nlost: %d\nduplicated: %d\nout of order: %d\n"
        "timeline rows match the messages: %s\n"
        "outage until reconnected (ms): median %lld, p99 %lld, max %lld\nsoak wall time: %.1f s\n",
        drops, connections - connectedBefore, static_cast<long long>(written.size()), lost, duplicated,
        outOfOrder, modelMatches ? "yes" : "no", static_cast<long long>(bench::percentile(outages, 0.5)),
        static_cast<long long>(bench::percentile(outages, 0.99)),
        static_cast<long long>(bench::percentile(outages, 1.0)), double(soak.elapsed()) / 1000.0);
    return lost == 0 && duplicated == 0 && outOfOrder == 0 && modelMatches ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    return velmora::bench::guardedMain("bench_chat_soak", [&] { return benchMain(argc, argv); });
}
