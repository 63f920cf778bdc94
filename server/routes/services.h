#pragma once

#include "auth/session_service.h"
#include "core/config.h"
#include "realtime/event_hub.h"
#include "store/database.h"
#include "voice/voice_services.h"

namespace devserver {

// What route handlers share; owned by main for the life of the process.
struct Services {
    Database &db;
    SessionService &sessions;
    const ServerConfig &config;
    EventHub &hub; // realtime events, published after a change is committed
    VoiceServices &voice;
};

} // namespace devserver
