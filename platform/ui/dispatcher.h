#pragma once
// Runs tasks on the GUI thread in the order they were posted. Worker threads hand results to
// windows through it instead of blocking on them.
#include <functional>

namespace platform {

class Dispatcher {
public:
    using Task = std::function<void()>;

    virtual ~Dispatcher() = default;
    // Callable from any thread; never runs the task before returning.
    virtual void Post(Task task) = 0;
};

}  // namespace platform
