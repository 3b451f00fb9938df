/*
 * Builds the control's default services: the clock reads the global time-zone clock in
 * milliseconds, the size probe calls the video decoders' ProbeVideoSize, and resolveIpv4 stays
 * empty.
 */
#include "control/core/camera_services.h"

#include "control/core/codec_video_dec.h"
#include "media/time_zone_clock.h"

namespace control {

CameraServices DefaultCameraServices() {
    CameraServices services;
    services.nowMs = [] { return media::CTimeZoneClock::Global().NowMs(); };
    services.probeVideoSize = [](uint32_t fourcc, const uint8_t* frame, size_t length) {
        return ProbeVideoSize(fourcc, frame, length);
    };
    return services;
}

}  // namespace control
