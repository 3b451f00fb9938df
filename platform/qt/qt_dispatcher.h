#pragma once
// The Dispatcher on Qt: a task posted from any thread runs later on the thread that built the
// dispatcher (the GUI thread), in order. After Close(), or once the dispatcher is gone, queued
// and new tasks are dropped.
#include <memory>
#include <mutex>

#include "platform/ui/dispatcher.h"

class QObject;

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
    std::mutex m_mutex;
    std::shared_ptr<bool> m_open;  // read and written on the GUI thread or under m_mutex
    std::unique_ptr<QObject> m_context;
};

}  // namespace platform
