/*
 * A process-wide root level and a single sink filter and route the records of every Logger, which
 * itself carries only a name. log() drops records below the root level and hands the rest to the
 * sink. Until configure() or setSink() installs a sink, records go nowhere. configure() installs a
 * standard-output writer that flushes every line.
 */
#include "core/logging.h"

#include <cstdio>

namespace velmora {

namespace {

struct LogState {
    LogLevel root = LogLevel::Warning;
    logging::Sink sink;
};

LogState &state()
{
    // A function-local static: built on first use and shared by all loggers.
    static LogState s;
    return s;
}

// Ignores the logger name, so the line shows only the level and the message.
void writeToStdout(LogLevel level, const QString & /*logger*/, const QString &message)
{
    const QByteArray line = logging::formatLine(level, message).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

QString levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Fine:
        return QStringLiteral("FINE");
    case LogLevel::Info:
        return QStringLiteral("INFO");
    case LogLevel::Warning:
        return QStringLiteral("WARNING");
    case LogLevel::Severe:
        return QStringLiteral("SEVERE");
    case LogLevel::Shout:
        return QStringLiteral("SHOUT");
    }
    // Reached only for a value outside the enum; a cast from 700, for example, gives "LEVEL700".
    return QStringLiteral("LEVEL%1").arg(static_cast<int>(level));
}

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("unknown error");
    // Rethrowing is how the message inside an exception_ptr is read. Anything not derived from
    // std::exception gets the fixed text.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

Logger::Logger(QString name) : m_name(std::move(name)) {}

Logger Logger::child(const QString &name) const
{
    return Logger(m_name + QLatin1Char('.') + name);
}

void Logger::log(LogLevel level, const QString &message) const
{
    auto &s = state();
    // The comparison is numeric: with the default root Warning (900), Info (800) is dropped while
    // Severe (1000) passes.
    if (static_cast<int>(level) < static_cast<int>(s.root))
        return;
    if (s.sink)
        s.sink(level, m_name, message);
}

void Logger::warning(const QString &message, const std::exception_ptr &error) const
{
    log(LogLevel::Warning, message + QStringLiteral(": ") + errorText(error));
}

void Logger::warning(const QString &message, const std::exception &error) const
{
    log(LogLevel::Warning, message + QStringLiteral(": ") + errorText(error));
}

void Logger::severe(const QString &message, const std::exception_ptr &error) const
{
    log(LogLevel::Severe, message + QStringLiteral(": ") + errorText(error));
}

void Logger::severe(const QString &message, const std::exception &error) const
{
    log(LogLevel::Severe, message + QStringLiteral(": ") + errorText(error));
}

namespace logging {

void configure()
{
    auto &s = state();
    // Resets the level on every call but keeps a sink that is already installed, so a test's
    // capturing sink survives.
    s.root = LogLevel::Warning;
    if (!s.sink)
        s.sink = writeToStdout;
}

void setRootLevel(LogLevel level)
{
    state().root = level;
}

LogLevel rootLevel()
{
    return state().root;
}

// Passing an empty Sink silences logging, since log() skips a null sink.
Sink setSink(Sink sink)
{
    auto &s = state();
    Sink previous = std::move(s.sink);
    s.sink = std::move(sink);
    return previous;
}

QString formatLine(LogLevel level, const QString &message)
{
    return levelName(level) + QStringLiteral(": ") + message;
}

} // namespace logging
} // namespace velmora
