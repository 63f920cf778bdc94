#pragma once

// Captures the records of the application's loggers for the life of the
// object (at every level from `level` up), instead of writing them out.

#include "core/logging.h"

#include <QStringList>

namespace velmora::test {

class LogCapture {
public:
    struct Record {
        LogLevel level;
        QString logger;
        QString message;
    };

    explicit LogCapture(LogLevel level = LogLevel::Fine) : m_previousLevel(logging::rootLevel())
    {
        logging::setRootLevel(level);
        m_previousSink = logging::setSink([this](LogLevel l, const QString &name, const QString &message) {
            m_records.append({l, name, message});
        });
    }
    ~LogCapture()
    {
        logging::setSink(m_previousSink);
        logging::setRootLevel(m_previousLevel);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    LogCapture(LogCapture &&) = delete;
    LogCapture &operator=(LogCapture &&) = delete;

    [[nodiscard]] const QList<Record> &records() const { return m_records; }
    void clear() { m_records.clear(); }

    // "LEVEL: message" per record, the form of the standard-output lines.
    [[nodiscard]] QStringList lines() const
    {
        QStringList out;
        for (const auto &r : m_records)
            out << logging::formatLine(r.level, r.message);
        return out;
    }
    // Whether any record mentions `text` (a secret must never appear).
    [[nodiscard]] bool mentions(const QString &text) const
    {
        for (const auto &r : m_records)
            if (r.message.contains(text))
                return true;
        return false;
    }

private:
    QList<Record> m_records;
    logging::Sink m_previousSink;
    LogLevel m_previousLevel;
};

} // namespace velmora::test
