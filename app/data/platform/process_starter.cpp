#include "data/platform/process_starter.h"

#include <QProcess>

#include <stdexcept>

namespace velmora {

void SystemProcessStarter::startDetached(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // Nothing of ours is handed on: the program gets no open descriptors but
    // the standard ones, and no input.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
        throw std::runtime_error(process.errorString().toStdString());
}

} // namespace velmora
