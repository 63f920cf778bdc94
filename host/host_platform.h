#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QWindow;

namespace velmora::host {

// What the host needs from the operating system before and around the
// application logic. One implementation per platform, each in its own file.
class HostPlatform {
public:
    static std::unique_ptr<HostPlatform> create();
    virtual ~HostPlatform() = default;

    // Makes the application's log lines visible when started from a terminal.
    virtual void attachConsole() = 0;
    // Per-thread set-up the platform services need (COM on Windows); undone by the destructor.
    virtual void initialiseThread() = 0;
    // True when no active audio input or output exists. A probe that fails
    // counts as audio present.
    virtual bool probeNoAudioEndpoint() = 0;
    // The modal "No audio device was found." message; returns when dismissed.
    // Needs the application object.
    virtual void showNoAudioMessage() = 0;
    // The process's arguments without the program, as UTF-8 strings.
    virtual QStringList commandLineArguments(int argc, char **argv) = 0;
    // Platform touches on the top-level window once it exists natively,
    // before it is first shown (title bar theme on Windows).
    virtual void prepareWindow(QWindow &window) = 0;
    // Picks the scene graph renderer; runs before the application object exists.
    virtual void chooseRenderer() = 0;
};

// Whether to draw with Qt Quick's own software renderer instead of OpenGL:
// only when the user has not chosen a backend and the machine has no GPU
// device node, where OpenGL would be a software rasteriser that costs far more
// to load (LLVM) and to run than the scene graph's own raster renderer.
bool preferSoftwareRenderer(const QByteArray &quickBackend, const QByteArray &rhiBackend,
                            const QStringList &gpuDeviceNodes);

// VELMORA_FORCE_NO_AUDIO forces the no-audio path when its value begins with "1".
bool forcedNoAudio(const QByteArray &value);

// The probe with its override, as the host runs it once at start.
bool noAudioEndpoint(HostPlatform &platform);

// The caption and three paragraphs of the no-audio message.
QString noAudioCaption();
QString noAudioMessageText();

} // namespace velmora::host
