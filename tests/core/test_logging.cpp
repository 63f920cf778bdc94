/*
 * Tests the logging layer: line formatting, level filtering through a root Logger and its
 * children, and appending error text to messages. init calls configure and then installs a sink
 * that captures level, logger name and message, keeping the sink it replaced; cleanup puts that
 * one back, so each test sees only its own records. The last test runs the test binary again as a
 * child process to read what the default sink writes to standard output.
 */
#include "core/logging.h"
#include "test_registry.h"

#include <stdexcept>

using namespace velmora;

class TestLogging : public QObject {
    Q_OBJECT

    struct Captured {
        LogLevel level;
        QString logger;
        QString message;
    };
    QList<Captured> m_records;
    logging::Sink m_previous;

private slots:
    void init()
    {
        logging::configure();
        m_records.clear();
        // setSink returns the sink it replaces; it is kept so that cleanup can restore it.
        m_previous = logging::setSink([this](LogLevel l, const QString &n, const QString &m) {
            m_records.append({l, n, m});
        });
    }
    void cleanup() { logging::setSink(m_previous); }

    void lineFormat()
    {
        QCOMPARE(logging::formatLine(LogLevel::Warning, QStringLiteral("could not configure the window")),
                 QStringLiteral("WARNING: could not configure the window"));
        QCOMPARE(logging::formatLine(LogLevel::Severe, QStringLiteral("x")), QStringLiteral("SEVERE: x"));
        QCOMPARE(logging::formatLine(LogLevel::Shout, QStringLiteral("x")), QStringLiteral("SHOUT: x"));
    }

    void rootLevelFiltersBelowWarning()
    {
        const Logger root;
        // A child logger's name is the root's name with the child's appended, as the next line
        // checks.
        const Logger update = root.child(QStringLiteral("update"));
        QCOMPARE(update.name(), QStringLiteral("velmora.update"));
        root.fine(QStringLiteral("fine"));
        update.info(QStringLiteral("update: staged"));
        root.warning(QStringLiteral("w"));
        update.severe(QStringLiteral("s"));
        // fine and info are dropped at the configured level, so only the warning and the severe
        // record arrive.
        QCOMPARE(m_records.size(), 2);
        QCOMPARE(m_records[0].level, LogLevel::Warning);
        QCOMPARE(m_records[1].logger, QStringLiteral("velmora.update"));
        QCOMPARE(m_records[1].message, QStringLiteral("s"));
    }

    void errorsAreAppendedToTheMessage()
    {
        const Logger root;
        root.warning(QStringLiteral("could not save the palette choice"), std::runtime_error("disk full"));
        root.severe(QStringLiteral("voice: join failed"),
                    std::make_exception_ptr(std::runtime_error("timed out")));
        // An exception that is not a std::exception appends "unknown error".
        root.warning(QStringLiteral("odd"), std::make_exception_ptr(42));
        QCOMPARE(m_records.size(), 3);
        QCOMPARE(m_records[0].message, QStringLiteral("could not save the palette choice: disk full"));
        QCOMPARE(m_records[1].message, QStringLiteral("voice: join failed: timed out"));
        QCOMPARE(m_records[2].message, QStringLiteral("odd: unknown error"));
    }

    void standardOutputCarriesOneLinePerRecord()
    {
        // The real sink, through a child process so that its stdout can be read.
        if (qEnvironmentVariableIsSet("VELMORA_LOG_CHILD")) {
            // In the child, the capturing sink installed by init is cleared so that records go to
            // the standard output the parent reads.
            logging::setSink({});
            logging::configure();
            Logger().info(QStringLiteral("hidden"));
            Logger().warning(QStringLiteral("shown one"));
            Logger().severe(QStringLiteral("shown two"));
            return;
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_LOG_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("VELMORA_TEST_ONLY"), QStringLiteral("TestLogging"));
        child.setProcessEnvironment(env);
        // Runs only this test function; -silent keeps QtTest's own reporting down so stdout holds
        // mainly the logger's lines.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("standardOutputCarriesOneLinePerRecord"), QStringLiteral("-silent")});
        QVERIFY(child.waitForFinished(30000));
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY(lines.contains(QStringLiteral("WARNING: shown one")));
        QVERIFY(lines.contains(QStringLiteral("SEVERE: shown two")));
        // The info record must not appear on any line, which shows the default configuration
        // filters it.
        for (const QString &l : lines)
            QVERIFY2(!l.contains(QStringLiteral("hidden")), qPrintable(l));
    }
};

VELMORA_TEST(TestLogging)
#include "test_logging.moc"
