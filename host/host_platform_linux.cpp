#include "audio_probe_pulse.h"
#include "host_platform.h"
#include "no_audio_dialog.h"

#include <QDir>
#include <QQuickWindow>
#include <QWindow>

namespace velmora::host {

namespace {

class LinuxHostPlatform final : public HostPlatform {
public:
    // A terminal that started the process already receives its output.
    void attachConsole() override {}
    void initialiseThread() override {}

    bool probeNoAudioEndpoint() override { return probePulseAudio() == PulseProbeResult::NoDevices; }

    void showNoAudioMessage() override { runNoAudioDialog(noAudioCaption(), noAudioMessageText()); }

    QStringList commandLineArguments(int argc, char **argv) override
    {
        QStringList args;
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return args;
    }

    // The window manager draws the title bar in the desktop's own theme.
    void prepareWindow(QWindow &) override {}

    void chooseRenderer() override
    {
        // DRM render nodes (Mesa, AMD, Intel, nvidia-drm) and the NVIDIA driver's own nodes.
        QStringList nodes =
            QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System);
        nodes += QDir(QStringLiteral("/dev")).entryList({QStringLiteral("nvidia[0-9]*")}, QDir::System);
        if (preferSoftwareRenderer(qgetenv("QT_QUICK_BACKEND"), qgetenv("QSG_RHI_BACKEND"), nodes))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
};

} // namespace

std::unique_ptr<HostPlatform> HostPlatform::create()
{
    return std::make_unique<LinuxHostPlatform>();
}

} // namespace velmora::host
