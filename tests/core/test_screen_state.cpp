// The base of every screen: it finds its state, watches providers for as long
// as it lives, and reports a failed user action in one way.

#include "await_task.h"
#include "core/screen/screen_state.h"
#include "core/user_facing_error.h"
#include "log_capture.h"
#include "test_registry.h"

#include <QSignalSpy>

using namespace velmora;

namespace {

// A refusal of the kind the server sends (its text is for people) and a
// network failure (no text of its own), as the data layer throws them.
class Refusal : public std::runtime_error, public UserFacingError {
public:
    // what() is a fixed "refused", while userMessage returns the text given, which runAction
    // shows.
    explicit Refusal(QString text) : std::runtime_error("refused"), m_text(std::move(text)) {}
    std::optional<QString> userMessage() const override { return m_text; }

private:
    QString m_text;
};

class NetworkDown : public std::runtime_error, public UserFacingError {
public:
    // Has no text for people; it is silent only when built as cancelled.
    explicit NetworkDown(bool cancelled = false) : std::runtime_error("connection refused"), m_cancelled(cancelled) {}
    std::optional<QString> userMessage() const override { return std::nullopt; }
    bool silent() const override { return m_cancelled; }

private:
    bool m_cancelled;
};

// A state provider shared by the screens in these tests, starting at 0.
const StateProvider<int> counter(QStringLiteral("counter"), [](Ref &) { return 0; });

class CountingScreen : public ScreenState {
public:
    QList<int> seen;
    int attachedCount = 0;

protected:
    void onAttached() override
    {
        // Counted so that a test can check the hook runs once however often attach is called.
        ++attachedCount;
        watch(counter, [this](int v) { seen << v; });
    }
};

QCoro::Task<> failWith(std::exception_ptr error)
{
    if (error)
        std::rethrow_exception(error);
    co_return;
}

QCoro::Task<> succeed()
{
    co_return;
}

} // namespace

class TestScreenState : public QObject {
    Q_OBJECT
private slots:
    void watchesForItsLifeAndAttachesOnce()
    {
        Container c;
        auto screen = std::make_unique<CountingScreen>();
        screen->attach(c);
        // A second attach to a screen already attached does not run onAttached again.
        screen->attach(c);
        QCOMPARE(screen->attachedCount, 1);
        c.set(counter, 1);
        QCOMPARE(screen->seen, QList<int>{1});
        screen.reset();
        // The screen's watch ended with it, so this change must not reach freed memory.
        c.set(counter, 2); // the screen is gone: nothing may reach it
    }

    void aScreenWithoutStateSaysSoLoudly()
    {
        test::LogCapture log(LogLevel::Warning);
        CountingScreen screen;
        screen.classBegin();
        // Without a container the screen logs exactly one Severe record saying it has no
        // application state.
        screen.componentComplete(); // created outside an engine carrying a container
        QVERIFY(!screen.container());
        QCOMPARE(log.records().size(), 1);
        QCOMPARE(log.records()[0].level, LogLevel::Severe);
        QVERIFY(log.records()[0].message.contains(QStringLiteral("has no application state")));
    }

    void userActionFailuresAreShownOneWay_data()
    {
        // failure codes: 0 succeeds, 1 is a server refusal, 2 a network failure, 3 a cancelled
        // (silent) network failure, 4 a logic error.
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("logged");

        QTest::newRow("done") << 0 << "" << "" << false;
        QTest::newRow("server refusal: its words") << 1 << "" << "You cannot do that." << false;
        QTest::newRow("network: the fixed sentence") << 2 << "" << ScreenState::connectionMessage << false;
        // A fallback message given in the options replaces the fixed connection sentence for
        // failures with no text of their own.
        QTest::newRow("network: the screen's own sentence")
            << 2 << "Could not send. Check your connection." << "Could not send. Check your connection." << false;
        QTest::newRow("cancelled: nothing") << 3 << "" << "" << false;
        // A failure that is not a UserFacingError shows the connection sentence and is also
        // logged.
        QTest::newRow("a fault: the sentence, and logged") << 4 << "" << ScreenState::connectionMessage << true;
    }

    void userActionFailuresAreShownOneWay()
    {
        QFETCH(int, failure);
        QFETCH(QString, fallback);
        QFETCH(QString, shown);
        QFETCH(bool, logged);
        test::LogCapture log(LogLevel::Warning);
        Container c;
        CountingScreen screen;
        screen.attach(c);
        QSignalSpy messages(&screen, &ScreenState::messageShown);

        std::exception_ptr error;
        switch (failure) {
        case 1:
            error = std::make_exception_ptr(Refusal(QStringLiteral("You cannot do that.")));
            break;
        case 2:
            error = std::make_exception_ptr(NetworkDown());
            break;
        case 3:
            error = std::make_exception_ptr(NetworkDown(true));
            break;
        case 4:
            error = std::make_exception_ptr(std::logic_error("a bug"));
            break;
        default:
            break;
        }
        ActionOptions options;
        options.fallbackMessage = fallback;
        // runAction yields true only when the task succeeds; test::await runs it to completion.
        const bool done = test::await(screen.runAction(error ? failWith(error) : succeed(), options));
        QCOMPARE(done, failure == 0);
        // At most one messageShown, and none for success or a silent failure.
        QCOMPARE(messages.count(), shown.isEmpty() ? 0 : 1);
        if (!shown.isEmpty())
            QCOMPARE(messages[0][0].toString(), shown);
        // Logging is detected by the fixed prefix of the record written for unexpected failures.
        const bool unexpected = std::any_of(log.records().begin(), log.records().end(), [](const auto &r) {
            return r.message.startsWith(QStringLiteral("unexpected failure of a user action"));
        });
        QCOMPARE(unexpected, logged);
    }

    // A screen with a banner of its own takes the failure, error and all.
    void aScreenCanPresentFailuresItself()
    {
        Container c;
        CountingScreen screen;
        screen.attach(c);
        QSignalSpy messages(&screen, &ScreenState::messageShown);
        QString presented;
        ActionOptions options;
        // With present set, the failure goes to this callback with both its message and the
        // original exception.
        options.present = [&](const ActionFailure &f) {
            presented = f.message;
            QVERIFY_THROWS_EXCEPTION(Refusal, std::rethrow_exception(f.error));
        };
        test::await(screen.runAction(failWith(std::make_exception_ptr(Refusal(QStringLiteral("No.")))), options));
        QCOMPARE(presented, QStringLiteral("No."));
        // messageShown is not emitted when the screen presents the failure itself.
        QCOMPARE(messages.count(), 0);
    }
};

VELMORA_TEST(TestScreenState)
#include "test_screen_state.moc"
