#pragma once
// Stands where the network-settings and update dialogs will open: until they are built it says
// plainly that nothing was done.
#include "core/main_window_controller.h"
#include "platform/ui/prompt.h"

class PendingDialogs final : public finder::SetupDialogs {
public:
    static constexpr char kChangeOneText[] =
        "Changing the network settings of one camera is not available in this version yet. "
        "Nothing was sent to the camera.";
    static constexpr char kChangeSeveralText[] =
        "Changing the network settings of several cameras is not available in this version yet. "
        "Nothing was sent to the cameras.";
    static constexpr char kUpdateText[] =
        "Firmware update and reboot are not available in this version yet. "
        "Nothing was sent to the cameras.";

    explicit PendingDialogs(platform::Prompt& prompt) : m_prompt(prompt) {}

    std::optional<finder::CameraSettings> ChangeOne(const std::string&,
                                                    const finder::CameraSettings&) override {
        m_prompt.Show(kChangeOneText);
        return std::nullopt;
    }
    void ChangeSeveral(int) override { m_prompt.Show(kChangeSeveralText); }
    void Update() override { m_prompt.Show(kUpdateText); }

private:
    platform::Prompt& m_prompt;
};
