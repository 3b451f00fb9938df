#include "platform/qt/qt_dispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <deque>
#include <mutex>

namespace platform {
namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

// The tasks wait here, handed over under this lock, and Qt's event queue carries only a wake-up:
// the hand-over is then visible to the thread sanitizer, which cannot see inside Qt. Shared with
// the running batch, so a task that destroys the dispatcher ends the batch instead of its memory.
struct QtDispatcher::Queue {
    std::mutex mutex;
    std::deque<Task> tasks;
    bool wakePosted = false;
    bool closed = false;

    void RunAll() {
        std::deque<Task> batch;
        {
            std::lock_guard lock(mutex);
            wakePosted = false;
            batch.swap(tasks);
        }
        for (Task& task : batch) {
            {
                std::lock_guard lock(mutex);
                if (closed) {
                    return;
                }
            }
            task();
        }
    }
};

// Lives on the GUI thread; any event it receives runs what is queued.
class QtDispatcher::Context final : public QObject {
public:
    explicit Context(std::shared_ptr<Queue> queue) : m_queue(std::move(queue)) {}

    // The event itself is never read here: it was made on the posting thread.
    bool event(QEvent* e) override {
        const std::shared_ptr<Queue> queue = m_queue;
        queue->RunAll();
        return QObject::event(e);
    }

private:
    std::shared_ptr<Queue> m_queue;
};

QtDispatcher::QtDispatcher()
    : m_queue(std::make_shared<Queue>()), m_context(std::make_unique<Context>(m_queue)) {
    // Tasks run on the GUI thread even when the dispatcher's owner was made elsewhere.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        m_context->moveToThread(app->thread());
    }
}

QtDispatcher::~QtDispatcher() {
    Close();
    // Deleting the context on its own thread also discards the wake-up still queued for it.
    m_context.reset();
}

void QtDispatcher::Post(Task task) {
    std::lock_guard lock(m_queue->mutex);
    if (m_queue->closed) {
        return;
    }
    m_queue->tasks.push_back(std::move(task));
    if (!m_queue->wakePosted) {
        m_queue->wakePosted = true;
        QCoreApplication::postEvent(m_context.get(), new QEvent(kWakeEvent));
    }
}

void QtDispatcher::Close() {
    std::deque<Task> dropped;
    std::lock_guard lock(m_queue->mutex);
    m_queue->closed = true;
    // Destroyed after the lock is released (declared first): a task's captures may post.
    dropped.swap(m_queue->tasks);
}

}  // namespace platform
