#pragma once

// While someone is signed in, every realtime event is applied to what the
// application keeps: the cached lists, the voice roster, and whatever else
// follows events; and it tells the unread counts which conversation is open.
// One service does it for the whole application, so that it
// happens whichever screens are open.

#include "core/logging.h"
#include "core/provider_container.h"
#include "data/realtime/realtime_events.h"

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

class LiveUpdates {
public:
    // One consumer of events, called in order for each event.
    struct Step {
        QString name;
        std::function<void(Container &, const RealtimeEvent &)> apply;
    };

    LiveUpdates(Container &container, std::vector<Step> steps, Logger logger);

    // Applies one event: every step runs, whatever an earlier one threw.
    void apply(const RealtimeEvent &event);
    [[nodiscard]] int applied() const { return m_applied; }

private:
    Container &m_container;
    std::vector<Step> m_steps;
    Logger m_logger;
    Subscription m_events;
    Subscription m_selection;
    Subscription m_connection;
    int m_applied = 0;
};

// The steps every event goes through, in order.
std::vector<LiveUpdates::Step> liveUpdateSteps();

// Present while a user is signed in; none otherwise. The root screen keeps it observed.
extern const Provider<std::shared_ptr<LiveUpdates>> liveUpdatesProvider;

} // namespace velmora
