#pragma once
// `Locker` is the critical section the finder's classes share, `Autolock` the scoped lock over
// it. Locker is also BasicLockable so condition variables can wait on it.
#include <mutex>

namespace finder {

class Locker {
public:
    Locker() = default;
    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    bool TryLock() { return m_mutex.try_lock(); }

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

    std::mutex& Native() { return m_mutex; }

private:
    std::mutex m_mutex;
};

class Autolock {
public:
    explicit Autolock(Locker& locker) : m_locker(locker) { m_locker.Lock(); }
    ~Autolock() { m_locker.Unlock(); }
    Autolock(const Autolock&) = delete;
    Autolock& operator=(const Autolock&) = delete;

private:
    Locker& m_locker;
};

}  // namespace finder
