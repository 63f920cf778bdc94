#pragma once

#include "core/config.h"

#include <QJsonObject>

namespace devserver::mediapolicy {

// The policy a fresh deployment starts with: modest bandwidth, two share modes.
QJsonObject defaults();

// Writes <data>/media-policy.json with the defaults unless the file exists.
void writeDefaultsIfMissing(const ServerConfig &config);

// The policy from the file; the defaults when the file is missing or not a JSON object.
QJsonObject load(const ServerConfig &config);

} // namespace devserver::mediapolicy
