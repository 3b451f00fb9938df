/* The plain records that cross the boundary of the streaming libraries (Tolvane and Mirrasol).
 * Pointer-free records keep their exact byte layout; records that carry pointers keep their
 * field order with pointer-width fields. */
#ifndef STREAM_RECORDS_H
#define STREAM_RECORDS_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Transport modes of Tolvane's CONNECT; any other value selects TRANSPORT_TCP. */
#define TRANSPORT_TCP 2u
#define TRANSPORT_UDP 3u
#define TRANSPORT_MULTICAST 5u
#define TRANSPORT_INTERLEAVED 6u
#define TRANSPORT_HTTP_TUNNEL 7u

/* Four words handed to every callback: a frame {FourCC, RTP timestamp, length in bytes, kind}
 * (the FourCCs and kind words: tolvane.h), or a notice {2, two-way mode, local SSRC, status}
 * (talk-back reply; status -1 when short), {1,0,0,0} (data on the RTSP connection outside the
 * interleaved transports), {0,0,0,0} (connection lost), {1|0,0,0,0} (connect result). */
typedef struct StreamFrameInfo {
    uint32_t word[4];
} StreamFrameInfo;

/* Four pointer-width words: the connect token, or the push receive buffer, else zero. */
typedef struct StreamFrameArgs {
    uintptr_t word[4];
} StreamFrameArgs;

typedef void (*StreamCallback1)(void* user, StreamFrameInfo* info, StreamFrameArgs* args);
typedef void (*StreamCallback2)(void* user, uintptr_t a, uintptr_t b, StreamFrameInfo* info,
                                StreamFrameArgs* args);

/* The callback record, copied by the library. It counts as present when any word from fn1 on is
 * nonzero. Then fn1, when set, is called as fn1(user, &info, &args); otherwise fn2, when set, as
 * fn2(user, a, b, &info, &args), but only when a or b is nonzero (fn2 with a and b both 0 gets
 * nothing); otherwise nothing is called. user, a and b are handed back as the record held them;
 * info and args point to the library's records, valid during the call only. */
typedef struct cb_struct {
    void* user;
    uintptr_t reserved0;
    uintptr_t a;
    uintptr_t b;
    StreamCallback1 fn1;
    uintptr_t reserved1;
    StreamCallback2 fn2;
    uintptr_t reserved2;
} cb_struct;

/* Tolvane's connection record, read during the call only (208 bytes). */
typedef struct CON_OBJ {
    char host[64]; /* name or dotted IPv4, NUL-terminated */
    /* 1 to 65535; any other value is refused at the call (code 1, the text names the port) */
    uint32_t port;
    /* seconds the RTSP connect may take (at most 3600). 0 does not wait: only a connection made
     * at once, as on the same machine, succeeds. The HTTP client always waits 5 s. */
    uint32_t timeout;
    char user[64];
    char password[64];
    uint32_t want_audio;
    uint32_t want_metadata;
} CON_OBJ;

/* The record of an asynchronous CONNECT, owned by the host. The host zeroes it and fills only
 * token (nonzero, handed back in args.word[0]) and callback (present, as cb_struct says; its user
 * is the first argument of the result call); token nonzero with a present callback selects the
 * connect thread, anything else a synchronous CONNECT. The library writes socket, timeout (from
 * CON_OBJ), blocking (0) and server, and sets thread nonzero while the connect runs. thread goes
 * back to 0 just before the result callback, once the library no longer reads or writes the
 * record: the host may free it from then on, inside the callback included. */
typedef struct ASYNC_CON_OBJ {
    intptr_t socket;
    uint32_t timeout;
    uint8_t blocking;
    struct sockaddr_in server;
    void* token;
    cb_struct callback;
    uintptr_t thread;
} ASYNC_CON_OBJ;

/* The 48-byte header in front of every frame Mirrasol hands its host (and that the viewer
 * control writes in front of its own), twelve little-endian words. As Mirrasol fills it: */
typedef struct MEDIA_FRAME_HEADER {
    uint16_t kind;   /* video: 1 key frame, 2 other; audio: 1 */
    uint16_t medium; /* 1 audio, 2 video */
    uint32_t fourcc; /* the codec tag (mirrasol.h) */
    uint32_t length; /* payload bytes after the header */
    /* video: picture height in pixels (0 until known); audio: 16 for G.711, the kbit/s number
     * for "g726", 0 for an unknown codec */
    uint16_t heightOrFormat;
    uint16_t widthOrRate; /* video: picture width in pixels; audio: clock rate in Hz */
    uint32_t flags;       /* 0 (the control: channel index in bits 24-31) */
    /* Offset 20 holds one word, channel count << 16 | law; read as its two halves. */
    uint16_t audioLaw; /* the viewer's microphone records: 1 mu-law, 0 A-law; otherwise 0 */
    uint16_t channels; /* audio: channel count (1 for mono); video: 0 */
    uint32_t reserved;
    uint32_t keyFrameCount; /* H.264 and MPEG-4 video: key frames since setup; otherwise 0 */
    uint64_t wallTimeMs;    /* 0 (the control: wall-clock time in ms) */
    uint64_t timestamp;     /* the RTP timestamp of the frame (the control: presentation ms) */
} MEDIA_FRAME_HEADER;

/* Mirrasol's callback: kind 0 a frame (data = header + payload, length = its bytes), kind 1
 * the talk-back reply (data = int two-way mode, length = u32 local SSRC, extra = int status). */
typedef void (*MediaCallback)(void* user, void* kind, void* data, void* length, void* extra);

#ifdef __cplusplus
}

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
static_assert(sizeof(MEDIA_FRAME_HEADER) == 48);
static_assert(offsetof(MEDIA_FRAME_HEADER, fourcc) == 4);
static_assert(offsetof(MEDIA_FRAME_HEADER, heightOrFormat) == 12);
static_assert(offsetof(MEDIA_FRAME_HEADER, flags) == 16);
static_assert(offsetof(MEDIA_FRAME_HEADER, audioLaw) == 20);
static_assert(offsetof(MEDIA_FRAME_HEADER, channels) == 22);
static_assert(offsetof(MEDIA_FRAME_HEADER, keyFrameCount) == 28);
static_assert(offsetof(MEDIA_FRAME_HEADER, wallTimeMs) == 32);
static_assert(offsetof(MEDIA_FRAME_HEADER, timestamp) == 40);
#endif

#endif /* STREAM_RECORDS_H */
