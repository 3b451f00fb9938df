/*
 * Checks that ScanInterleaved classifies the front of a byte buffer as an interleaved '$' frame,
 * an RTSP reply, noise to skip, a broken reply, or a need for more bytes, and reports its size.
 * The first test runs a table of single buffers. The second feeds one stream in every possible
 * read size and expects the same frames and replies. Callers drop `unit.size` bytes after each
 * non-kNeedMore result.
 */
#include "streaming/transport/interleaved_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace streaming {
namespace {

using Kind = InterleavedUnit::Kind;

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// For kNeedMore, size is the total byte count the scanner needs before it can decide. For other
// kinds, size is how many bytes the unit takes from the front.
TEST(InterleavedScanner, SplitsFramesRepliesAndNoise) {
    struct Case {
        const char* name;
        std::string bytes;
        Kind kind;
        size_t size;
        uint8_t channel = 0;
        std::string packet = "";
    };
    // Here size counts the whole reply, including its 3-byte body "abc" declared by
    // Content-Length.
    const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 4\r\nContent-Length: 3\r\n\r\nabc";
    // Traced sizes: a 4-byte header announcing 5 bytes needs 4+5=9. The 21-byte partial header
    // needs 22. "RTS" needs 4. Noise before '$' at index 3 skips 3. "qqRT" skips only 2, because
    // "RT" may begin a reply. A complete frame takes 4+3=7 and leaves the trailing '$'.
    const std::vector<Case> cases = {
        {"nothing yet", "", Kind::kNeedMore, 4},
        {"half a header", std::string("$\x01", 2), Kind::kNeedMore, 4},
        {"header, packet to come",
         std::string("$\x02\x00\x05"
                     "ab",
                     6),
         Kind::kNeedMore, 9},
        {"whole frame and more", std::string("$\x02\x00\x03xyz$", 8), Kind::kFrame, 7, 2, "xyz"},
        {"empty frame", std::string("$\x00\x00\x00", 4), Kind::kFrame, 4, 0, ""},
        {"reply with its body", reply + "$", Kind::kReply, reply.size()},
        {"reply, body to come", reply.substr(0, reply.size() - 1), Kind::kNeedMore, reply.size()},
        {"reply header to come", "RTSP/1.0 200 OK\r\nCSeq", Kind::kNeedMore, 22},
        {"maybe a reply", "RTS", Kind::kNeedMore, 4},
        {"noise up to a frame", std::string("xyz$\x00\x00\x01q", 8), Kind::kSkip, 3},
        {"noise up to a reply", "zzRTSP/1.0", Kind::kSkip, 2},
        {"noise that may end in a reply", "qqRT", Kind::kSkip, 2},
        {"a reply too large to skip", "RTSP/1.0 200 OK\r\nContent-Length: 99999999\r\n\r\n",
         Kind::kBroken, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = Bytes(c.bytes);
        const InterleavedUnit unit = ScanInterleaved(bytes);
        EXPECT_EQ(unit.kind, c.kind);
        EXPECT_EQ(unit.size, c.size);
        if (c.kind == Kind::kFrame) {
            EXPECT_EQ(unit.channel, c.channel);
            EXPECT_EQ(std::string(unit.packet.begin(), unit.packet.end()), c.packet);
        }
    }
}

// However the stream is cut into reads, the same units come out.
TEST(InterleavedScanner, AnyCutGivesTheSameUnits) {
    const std::string stream = std::string("$\x00\x00\x02hi", 6) +
                               "RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n" + "junk" +
                               std::string("$\x01\x00\x01!", 5);
    // Simulates reads of `step` bytes. New bytes are added to `pending` only when the scanner asks
    // for more. Each decided unit is recorded and then erased from the front.
    auto units = [](const std::string& all, size_t step) {
        std::vector<std::pair<Kind, size_t>> out;
        std::vector<uint8_t> pending;
        size_t fed = 0;
        while (fed < all.size() || !pending.empty()) {
            const InterleavedUnit unit = ScanInterleaved(pending);
            if (unit.kind == Kind::kNeedMore) {
                // All input has been fed and the scanner still wants more, so the loop stops
                // rather than spinning.
                if (fed == all.size()) {
                    break;
                }
                const size_t n = std::min(step, all.size() - fed);
                pending.insert(pending.end(), all.begin() + fed, all.begin() + fed + n);
                fed += n;
                continue;
            }
            out.emplace_back(unit.kind, unit.size);
            pending.erase(pending.begin(), pending.begin() + unit.size);
        }
        return out;
    };
    const auto whole = units(stream, stream.size());
    // In one piece, the stream gives four units: the 2-byte frame, the reply, "junk" as one skip,
    // and the 1-byte frame.
    ASSERT_EQ(whole.size(), 4u);
    for (size_t step = 1; step < stream.size(); ++step) {
        SCOPED_TRACE(step);
        auto cut = units(stream, step);
        // Noise may be skipped in more pieces; frames and replies are the same.
        std::erase_if(cut, [](auto& u) { return u.first == Kind::kSkip; });
        auto expected = whole;
        std::erase_if(expected, [](auto& u) { return u.first == Kind::kSkip; });
        EXPECT_EQ(cut, expected);
    }
}

}  // namespace
}  // namespace streaming
