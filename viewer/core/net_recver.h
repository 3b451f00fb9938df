#pragma once
// Between the client and the manager: passes audio and video frames on while enabled.
#include <atomic>
#include <cstdint>

namespace viewer {

class CConnectionManager;

class CapNetRecver {
public:
    explicit CapNetRecver(CConnectionManager* owner) : m_owner(owner) {}
    virtual ~CapNetRecver() = default;
    CapNetRecver(const CapNetRecver&) = delete;
    CapNetRecver& operator=(const CapNetRecver&) = delete;

    int Enable() {
        m_enabled = true;
        return 1;
    }
    void Disable() { m_enabled = false; }
    void OnAudio(const uint8_t* frame, int bytes);
    void OnVideo(const uint8_t* frame, int bytes);

private:
    CConnectionManager* m_owner;
    std::atomic<bool> m_enabled{false};
};

}  // namespace viewer
