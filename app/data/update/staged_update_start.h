#pragma once

// The start-up step that installs a staged update silently: before any window
// content exists, the verified installer of a newer build is started when the
// update origin still publishes that very build with a checksum.

#include "core/logging.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace velmora {

class UpdateChecker;
class UpdateInstaller;
class UpdateStaging;

struct StagedUpdateStart {
    std::optional<qint64> buildNumber; // of the running program; none when it is not a whole number
    std::shared_ptr<UpdateStaging> staging;
    std::shared_ptr<UpdateChecker> checker;
    std::shared_ptr<UpdateInstaller> installer;
    Logger logger{QStringLiteral("velmora.update")};
};

// True when the staged installer was started (the program should then quit so
// that it can be replaced); false in every other case. Never throws.
QCoro::Task<bool> applyStagedUpdate(StagedUpdateStart start);

// The parts of the start-up step as this program was built: its identity,
// the per-user staging folder, the build's update origin, the system's
// process starter, all with the logger "velmora.update".
StagedUpdateStart stagedUpdateStartFromBuild();

} // namespace velmora
