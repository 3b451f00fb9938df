/*
 * Decides whether Qt has a display to open windows on, from the environment or a -platform
 * argument, and builds the message printed when there is none.
 */
#include "platform/qt/display_check.h"

#include <cstdlib>

namespace platform {
namespace {

// A variable exported empty counts as unset, so DISPLAY= alone means no display.
bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool DisplayGiven(int argc, char** argv) {
    if (IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) {
        return true;
    }
    // Index 0 is the program name; both the separate-value form and the "=" form are matched.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-platform" || arg == "--platform" || arg.starts_with("-platform=") ||
            arg.starts_with("--platform=")) {
            return true;
        }
    }
    return false;
}

std::string NoDisplayText(std::string_view program, std::string_view otherwise) {
    return std::string(program) +
           ": no display (neither DISPLAY nor WAYLAND_DISPLAY is set). Set "
           "QT_QPA_PLATFORM=offscreen to run without a window" +
           std::string(otherwise) + ".\n";
}

}  // namespace platform
