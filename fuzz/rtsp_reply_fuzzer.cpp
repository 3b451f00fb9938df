// Reply headers as a camera may send them: every field reader must stay in bounds.
#include <cstdint>
#include <string_view>

#include "streaming/rtsp/rtsp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    streaming::HeaderBlock header = streaming::ParseReplyHeader(text);
    (void)streaming::ContentLength(header.lines);
    (void)streaming::FindChallenge(header.lines);
    if (auto session = streaming::FindHeader(header.lines, "Session")) {
        (void)streaming::ParseSessionHeader(*session);
    }
    if (auto transport = streaming::FindHeader(header.lines, "Transport")) {
        (void)streaming::ChooseMediumTransport(streaming::ParseTransportFields(*transport));
    }
    (void)streaming::ParseStatusCode(text);
    return 0;
}
