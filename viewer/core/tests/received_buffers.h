#pragma once
// What the microphone hands its callback, kept whole buffer by buffer for a test to read.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace viewer {

struct Received {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> buffers;

    // The callback; user is the Received.
    static void Sink(void* user, const uint8_t* data, uint32_t bytes) {
        auto* self = static_cast<Received*>(user);
        std::lock_guard lock(self->mutex);
        self->buffers.emplace_back(data, data + bytes);
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return buffers.size();
    }
};

}  // namespace viewer
