#include "control/core/camera_services.h"

namespace {

// 0000-01-01 to 1970-01-01, year 0 a leap year.
constexpr uint64_t kEpochFromYearZeroMs = 719'528ull * 86'400'000ull;

}  // namespace

CameraServices DefaultCameraServices() {
    CameraServices services;
    services.nowMs = [] {
        const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        return kEpochFromYearZeroMs + static_cast<uint64_t>(sinceEpoch.count());
    };
    services.probeVideoSize = [](uint32_t, const uint8_t*, size_t) { return 0u; };
    return services;
}
