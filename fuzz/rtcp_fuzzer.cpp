// RTCP compounds as a camera may send them: every view the parser returns lies within the input,
// and the reports and APP packets it read encode and parse back to the same values.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "streaming/rtp/rtcp.h"

namespace {

using namespace streaming::rtp;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// An empty view passes whatever its pointer; any other must lie wholly in [begin, end).
void CheckInside(const uint8_t* begin, const uint8_t* end, const void* p, size_t size) {
    const auto* q = static_cast<const uint8_t*>(p);
    Check(size == 0 || (q >= begin && q + size <= end));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto compound = ParseRtcpCompound(std::span<const uint8_t>(data, size));
    if (!compound) {
        return 0;
    }
    const uint8_t* end = data + size;
    for (const auto& chunk : compound->sdes) {
        for (const auto& item : chunk.items) {
            CheckInside(data, end, item.text.data(), item.text.size());
        }
    }
    for (const auto& bye : compound->byes) {
        CheckInside(data, end, bye.reason.data(), bye.reason.size());
    }
    for (const auto& app : compound->apps) {
        CheckInside(data, end, app.data.data(), app.data.size());
    }

    // Reports then APP packets are encoded into one buffer; SDES and BYE are not, so the second
    // parse is compared only on reports and apps.
    std::vector<uint8_t> out;
    for (const auto& report : compound->reports) {
        Check(report.blocks.size() <= kMaxReportBlocks);
        // Sender info goes in by pointer when present, null otherwise.
        AppendReport(out, report.ssrc, report.senderInfo ? &*report.senderInfo : nullptr,
                     report.blocks);
    }
    for (const auto& app : compound->apps) {
        // Any APP packet the parser accepted must also encode.
        Check(AppendApp(out, app.subtype, app.ssrc, app.name, app.data));
    }
    // Nothing to encode, so there is no round trip to compare.
    if (out.empty()) {
        return 0;
    }
    auto again = ParseRtcpCompound(out);
    Check(again.has_value());
    Check(again->reports.size() == compound->reports.size());
    for (size_t i = 0; i < again->reports.size(); ++i) {
        const auto& a = compound->reports[i];
        const auto& b = again->reports[i];
        Check(a.ssrc == b.ssrc && a.senderInfo == b.senderInfo && a.blocks == b.blocks);
    }
    Check(again->apps.size() == compound->apps.size());
    for (size_t i = 0; i < again->apps.size(); ++i) {
        const auto& a = compound->apps[i];
        const auto& b = again->apps[i];
        Check(a.subtype == b.subtype && a.ssrc == b.ssrc && a.name == b.name);
        // Data comes back padded to whole words.
        Check(b.data.size() == ((a.data.size() + 3) & ~size_t{3}));
        // Only the original bytes are compared; for 5 bytes of data the parse gives back (5 + 3) &
        // ~3 = 8, and the 3 padding bytes are not checked.
        Check(std::equal(a.data.begin(), a.data.end(), b.data.begin()));
    }
    return 0;
}
