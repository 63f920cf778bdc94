#include "host_platform.h"

#include <QtGlobal>

namespace velmora::host {

bool forcedNoAudio(const QByteArray &value)
{
    return !value.isEmpty() && value.at(0) == '1';
}

bool noAudioEndpoint(HostPlatform &platform)
{
    if (forcedNoAudio(qgetenv("VELMORA_FORCE_NO_AUDIO")))
        return true;
    return platform.probeNoAudioEndpoint();
}

} // namespace velmora::host
