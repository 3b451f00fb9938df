#include "platform/trace/notepad_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace platform {
namespace {

// The path as one line of text: a name holding a line break cannot forge a second line.
std::string OneLine(std::string_view path) {
    std::string text(path);
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, '?');
    return text;
}

std::string OpenErrorReason(int error) {
    switch (error) {
        case ELOOP:
            return "a symbolic link, not followed";
        case EISDIR:
        case ENXIO:  // a FIFO without a reader, or a socket
            return "not a regular file";
        default:
            return std::strerror(error);
    }
}

TraceFile Refused(std::string reason) {
    return {nullptr, std::move(reason)};
}

struct Sink {
    std::mutex mutex;
    FILE* file = nullptr;
    TraceFile owned;
    ScopedTraceHook::Hook hook;

    Sink() {
        const char* target = std::getenv("CAM_TRACE");
        if (target == nullptr || *target == '\0') {
            return;
        }
        if (std::string_view(target) == "-") {
            file = stderr;
            return;
        }
        owned = OpenTraceFile(target);
        file = owned.file.get();
        if (file == nullptr) {
            std::fprintf(stderr, "CAM_TRACE: not tracing to %s: %s\n", OneLine(target).c_str(),
                         owned.refusal.c_str());
        }
    }
};

Sink& TheSink() {
    static Sink sink;
    return sink;
}

}  // namespace

TraceFile OpenTraceFile(const char* path) {
    // Non-blocking: opening a FIFO to write waits for a reader, for good if none comes.
    const int fd = ::open(
        path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        return Refused(OpenErrorReason(errno));
    }
    struct stat info {};
    std::string reason;
    if (::fstat(fd, &info) != 0) {
        reason = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        reason = "not a regular file";
    } else if (info.st_uid != ::geteuid()) {
        reason = "owned by another user (uid " + std::to_string(info.st_uid) + ")";
    } else if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
        reason = std::string("cannot be made readable by its owner only: ") + std::strerror(errno);
    } else if (const int flags = ::fcntl(fd, F_GETFL);
               flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        reason = std::strerror(errno);
    }
    if (!reason.empty()) {
        ::close(fd);
        return Refused(std::move(reason));
    }
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        return Refused(std::strerror(error));
    }
    return {std::unique_ptr<std::FILE, FileCloser>(file), {}};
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
