/*
 * Implements the shared hook table and the full-screen key filter. The table is a singleton
 * created on demand under g_instanceMutex and counted by Acquire and Release. It is destroyed with
 * its last reference, and its entries have a mutex of their own. The filter is one application
 * event filter, installed by the first Take and removed when Give brings the user count to zero.
 */
#include "control/module/my_hook_info.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <memory>
#include <utility>

namespace control::module {

namespace {

// Guards only g_instance and g_references; each table's entries have their own mutex.
std::mutex g_instanceMutex;
std::unique_ptr<CMyHookInfo> g_instance;
int32_t g_references = 0;

// Every key the GUI thread takes from its queue becomes nothing while installed; the table is
// held through each event as a hook procedure holds it through each message.
class KeyFilter final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        CMyHookInfo* table = CMyHookInfo::Acquire();
        bool swallow = false;
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
                swallow = true;
                break;
            default:
                break;
        }
        CMyHookInfo::Release(table);
        // Other events go to QObject's default filter and continue on.
        return swallow || QObject::eventFilter(watched, event);
    }
};

std::unique_ptr<KeyFilter> g_hook;
int32_t g_users = 0;

}  // namespace

CMyHookInfo* CMyHookInfo::Acquire() {
    std::lock_guard lock(g_instanceMutex);
    ++g_references;
    // An Acquire after the last Release creates a new table with every entry free.
    if (!g_instance) {
        g_instance = std::make_unique<CMyHookInfo>(Token{});
    }
    return g_instance.get();
}

void CMyHookInfo::Release(CMyHookInfo* instance) {
    std::lock_guard lock(g_instanceMutex);
    // A null pointer or a pointer to a table already destroyed is ignored and leaves the count
    // unchanged.
    if (instance == nullptr || instance != g_instance.get()) {
        return;
    }
    if (--g_references < 1) {
        g_references = 0;
        g_instance.reset();
    }
}

int32_t CMyHookInfo::ReferenceCount() {
    std::lock_guard lock(g_instanceMutex);
    return g_references;
}

bool CMyHookInfo::AddEntry(uintptr_t hook, uint64_t threadId, const void* control) {
    std::lock_guard lock(m_mutex);
    Entry* free = nullptr;
    for (auto& e : m_entries) {
        // A control that already holds an entry is refused even when free slots remain; the first
        // free slot seen is kept, so with slots 0 and 2 free, slot 0 is used.
        if (e.hook != 0 && e.control == control) {
            return false;
        }
        if (e.hook == 0 && free == nullptr) {
            free = &e;
        }
    }
    if (free == nullptr) {
        return false;
    }
    *free = {hook, threadId, control};
    return true;
}

bool CMyHookInfo::RemoveEntry(const void* control) {
    std::lock_guard lock(m_mutex);
    for (auto& e : m_entries) {
        if (e.hook != 0 && e.control == control) {
            // Zeroing the entry sets hook back to 0, which marks it free.
            e = {};
            return true;
        }
    }
    return false;
}

std::optional<CMyHookInfo::Entry> CMyHookInfo::FindEntry(const void* control) {
    std::lock_guard lock(m_mutex);
    for (const auto& e : m_entries) {
        if (e.hook != 0 && e.control == control) {
            // Returns a copy taken under the lock.
            return e;
        }
    }
    return std::nullopt;
}

uintptr_t FullScreenKeyHook::Take() {
    ++g_users;
    // Without a QApplication no filter is created and the handle returned is 0, but the user is
    // still counted.
    if (!g_hook && qApp != nullptr) {
        g_hook = std::make_unique<KeyFilter>();
        qApp->installEventFilter(g_hook.get());
    }
    return reinterpret_cast<uintptr_t>(g_hook.get());
}

void FullScreenKeyHook::Give() {
    // Clamped at 0, so an extra Give cannot leave a negative count that a later Take would fail to
    // bring back up.
    if (--g_users <= 0) {
        g_users = 0;
        if (g_hook && qApp != nullptr) {
            qApp->removeEventFilter(g_hook.get());
        }
        g_hook.reset();
    }
}

bool FullScreenKeyHook::Installed() {
    return g_hook != nullptr;
}

int32_t FullScreenKeyHook::Users() {
    return g_users;
}

}  // namespace control::module
