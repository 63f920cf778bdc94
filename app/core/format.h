#pragma once

#include <QString>

#include <cstdint>

namespace velmora {

// A short byte count for people: "512 B", "14 KB", "3.2 MB".
QString formatBytes(std::int64_t bytes);

} // namespace velmora
