#pragma once
// The machine's displays as Qt and the kernel see them: the adapter from the DRM device's vendor
// id, the monitors from QGuiApplication's screens. Video memory is never known here.
#include <string>

#include "viewer/core/system_env.h"

namespace viewer {

class QtDisplaySystem final : public DisplaySystem {
public:
    // drmRoot is where the DRM cards are listed (/sys/class/drm); tests pass a folder of their own.
    explicit QtDisplaySystem(std::string drmRoot = "/sys/class/drm");

    std::optional<AdapterIdentity> Adapter() override;
    std::optional<VideoMemory> QueryVideoMemory() override { return std::nullopt; }
    std::vector<MonitorInfo> Monitors() override;
    platform::video::Rect VirtualScreen() override;

private:
    std::string m_drmRoot;
};

// The session bus's screen saver inhibit; does nothing where there is no session bus or no
// screen saver service on it.
class DbusScreenSaver final : public ScreenSaver {
public:
    ~DbusScreenSaver() override;
    bool IsActive() override;
    void Inhibit() override;
    void Allow() override;

private:
    unsigned m_cookie = 0;
    bool m_held = false;
};

}  // namespace viewer
