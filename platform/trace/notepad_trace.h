#pragma once
// The debug text sink shared by the libraries and programs. Silent unless the environment
// variable CAM_TRACE names a file to append to, or "-" for standard error. Beside it, the lines a
// program writes to its standard output, which tests read through the same hook.
#include <cstdio>
#include <functional>
#include <string_view>

namespace platform {

// printf-style; one call is one line (the caller supplies any "\r\n" it wants).
void NotepadTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes text as it stands.
void NotepadTraceText(std::string_view text);

// The trace file CAM_TRACE names, opened to append: made readable by its owner only, and never
// through a symbolic link (another user could point one at a file of ours). Null when it cannot be
// opened so.
std::FILE* OpenTraceFile(const char* path);

// printf-style, to the standard output (or the hook); never silent.
void ConsoleLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Routes every trace and console line to a hook instead of the sink while alive (tests read traces
// with it).
class ScopedTraceHook {
public:
    using Hook = std::function<void(std::string_view)>;
    explicit ScopedTraceHook(Hook hook);
    ~ScopedTraceHook();
    ScopedTraceHook(const ScopedTraceHook&) = delete;
    ScopedTraceHook& operator=(const ScopedTraceHook&) = delete;

private:
    Hook m_previous;
};

}  // namespace platform
