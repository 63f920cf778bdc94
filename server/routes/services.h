#pragma once

#include "auth/session_service.h"
#include "core/config.h"
#include "store/database.h"

namespace devserver {

// What route handlers share; owned by main for the life of the process.
struct Services {
    Database &db;
    SessionService &sessions;
    const ServerConfig &config;
};

} // namespace devserver
