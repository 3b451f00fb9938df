#pragma once
// A main window that shows nothing, for runs that look only at the controller's own state.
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
    int WindowHeight() const override { return 400; }
    int ScreenHeight() const override { return 1000; }
    void ResizeBy(int) override {}
};

}  // namespace testing_support
