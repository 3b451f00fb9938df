#include "platform/time/clock.h"

#include <chrono>

namespace platform {

uint64_t SteadyClock::NowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const SteadyClock& SteadyClock::Instance() {
    static const SteadyClock clock;
    return clock;
}

}  // namespace platform
