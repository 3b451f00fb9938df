#pragma once
// Owns one file descriptor and closes it once.
#include <unistd.h>

#include <utility>

namespace platform {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release() { return std::exchange(m_fd, -1); }
    // Closes the held descriptor (if any) and takes fd; returns close()'s result or -1.
    int Reset(int fd = -1) {
        int old = std::exchange(m_fd, fd);
        return old >= 0 ? ::close(old) : -1;
    }

private:
    int m_fd = -1;
};

}  // namespace platform
