#pragma once
// A main window that shows nothing, and setup dialogs that never open, for runs that look only at
// the controller's own state.
#include <optional>
#include <string>
#include <vector>

#include "finder/core/main_window_controller.h"

namespace testing_support {

class QuietMainWindow final : public finder::MainWindowView {
public:
    void ShowFindCaption(std::string_view) override {}
    void EnableListButtons(bool) override {}
    void ShowStatus(std::string_view) override {}
    void RowsAboutToBeReset() override {}
    void RowsReset() override {}
    void RowAboutToBeAppended(int) override {}
    void RowAppended(int) override {}
    void RowsChanged(int, int) override {}
    void ShowSortIndicator(int, bool) override {}
    // Fixed sizes: a 400-high window on a 1000-high screen, so any height the controller works out
    // from them is the same on every run.
    int WindowHeight() const override { return 400; }
    int ScreenHeight() const override { return 1000; }
    void ResizeBy(int) override {}
};

class NoSetupDialogs final : public finder::SetupDialogs {
public:
    std::optional<finder::CameraSettings> ChangeOne(
        const std::string&, const finder::CameraSettings&,
        const std::vector<finder::ListedAddress>&) override {
        // No changed settings are ever handed back for the camera.
        return std::nullopt;
    }
    void ChangeSeveral(const std::vector<finder::ListedCamera>&,
                       const std::vector<finder::ListedAddress>&, int) override {}
    void Update(const std::vector<finder::CameraRow>&, int) override {}
    // Answers no to every question.
    bool AskYesNo(std::string_view) override { return false; }
};

}  // namespace testing_support
