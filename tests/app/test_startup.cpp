/*
 * Checks that errors nobody else handles reach the log as Severe records: a QML binding error
 * reported through the engine's installed handler, and an exception thrown by a guarded coroutine
 * after it has suspended. init swaps in a sink that records each level and message into m_records
 * and keeps the previous sink, which cleanup puts back, so each test sees only its own records.
 */
#include "core/logging.h"
#include "core/startup_handlers.h"
#include "test_registry.h"

#include <QCoro/QCoroTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTimer>

#include <memory>
#include <stdexcept>

using namespace velmora;

class TestStartup : public QObject {
    Q_OBJECT

    struct Record {
        LogLevel level;
        QString message;
    };
    QList<Record> m_records;
    // The sink that setSink returned, put back in cleanup so later tests log as before.
    logging::Sink m_previous;

private slots:
    void init()
    {
        logging::configure();
        m_records.clear();
        m_previous = logging::setSink(
            [this](LogLevel l, const QString &, const QString &m) { m_records.append({l, m}); });
    }
    void cleanup() { logging::setSink(m_previous); }

    void qmlErrorIsLoggedAsUncaught()
    {
        QQmlEngine engine;
        installToolkitErrorHandler(engine);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\n"
                          "Item {\n"
                          "  property int broken: missingObject.value\n"
                          "  Component.onCompleted: console.warn('a view talking, not an error')\n"
                          "}\n",
                          QUrl(QStringLiteral("qrc:/broken.qml")));
        std::unique_ptr<QObject> item(component.create());
        QVERIFY(item);
        // Exactly one record: the console.warn from onCompleted must not be logged as an error,
        // only the broken binding.
        QCOMPARE(m_records.size(), 1);
        QCOMPARE(m_records[0].level, LogLevel::Severe);
        QVERIFY2(m_records[0].message.startsWith(QStringLiteral("uncaught qt error: ")),
                 qPrintable(m_records[0].message));
        QVERIFY2(m_records[0].message.contains(QStringLiteral("missingObject")), qPrintable(m_records[0].message));
    }

    void errorEscapingStartUpIsLoggedAndTheProcessGoesOn()
    {
        bool reachedAwait = false;
        runGuarded([](bool *reached) -> QCoro::Task<> {
            QTimer timer;
            timer.start(10);
            co_await timer;
            *reached = true;
            // Thrown after the first co_await, so the exception surfaces only once runGuarded has
            // returned; QTRY_VERIFY keeps the event loop running until the timer fires.
            throw std::runtime_error("boom");
        }(&reachedAwait));
        QTRY_VERIFY(reachedAwait);
        QTRY_COMPARE(m_records.size(), 1);
        QCOMPARE(m_records[0].level, LogLevel::Severe);
        QCOMPARE(m_records[0].message, QStringLiteral("uncaught error, otherwise fatal: boom"));
    }
};

VELMORA_TEST(TestStartup)
#include "test_startup.moc"
