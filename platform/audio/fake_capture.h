#pragma once
// A capture device for the unit tests: refuses its first few starts when asked to, and delivers
// chunks of a running 16-bit counter (or 8-bit ramp) only when the test calls Deliver, on a
// reader thread of its own like the real one.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/audio/capture.h"

namespace platform::audio {

class FakeCapture : public CaptureDevice {
public:
    struct Shared;

    FakeCapture();
    ~FakeCapture() override;

    // The next `count` starts fail.
    void RefuseStarts(int count);
    int StartsTried() const;
    bool Running() const;
    // Has the running stream's reader thread hand out `chunks` chunks and waits until it has;
    // false without a running stream.
    bool Deliver(int chunks);
    // Chunks handed out since the device was made.
    uint64_t Delivered() const;

    std::unique_ptr<CaptureStream> Start(const CaptureFormat& format, ChunkSink sink) override;

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace platform::audio
