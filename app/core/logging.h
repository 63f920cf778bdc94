#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace velmora {

// Levels of the hierarchical loggers, with the numeric values that the
// root-level filter compares against.
enum class LogLevel : int {
    Fine = 500,    // expected, ignorable failures
    Info = 800,    // milestones
    Warning = 900, // something failed and the program carries on
    Severe = 1000, // a failed join, a refusal that protects the user, an uncaught error
    Shout = 1200,
};

QString levelName(LogLevel level);

// The text of an error for a log line: the message of an exception, or a
// fixed text for anything else that was thrown.
QString errorText(const std::exception_ptr &error);
QString errorText(const std::exception &error);

// A named logger below the root logger "velmora" ("velmora.update", ...).
class Logger {
public:
    explicit Logger(QString name = QStringLiteral("velmora"));

    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] Logger child(const QString &name) const;

    void log(LogLevel level, const QString &message) const;
    void fine(const QString &message) const { log(LogLevel::Fine, message); }
    void info(const QString &message) const { log(LogLevel::Info, message); }
    void warning(const QString &message) const { log(LogLevel::Warning, message); }
    void severe(const QString &message) const { log(LogLevel::Severe, message); }

    // "message: error text", the form every error report takes.
    void warning(const QString &message, const std::exception_ptr &error) const;
    void warning(const QString &message, const std::exception &error) const;
    void severe(const QString &message, const std::exception_ptr &error) const;
    void severe(const QString &message, const std::exception &error) const;

private:
    QString m_name;
};

namespace logging {

// A record that passed the root level: the level, the logger's name and the message.
using Sink = std::function<void(LogLevel, const QString &, const QString &)>;

// Root level WARNING and the standard-output sink; idempotent.
void configure();

void setRootLevel(LogLevel level);
LogLevel rootLevel();

// Replaces where records go (tests capture them); returns the previous sink.
Sink setSink(Sink sink);

// The standard-output line of a record: "LEVEL: message".
QString formatLine(LogLevel level, const QString &message);

} // namespace logging
} // namespace velmora
