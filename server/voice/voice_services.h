#pragma once

#include "voice/janus_gateway.h"
#include "voice/voice_calls.h"

namespace devserver {

// The calls and the media server that carries them.
struct VoiceServices {
    VoiceCalls calls;
    JanusGateway janus;
};

} // namespace devserver
