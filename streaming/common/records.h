#pragma once
// The plain records that cross the library boundary. Pointer-free records keep their exact byte
// layout; records that carry pointers keep their field order with pointer-width fields.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "stream_records.h"

namespace streaming {

inline bool IsInterleavedMode(uint32_t mode) {
    return mode == TRANSPORT_INTERLEAVED || mode == TRANSPORT_HTTP_TUNNEL;
}

// Present when any of the words at fn1..reserved2 is set.
bool CallbackPresent(const cb_struct& record);

// The one invocation rule of every notice: fn1 wins; fn2 only when a or b is nonzero.
void InvokeCallback(const cb_struct& record, const StreamFrameInfo& info,
                    const StreamFrameArgs& args);

}  // namespace streaming
