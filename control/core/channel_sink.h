#pragma once
// Where a camera channel hands what it receives: the connection that owns it.
#include <cstdint>

namespace control {

class ChannelSink {
public:
    virtual ~ChannelSink() = default;
    // A frame (its 48-byte header, then the payload), or none: only a sign of life.
    virtual void DeliverFrame(int channel, const uint8_t* frame) = 0;
    // Codes 2 (picture size), 3 (frames), 4 (bits), 5 (codec), 100 (connection lost).
    virtual void StatusNotice(int channel, uint32_t code, uintptr_t value) = 0;
    // Codes 8 (motion), 9 (sensor), 10 (relay).
    virtual void EventNotice(uint32_t code, uintptr_t value) = 0;
    // A connect that failed before the library could report its result (the host did not
    // resolve, or the library refused to start): the library's code and a text of at most 255
    // characters. Never after the channel's close has returned.
    virtual void ConnectFailed(int channel, uint32_t code, const char* text) = 0;
};

}  // namespace control
