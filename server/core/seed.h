#pragma once

#include "core/config.h"

#include <QTextStream>

namespace devserver {

// Creates the owner, a community with #general and a voice channel, and the
// media policy file, unless the data folder already has them; then prints a
// fresh invite code. Returns the process exit code.
int runSeed(const ServerConfig &config, QTextStream &out);

} // namespace devserver
