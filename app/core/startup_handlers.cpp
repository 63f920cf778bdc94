#include "core/startup_handlers.h"

#include "core/logging.h"

#include <QQmlEngine>
#include <QQmlError>

namespace velmora {

namespace {

QtMessageHandler g_defaultHandler = nullptr;
bool g_handlerInstalled = false;

// Qt's critical and fatal messages (scene graph, platform plugin) are toolkit
// errors too. QML errors reach the log through the engine's warnings instead,
// so that console.warn() of a view is not mistaken for one.
void toolkitMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_defaultHandler)
        g_defaultHandler(type, context, message);
    if (type != QtCriticalMsg && type != QtFatalMsg)
        return;
    if (context.category && QByteArray(context.category).startsWith("velmora"))
        return;
    Logger().severe(QStringLiteral("uncaught qt error: ") + message);
}

} // namespace

void runGuarded(QCoro::Task<> task)
{
    // The wrapper runs on its own once started; QCoro keeps it alive.
    (void)[](QCoro::Task<> t) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            Logger().severe(QStringLiteral("uncaught error, otherwise fatal"), std::current_exception());
        }
    }(std::move(task));
}

void installToolkitErrorHandler(QQmlEngine &engine)
{
    if (!g_handlerInstalled) {
        g_handlerInstalled = true;
        g_defaultHandler = qInstallMessageHandler(toolkitMessageHandler);
    }
    // The engine keeps printing its warnings to the console the default way.
    engine.setOutputWarningsToStandardError(true);
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [](const QList<QQmlError> &errors) {
        for (const QQmlError &error : errors)
            Logger().severe(QStringLiteral("uncaught qt error: ") + error.toString());
    });
}

} // namespace velmora
