/*
 * Formats console lines into a fixed buffer and hands each one, under a single mutex, either to
 * the current hook or to stdout. ScopedConsoleHook saves the previous hook and restores it when
 * destroyed, so nested hooks must end in reverse order of creation.
 */
#include "core/console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace finder {
namespace {

struct Sink {
    std::mutex mutex;
    ScopedConsoleHook::Hook hook;
};

Sink& TheSink() {
    static Sink sink;
    return sink;
}

}  // namespace

void ConsoleLine(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    // vsnprintf returns the untruncated length, so this cap keeps the view within the 511 written
    // characters.
    std::string_view text(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    // The hook runs while the mutex is held, so a hook must not call ConsoleLine itself.
    if (sink.hook) {
        sink.hook(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

ScopedConsoleHook::ScopedConsoleHook(Hook hook) {
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    m_previous = std::move(sink.hook);
    sink.hook = std::move(hook);
}

ScopedConsoleHook::~ScopedConsoleHook() {
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    sink.hook = std::move(m_previous);
}

}  // namespace finder
