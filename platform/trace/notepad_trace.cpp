#include "platform/trace/notepad_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace platform {
namespace {

struct Sink {
    std::mutex mutex;
    FILE* file = nullptr;
    bool ownsFile = false;
    ScopedTraceHook::Hook hook;

    Sink() {
        const char* target = std::getenv("CAM_TRACE");
        if (target == nullptr || *target == '\0') {
            return;
        }
        if (std::string_view(target) == "-") {
            file = stderr;
        } else {
            file = OpenTraceFile(target);
            ownsFile = file != nullptr;
        }
    }
    ~Sink() {
        if (ownsFile) {
            std::fclose(file);
        }
    }
};

Sink& TheSink() {
    static Sink sink;
    return sink;
}

}  // namespace

std::FILE* OpenTraceFile(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
}

void NotepadTraceText(std::string_view text) {
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    if (sink.hook) {
        sink.hook(text);
        return;
    }
    if (sink.file != nullptr) {
        std::fwrite(text.data(), 1, text.size(), sink.file);
        std::fflush(sink.file);
    }
}

void ConsoleLine(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    const std::string_view text(line, std::min<size_t>(n, sizeof line - 1));
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    if (sink.hook) {
        sink.hook(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void NotepadTrace(const char* format, ...) {
    Sink& sink = TheSink();
    {
        std::lock_guard lock(sink.mutex);
        if (!sink.hook && sink.file == nullptr) {
            return;  // silent by default: skip the formatting too
        }
    }
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    NotepadTraceText(std::string_view(line, std::min<size_t>(n, sizeof line - 1)));
}

ScopedTraceHook::ScopedTraceHook(Hook hook) {
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    m_previous = std::move(sink.hook);
    sink.hook = std::move(hook);
}

ScopedTraceHook::~ScopedTraceHook() {
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    sink.hook = std::move(m_previous);
}

}  // namespace platform
