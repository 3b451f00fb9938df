#pragma once
// What a shell command line prints, for tests that read a file back through a command-line tool.
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// Standard output of a command line; status is its exit status as pclose gives it (-1 when the
// command could not be started).
inline std::string CaptureOutput(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    status = ::pclose(pipe);
    return out;
}

inline std::vector<std::string> NonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace testing_support
