/*
 * Probes the machine's displays and screen saver through the injected DisplaySystem and
 * ScreenSaver and keeps what it learns in CSystemEnv's fields. CheckDisplays runs the adapter
 * probe, the screen saver inhibit and the monitor probe in that order, stopping at the first that
 * returns 0. Restore gives the screen saver back only if this object inhibited it.
 */
#include "viewer/core/system_env.h"

#include <algorithm>

#include "platform/trace/notepad_trace.h"

namespace viewer {

bool IsNvidiaDescription(std::string_view description) {
    return description.starts_with("NVIDIA");
}

uint32_t ChoosePictureFormat(bool nvidia, std::optional<VideoMemory> memory) {
    if (nvidia ||
        (memory && (memory->total <= kSmallVideoMemory || memory->free <= kSmallVideoMemory))) {
        return platform::video::kFourCCBGRA;
    }
    return platform::video::kFourCCYUY2;
}

CSystemEnv::CSystemEnv(DisplaySystem& displays, ScreenSaver& screenSaver, platform::Prompt& prompt)
    : m_displays(displays), m_screenSaver(screenSaver), m_prompt(prompt) {}

int CSystemEnv::CheckDisplays() {
    return ProbeDisplay() && ScreenSaverOff() && ProbeMonitors() ? 1 : 0;
}

int CSystemEnv::ProbeDisplay() {
    std::optional<AdapterIdentity> adapter = m_displays.Adapter();
    if (!adapter) {
        m_prompt.Show(kNoDisplayText);
        return 0;
    }
    m_adapter = std::move(*adapter);
    const std::optional<VideoMemory> memory = m_displays.QueryVideoMemory();
    m_totalVideoMemory = memory ? memory->total : 0;
    m_freeVideoMemory = memory ? memory->free : 0;
    return 1;
}

int CSystemEnv::ScreenSaverOff() {
    m_screenSaverWasActive = m_screenSaver.IsActive();
    // m_inhibited keeps repeated calls from inhibiting twice and tells Restore whether there is
    // anything to give back.
    if (m_screenSaverWasActive && !m_inhibited) {
        m_screenSaver.Inhibit();
        m_inhibited = true;
    }
    return 1;
}

int CSystemEnv::ProbeMonitors() {
    const std::vector<MonitorInfo> monitors = m_displays.Monitors();
    // With no monitors the rectangles keep their earlier values and CheckDisplays returns 0.
    if (monitors.empty()) {
        m_monitorCount = 0;
        return 0;
    }
    // Monitors past the fourth are ignored: six reported monitors give a count of 4.
    m_monitorCount = std::min(static_cast<int>(monitors.size()), kMaxMonitors);
    m_shallowMonitors.clear();
    for (int i = 0; i < m_monitorCount; ++i) {
        const MonitorInfo& monitor = monitors[static_cast<size_t>(i)];
        // Cleared first, so a detached or unreadable monitor leaves an empty rectangle rather than
        // one from an earlier probe.
        m_rects[static_cast<size_t>(i)] = {};
        if (!monitor.attached || !monitor.settingsReadable) {
            continue;
        }
        if (monitor.bitsPerPixel != 32) {
            platform::NotepadTrace("monitor %d runs at %d bits per pixel\r\n", i,
                                   monitor.bitsPerPixel);
            m_shallowMonitors.push_back(i);
        }
        m_rects[static_cast<size_t>(i)] = monitor.desktop;
    }
    // Slot kMaxMonitors (index 4) holds the virtual screen, whatever the monitor count.
    m_rects[kMaxMonitors] = m_displays.VirtualScreen();
    return 1;
}

void CSystemEnv::Restore() {
    if (m_screenSaverWasActive && m_inhibited) {
        m_screenSaver.Allow();
        m_inhibited = false;
    }
}

int CSystemEnv::IsNvidia() const {
    return IsNvidiaDescription(m_adapter.description) ? 1 : 0;
}

uint32_t CSystemEnv::PictureFormat() {
    // Memory is queried again on each call rather than taken from ProbeDisplay's stored figures.
    return ChoosePictureFormat(IsNvidia() != 0, m_displays.QueryVideoMemory());
}

}  // namespace viewer
