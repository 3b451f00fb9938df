#pragma once
// The debug text sink shared by the libraries and programs. Silent unless the environment
// variable CAM_TRACE names a file to append to, or "-" for standard error; a file it refuses (see
// OpenTraceFile) is named with the reason in one line on standard error, and the program goes on
// untraced. Beside it, the lines a program writes to its standard output, which tests read through
// the same hook.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// printf-style; one call is one line (the caller supplies any "\r\n" it wants).
void NotepadTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes text as it stands.
void NotepadTraceText(std::string_view text);

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct TraceFile {
    std::unique_ptr<std::FILE, FileCloser> file;  // null when refused
    std::string refusal;                          // why, when refused
};

// The trace file CAM_TRACE names, opened to append. Only a regular file the user owns: never
// through a symbolic link (another user could point one at a file of ours), never a FIFO or device
// (opening one could block for good). It is created, or set, readable by its owner only.
TraceFile OpenTraceFile(const char* path);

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
