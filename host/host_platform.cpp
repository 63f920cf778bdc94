/*
 * Holds the platform-independent pieces of the no-audio check and the renderer choice, which each
 * platform implementation uses.
 */
#include "host_platform.h"

#include <QtGlobal>

namespace velmora::host {

bool forcedNoAudio(const QByteArray &value)
{
    // Only the first byte is checked: "1" and "10" force the path, while "0", "yes" or an empty
    // value do not.
    return !value.isEmpty() && value.at(0) == '1';
}

bool preferSoftwareRenderer(const QByteArray &quickBackend, const QByteArray &rhiBackend,
                            const QStringList &gpuDeviceNodes)
{
    // A non-empty value in either variable counts as the user's choice and is left alone.
    if (!quickBackend.isEmpty() || !rhiBackend.isEmpty())
        return false;
    return gpuDeviceNodes.isEmpty();
}

bool noAudioEndpoint(HostPlatform &platform)
{
    // The override returns before the platform probe, so no sound server is asked.
    if (forcedNoAudio(qgetenv("VELMORA_FORCE_NO_AUDIO")))
        return true;
    return platform.probeNoAudioEndpoint();
}

QString noAudioCaption()
{
    return QStringLiteral("Velmora");
}

QString noAudioMessageText()
{
    return QStringLiteral(
        "No audio device was found.\n\n"
        "Velmora will start, and messages, files and screen viewing all work normally. "
        "Voice calls and screen sharing are unavailable until a sound device is connected.\n\n"
        "Connect a headset or speakers and start Velmora again to use voice.");
}

} // namespace velmora::host
