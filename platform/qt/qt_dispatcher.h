#pragma once
// The Dispatcher on Qt: a task posted from any thread runs later on the thread that built the
// dispatcher (the GUI thread), in order. After Close(), or once the dispatcher is gone, queued
// and new tasks are dropped.
#include <memory>

#include "platform/ui/dispatcher.h"

namespace platform {

class QtDispatcher final : public Dispatcher {
public:
    QtDispatcher();
    ~QtDispatcher() override;
    QtDispatcher(const QtDispatcher&) = delete;
    QtDispatcher& operator=(const QtDispatcher&) = delete;

    void Post(Task task) override;
    // GUI thread only.
    void Close();

private:
    struct Queue;
    class Context;

    std::shared_ptr<Queue> m_queue;
    std::unique_ptr<Context> m_context;
};

}  // namespace platform
