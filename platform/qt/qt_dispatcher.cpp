#include "platform/qt/qt_dispatcher.h"

#include <QMetaObject>
#include <QObject>

namespace platform {

QtDispatcher::QtDispatcher() : m_open(std::make_shared<bool>(true)), m_context(new QObject) {}

QtDispatcher::~QtDispatcher() {
    Close();
    // Deleting the context on its own thread also discards the calls still queued for it.
    m_context.reset();
}

void QtDispatcher::Post(Task task) {
    std::lock_guard lock(m_mutex);
    if (!*m_open) {
        return;
    }
    QMetaObject::invokeMethod(
        m_context.get(),
        [open = m_open, task = std::move(task)] {
            if (*open) {
                task();
            }
        },
        Qt::QueuedConnection);
}

void QtDispatcher::Close() {
    std::lock_guard lock(m_mutex);
    *m_open = false;
}

}  // namespace platform
