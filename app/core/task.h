#pragma once

#include <QCoro/QCoroTask>

namespace velmora {

// Runs a task to completion without awaiting it. An error that escapes it is
// logged as an uncaught platform error; the process carries on.
void spawn(QCoro::Task<> task);

} // namespace velmora
