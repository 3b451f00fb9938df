// Feeds arbitrary bytes to the SDP parser with and without the picture size lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "streaming/sdp/sdp_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool pictureSizeLines : {false, true}) {
        streaming::SdpDescription description;
        streaming::ParseSdp(text, description, {.pictureSizeLines = pictureSizeLines});
    }
    return 0;
}
