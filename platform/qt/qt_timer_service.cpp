#include "platform/qt/qt_timer_service.h"

#include <QTimer>

namespace platform {

QtTimerService::QtTimerService() = default;
QtTimerService::~QtTimerService() = default;

void QtTimerService::Start(int id, int intervalMs, Callback callback) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(intervalMs);
    QObject::connect(timer.get(), &QTimer::timeout,
                     [callback = std::move(callback)] { callback(); });
    timer->start();
    // A callback restarting its own timer must not destroy the QTimer under itself.
    if (auto old = m_timers.find(id); old != m_timers.end()) {
        old->second->stop();
        old->second.release()->deleteLater();
    }
    m_timers[id] = std::move(timer);
}

void QtTimerService::Kill(int id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) {
        return;
    }
    it->second->stop();
    // The callback that kills its own timer is still running on it.
    it->second.release()->deleteLater();
    m_timers.erase(it);
}

}  // namespace platform
