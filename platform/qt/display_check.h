#pragma once
// Whether a program's windows have somewhere to go before Qt is asked to open them: without a
// display Qt aborts with a text about reinstalling, which tells a user nothing.
#include <string>
#include <string_view>

namespace platform {

// A display is given by QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY, or by Qt's own -platform
// argument.
bool DisplayGiven(int argc, char** argv);

// The line a program prints when it has none: "PROGRAM: no display (...). Set
// QT_QPA_PLATFORM=offscreen to run without a window" and then `otherwise` (", or use ..."), with
// its full stop and line break.
std::string NoDisplayText(std::string_view program, std::string_view otherwise = {});

}  // namespace platform
