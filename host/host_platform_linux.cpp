#include "host_platform.h"

#include <QWindow>

namespace velmora::host {

namespace {

class LinuxHostPlatform final : public HostPlatform {
public:
    void attachConsole() override {}
    bool probeNoAudioEndpoint() override { return false; }
    void showNoAudioMessage() override {}
    QStringList commandLineArguments(int argc, char **argv) override
    {
        QStringList args;
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return args;
    }
    void prepareWindow(QWindow &) override {}
};

} // namespace

std::unique_ptr<HostPlatform> HostPlatform::create()
{
    return std::make_unique<LinuxHostPlatform>();
}

} // namespace velmora::host
