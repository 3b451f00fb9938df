#pragma once
// The process-wide table of which control holds the full-screen keyboard hook on which thread,
// shared by every control of the library and counted by reference; and the hook itself, one
// application-wide filter that swallows every key while some control is in full screen.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace control::module {

class CMyHookInfo {
public:
    struct Entry {
        uintptr_t hook = 0;  // 0: free
        uint64_t threadId = 0;
        const void* control = nullptr;
    };
    static constexpr size_t kEntries = 256;

    // Counts a reference; makes the table (all entries free) when there is none.
    static CMyHookInfo* Acquire();
    // Gives one back; the table goes with the last.
    static void Release(CMyHookInfo* instance);
    static int32_t ReferenceCount();

    virtual ~CMyHookInfo() = default;

    // False when the control already has an entry or none is free; else the lowest free entry.
    bool AddEntry(uintptr_t hook, uint64_t threadId, const void* control);
    bool RemoveEntry(const void* control);
    std::optional<Entry> FindEntry(const void* control);

private:
    struct Token {};

public:
    explicit CMyHookInfo(Token) {}

private:
    std::mutex m_mutex;
    Entry m_entries[kEntries];
};

// The shared keyboard hook. Only controls that took it give it back, so a control that never
// went full screen cannot remove the hook another still needs.
class FullScreenKeyHook {
public:
    // Counts the control as a user and installs the hook when none is; returns its handle.
    static uintptr_t Take();
    // The user count drops; at 0 the hook is removed.
    static void Give();
    static bool Installed();
    static int32_t Users();
};

}  // namespace control::module
