#include "viewer/core/watchdog_step.h"

namespace viewer {

WatchdogAction WatchdogStep(int32_t counter) {
    if (counter <= 0) {
        return WatchdogAction::kDisconnect;
    }
    if (counter > 1749 && counter % 10 != 0) {
        return WatchdogAction::kCountDown;
    }
    if (counter <= 1749 && counter % 60 != 0) {
        return WatchdogAction::kCountDown;
    }
    return WatchdogAction::kReconnect;
}

}  // namespace viewer
