#pragma once
// The calls the viewer makes on Mirrasol's CSocketRtsp, behind an interface so the connection
// logic can be driven by a fake; MakeMirrasolSocket gives the library's own.
#include <cstdint>
#include <functional>
#include <memory>

#include "stream_records.h"

namespace viewer {

class IRtspSocket {
public:
    virtual ~IRtspSocket() = default;
    virtual void SetViewer() = 0;
    virtual int Connect(const char* host, unsigned port, const char* user, const char* password,
                        const char* stream) = 0;
    virtual void Close() = 0;
    virtual int UseAudio() = 0;
    virtual unsigned TwoWayInfo(unsigned* fourcc, unsigned* rate, unsigned* bits) = 0;
    virtual void TwoWayOnOff(int on) = 0;
    virtual int TwoWaySend(uint8_t* data, unsigned length) = 0;
    // The last error: code and text into a 256-byte buffer.
    virtual void GetError(unsigned long* code, char* text) = 0;
};

using RtspSocketFactory =
    std::function<std::unique_ptr<IRtspSocket>(void* user, MediaCallback callback)>;

std::unique_ptr<IRtspSocket> MakeMirrasolSocket(void* user, MediaCallback callback);

}  // namespace viewer
