#pragma once
// What the camera connection takes from the rest of the control, injectable so tests drive
// time and picture probing themselves, and the delays it waits, shortened by tests.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace control {

struct CameraServices {
    // Wall-clock milliseconds since 0000-01-01.
    std::function<uint64_t()> nowMs;
    // Width × 65,536 + height of a video frame of this FourCC, 0 when it cannot tell.
    std::function<uint32_t(uint32_t fourcc, const uint8_t* frame, size_t length)> probeVideoSize;
    // The dotted IPv4 address of a host name, none when it does not resolve; it may wait on a
    // name server. Empty: the system's resolver.
    std::function<std::optional<std::string>(const std::string& host)> resolveIpv4;
};

// The control's own: the wall clock of the time-zone clock and the video decoders' probe.
CameraServices DefaultCameraServices();

struct CameraTiming {
    std::chrono::milliseconds watchdogTick{1000};
    // How long a close waits for the watchdog before it says so (it still joins).
    std::chrono::milliseconds watchdogStopBound{1000};
};

}  // namespace control
