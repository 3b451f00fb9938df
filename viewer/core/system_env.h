#pragma once
// What the viewer learns about the machine before it builds its channel: the display adapter,
// the attached monitors and the screen saver, kept so the screen saver can be given back. The
// picture format the channel asks for follows from the adapter.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/prompt.h"
#include "platform/video/surface.h"

namespace viewer {

// What Halvorin shows when it cannot draw, saying what failed here rather than naming the
// Windows calls the texts once named.
inline constexpr const char* kNoDisplayText = "No video output: the display cannot be opened";
inline constexpr const char* kNoWindowText = "No video output: there is no window to draw in";
inline constexpr const char* kNoSurfaceText =
    "No video output: the picture surfaces cannot be made on this display";

struct AdapterIdentity {
    std::string driver;
    std::string description;
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
};

struct VideoMemory {
    uint32_t total = 0;
    uint32_t free = 0;
};

struct MonitorInfo {
    platform::video::Rect desktop;
    bool attached = true;
    bool settingsReadable = true;
    int bitsPerPixel = 32;
};

// The machine's displays; Qt's screens and sysfs in the program, a table in tests.
class DisplaySystem {
public:
    virtual ~DisplaySystem() = default;
    // Null when no adapter can be opened at all.
    virtual std::optional<AdapterIdentity> Adapter() = 0;
    // Null when the figure cannot be had (always, on Linux).
    virtual std::optional<VideoMemory> QueryVideoMemory() = 0;
    virtual std::vector<MonitorInfo> Monitors() = 0;
    virtual platform::video::Rect VirtualScreen() = 0;
};

class ScreenSaver {
public:
    virtual ~ScreenSaver() = default;
    virtual bool IsActive() = 0;
    // Keeps the screen saver away while the viewer runs; Allow gives it back.
    virtual void Inhibit() = 0;
    virtual void Allow() = 0;
};

inline constexpr int kMaxMonitors = 4;
inline constexpr uint32_t kSmallVideoMemory = 32u * 1024 * 1024;

// Case-sensitive: "nVidia" is not an NVIDIA adapter.
bool IsNvidiaDescription(std::string_view description);
// "BGRA" for NVIDIA adapters and for adapters with at most 32 MiB in total or free, else "YUY2".
uint32_t ChoosePictureFormat(bool nvidia, std::optional<VideoMemory> memory);

class CSystemEnv {
public:
    CSystemEnv(DisplaySystem& displays, ScreenSaver& screenSaver, platform::Prompt& prompt);
    CSystemEnv(const CSystemEnv&) = delete;
    CSystemEnv& operator=(const CSystemEnv&) = delete;

    int CheckDisplays();
    int ProbeDisplay();
    int ScreenSaverOff();
    int ProbeMonitors();
    void Restore();
    int IsNvidia() const;
    // The format the channel asks the renderer for.
    uint32_t PictureFormat();

    const AdapterIdentity& Adapter() const { return m_adapter; }
    uint32_t TotalVideoMemory() const { return m_totalVideoMemory; }
    uint32_t FreeVideoMemory() const { return m_freeVideoMemory; }
    bool ScreenSaverWasActive() const { return m_screenSaverWasActive; }
    int MonitorCount() const { return m_monitorCount; }
    // Up to four monitors' desktop rectangles, then the virtual screen.
    const std::array<platform::video::Rect, kMaxMonitors + 1>& Rects() const { return m_rects; }
    // Monitors not at 32 bits per pixel: the depth cannot be changed here, only noted.
    const std::vector<int>& ShallowMonitors() const { return m_shallowMonitors; }

private:
    DisplaySystem& m_displays;
    ScreenSaver& m_screenSaver;
    platform::Prompt& m_prompt;
    AdapterIdentity m_adapter;
    uint32_t m_totalVideoMemory = 0;
    uint32_t m_freeVideoMemory = 0;
    bool m_screenSaverWasActive = false;
    bool m_inhibited = false;
    int m_monitorCount = 0;
    std::array<platform::video::Rect, kMaxMonitors + 1> m_rects{};
    std::vector<int> m_shallowMonitors;
};

}  // namespace viewer
