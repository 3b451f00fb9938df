#pragma once
// kestrin-host's command line, read without acting on it.
#include <string>
#include <vector>

namespace control::host {

struct HostCommand {
    enum class Kind { kOpen, kScreenshot, kRegister, kUnregister, kHelp, kError };
    Kind kind = Kind::kError;
    std::string page;     // kOpen, kScreenshot
    std::string png;      // kScreenshot
    std::string library;  // kRegister, kUnregister
    // kOpen, kScreenshot: origins besides the page's own whose pages get the control, in the
    // form "scheme://host:port".
    std::vector<std::string> allowedOrigins;
    std::string error;  // kError: what was wrong, for the user
};

// args without the program's name.
HostCommand ParseHostCommand(const std::vector<std::string>& args);

// What --help prints.
const char* HostUsage();

}  // namespace control::host
