#pragma once

#include <QCoro/QCoroTask>

class QQmlEngine;

namespace velmora {

// Runs start-up inside the guarded zone: an error that escapes it is logged
// as severe "uncaught error, otherwise fatal" and the process keeps running.
void runGuarded(QCoro::Task<> task);

// Errors reported by Qt Quick while building, laying out or painting: Qt's
// own console output stays, and each error is also logged as severe
// "uncaught qt error". Also installs the message handler for Qt's critical
// messages; idempotent.
void installToolkitErrorHandler(QQmlEngine &engine);

} // namespace velmora
