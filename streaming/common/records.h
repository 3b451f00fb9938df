#pragma once
// The plain records that cross the library boundary. Pointer-free records keep their exact byte
// layout; records that carry pointers keep their field order with pointer-width fields.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

extern "C" {

struct StreamFrameInfo {
    uint32_t word[4];  // FourCC or notice code, RTP timestamp, length, frame kind
};

struct StreamFrameArgs {
    uintptr_t word[4];  // connect token, or the push receive buffer, else zero
};

typedef void (*StreamCallback1)(void* user, StreamFrameInfo* info, StreamFrameArgs* args);
typedef void (*StreamCallback2)(void* user, uintptr_t a, uintptr_t b, StreamFrameInfo* info,
                                StreamFrameArgs* args);

struct cb_struct {
    void* user;
    uintptr_t reserved0;
    uintptr_t a;
    uintptr_t b;
    StreamCallback1 fn1;
    uintptr_t reserved1;
    StreamCallback2 fn2;
    uintptr_t reserved2;
};

struct CON_OBJ {
    char host[64];
    uint32_t port;
    uint32_t timeout;  // seconds
    char user[64];
    char password[64];
    uint32_t want_audio;
    uint32_t want_metadata;
};

struct ASYNC_CON_OBJ {
    intptr_t socket;
    uint32_t timeout;
    uint8_t blocking;
    sockaddr_in server;
    void* token;
    cb_struct callback;
    uintptr_t thread;  // nonzero while the connect thread runs
};

}  // extern "C"

static_assert(sizeof(StreamFrameInfo) == 16);
static_assert(sizeof(CON_OBJ) == 208);
static_assert(offsetof(CON_OBJ, port) == 64);
static_assert(offsetof(CON_OBJ, timeout) == 68);
static_assert(offsetof(CON_OBJ, user) == 72);
static_assert(offsetof(CON_OBJ, password) == 136);
static_assert(offsetof(CON_OBJ, want_audio) == 200);
static_assert(offsetof(CON_OBJ, want_metadata) == 204);
static_assert(sizeof(cb_struct) == 8 * sizeof(void*));
static_assert(offsetof(cb_struct, fn1) == 4 * sizeof(void*));
static_assert(offsetof(cb_struct, fn2) == 6 * sizeof(void*));

namespace streaming {

// Transport modes of CONNECT; any other value selects TRANSPORT_TCP.
inline constexpr uint32_t TRANSPORT_TCP = 2;
inline constexpr uint32_t TRANSPORT_UDP = 3;
inline constexpr uint32_t TRANSPORT_MULTICAST = 5;
inline constexpr uint32_t TRANSPORT_INTERLEAVED = 6;
inline constexpr uint32_t TRANSPORT_HTTP_TUNNEL = 7;

inline bool IsInterleavedMode(uint32_t mode) {
    return mode == TRANSPORT_INTERLEAVED || mode == TRANSPORT_HTTP_TUNNEL;
}

// Present when any of the words at fn1..reserved2 is set.
bool CallbackPresent(const cb_struct& record);

// The one invocation rule of every notice: fn1 wins; fn2 only when a or b is nonzero.
void InvokeCallback(const cb_struct& record, const StreamFrameInfo& info,
                    const StreamFrameArgs& args);

}  // namespace streaming
