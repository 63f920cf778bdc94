/*
 * Checks that SingleFlight merges overlapping run() calls into one started operation and hands its
 * result or exception to every caller. It also checks that a settled run is dropped, so the next
 * call starts again. Operation counts its starts and returns ten times the start number, so a
 * result of "10" or "20" shows which start produced it. outcome turns either a value or a thrown
 * message into a string, so success and failure rows are compared the same way. Each test drives
 * its coroutines to completion through velmora::test::await.
 */
#include "await_task.h"
#include "core/single_flight.h"
#include "test_registry.h"

#include <QCoro/QCoroTimer>

#include <stdexcept>

using namespace velmora;

namespace {

// An operation that counts its starts and answers after a short wait.
struct Operation {
    int starts = 0;
    bool fail = false;
    int delayMs = 20;

    std::function<QCoro::Task<int>()> make()
    {
        return [this]() -> QCoro::Task<int> {
            // The counter is raised before any suspension, so starts records a start even when the
            // operation later throws. The returned value encodes the start number: the second
            // start yields 2 * 10 = 20.
            const int n = ++starts;
            // With delayMs at zero the coroutine finishes without suspending, which is the case
            // runThatNeverSuspendsIsForgotten relies on.
            if (delayMs > 0)
                co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
            if (fail)
                throw std::runtime_error("refused");
            co_return n * 10;
        };
    }
};

QCoro::Task<QString> outcome(QCoro::Task<int> task)
{
    try {
        // Catching std::exception turns a failing run into its message text, so both data rows
        // share one QCOMPARE.
        co_return QString::number(co_await std::move(task));
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
}

} // namespace

class TestSingleFlight : public QObject {
    Q_OBJECT
private slots:
    void concurrentCallersShareOneRun_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::addColumn<QString>("expected");
        QTest::newRow("success") << false << QStringLiteral("10");
        QTest::newRow("failure") << true << QStringLiteral("refused");
    }
    void concurrentCallersShareOneRun()
    {
        QFETCH(bool, fail);
        QFETCH(QString, expected);
        SingleFlight<int> flight;
        Operation op;
        op.fail = fail;
        std::vector<QCoro::Task<QString>> callers;
        // All five run() calls are made before anything is awaited, and the operation suspends on
        // its sleep, so every call overlaps the first start.
        for (int i = 0; i < 5; ++i)
            callers.push_back(outcome(flight.run(op.make())));
        QVERIFY(flight.running()); // recorded before the first wait
        for (auto &c : callers)
            QCOMPARE(velmora::test::await(std::move(c)), expected);
        // One start for five callers is the sharing under test; in the failure row that single
        // exception reaches all five callers.
        QCOMPARE(op.starts, 1);
        QVERIFY(!flight.running());

        // Settled runs are forgotten: the next caller starts afresh.
        op.fail = false;
        // starts is already 1, so this fresh run is the second start and yields 2 * 10 = 20.
        QCOMPARE(velmora::test::await(outcome(flight.run(op.make()))), QStringLiteral("20"));
        QCOMPARE(op.starts, 2);
    }

    // One coroutine awaiting the callers in turn: each caller then wakes while
    // the run is still waking the others, which once freed the shared run early.
    void callersAwaitedInTurnByOneCoroutine()
    {
        SingleFlight<std::optional<QString>> flight;
        int starts = 0;
        const auto start = [&starts]() -> QCoro::Task<std::optional<QString>> {
            ++starts;
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            co_return QStringLiteral("shared");
        };
        const auto collect = [&]() -> QCoro::Task<QStringList> {
            std::vector<QCoro::Task<std::optional<QString>>> callers;
            for (int i = 0; i < 5; ++i)
                callers.push_back(flight.run(start));
            QStringList values;
            for (auto &c : callers)
                values << (co_await std::move(c)).value_or(QStringLiteral("<none>"));
            co_return values;
        };
        QCOMPARE(velmora::test::await(collect()), QStringList(5, QStringLiteral("shared")));
        QCOMPARE(starts, 1);
    }

    void runThatNeverSuspendsIsForgotten()
    {
        SingleFlight<int> flight;
        Operation op;
        op.delayMs = 0;
        // The operation completes synchronously, so the run settles inside the first call.
        // running() must then be false, and the next call starts anew and yields 20.
        QCOMPARE(velmora::test::await(outcome(flight.run(op.make()))), QStringLiteral("10"));
        QVERIFY(!flight.running());
        QCOMPARE(velmora::test::await(outcome(flight.run(op.make()))), QStringLiteral("20"));
    }

    void startThatThrowsReachesTheCallerAndIsForgotten()
    {
        SingleFlight<int> flight;
        // This lambda has no co_ keyword, so it is an ordinary function and throws from the call
        // itself rather than from inside a task. The caller must still receive the exception as
        // the awaited error, and running() must end up false.
        const auto throwing = []() -> QCoro::Task<int> { throw std::runtime_error("no start"); };
        QCOMPARE(velmora::test::await(outcome(flight.run(throwing))), QStringLiteral("no start"));
        QVERIFY(!flight.running());
    }

    void waitersOutliveTheOwner()
    {
        Operation op;
        QCoro::Task<QString> waiter;
        {
            SingleFlight<int> flight;
            // The SingleFlight is destroyed at the closing brace while the run is still sleeping.
            // The waiter must nevertheless complete with the first start's value, 10.
            waiter = outcome(flight.run(op.make()));
        }
        QCOMPARE(velmora::test::await(std::move(waiter)), QStringLiteral("10"));
    }
};

VELMORA_TEST(TestSingleFlight)
#include "test_single_flight.moc"
