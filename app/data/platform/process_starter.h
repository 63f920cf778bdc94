#pragma once

// Starts another program detached from this process, so that it keeps running
// after this one quits (an installer that replaces the running program).

#include <QString>
#include <QStringList>

namespace velmora {

class ProcessStarter {
public:
    ProcessStarter() = default;
    virtual ~ProcessStarter() = default;
    ProcessStarter(const ProcessStarter &) = delete;
    ProcessStarter &operator=(const ProcessStarter &) = delete;
    ProcessStarter(ProcessStarter &&) = delete;
    ProcessStarter &operator=(ProcessStarter &&) = delete;

    // Throws std::runtime_error with the reason when the program could not be started.
    virtual void startDetached(const QString &program, const QStringList &arguments) = 0;
};

class SystemProcessStarter : public ProcessStarter {
public:
    void startDetached(const QString &program, const QStringList &arguments) override;
};

} // namespace velmora
