#pragma once
// The TimerService on QTimer: one repeating timer per id, on the thread that built the service.
#include <map>
#include <memory>

#include "platform/ui/timer_service.h"

class QTimer;

namespace platform {

class QtTimerService final : public TimerService {
public:
    QtTimerService();
    ~QtTimerService() override;
    QtTimerService(const QtTimerService&) = delete;
    QtTimerService& operator=(const QtTimerService&) = delete;

    void Start(int id, int intervalMs, Callback callback) override;
    void Kill(int id) override;

private:
    std::map<int, std::unique_ptr<QTimer>> m_timers;
};

}  // namespace platform
