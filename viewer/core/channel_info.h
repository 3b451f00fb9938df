#pragma once
// The connection block of one camera, copied by value between the main window, the channel and
// the client, and the request that travels beside it.
#include <cstdint>

namespace viewer {

// Qt's "slots" keyword macro would otherwise rename a field in windows that include Qt first.
#pragma push_macro("slots")
#undef slots
struct _CHANNEL_INFO {
    char title[64];
    char secondName[64];
    char host[64];
    char stream[64];
    uint32_t port;
    uint32_t httpPort;
    uint32_t channelCount;
    uint32_t reserved;
    char user[64];
    char password[64];
    uint32_t channelIndex;
    uint8_t areas[2][256];
    int32_t slots[2][64];
    uint32_t errorCode;
    char errorText[256];

    // Empties the strings and the areas, port 0, HTTP port 80, count 0, index 64, slot tables
    // 0..63. The error code and text stay: a failed connect still hands them on.
    void Init();
};
#pragma pop_macro("slots")

struct ConnectRequest {
    uint32_t on = 0;  // 1 connect, 0 disconnect
};

// Copies text into a block field; false (field emptied) when it does not fit whole.
bool SetField(char (&field)[64], const char* text);

}  // namespace viewer
