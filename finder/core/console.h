#pragma once
// The lines the finder's small classes write to the standard output ("overflow.", the vector's
// growth warning, the queue's close lines). Tests route them to a hook instead.
#include <functional>
#include <string_view>

namespace finder {

void ConsoleLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While alive, every console line goes to the hook and not to stdout.
class ScopedConsoleHook {
public:
    using Hook = std::function<void(std::string_view)>;
    explicit ScopedConsoleHook(Hook hook);
    ~ScopedConsoleHook();
    ScopedConsoleHook(const ScopedConsoleHook&) = delete;
    ScopedConsoleHook& operator=(const ScopedConsoleHook&) = delete;

private:
    Hook m_previous;
};

}  // namespace finder
