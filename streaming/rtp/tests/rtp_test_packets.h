/*
 * Builds RTP packets as raw bytes for tests, with every multi-byte field written big-endian as it
 * appears on the wire.
 */
#pragma once
// Builders of received packets for the RTP tests.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace streaming::rtp::testing_support {

// Appends the four bytes of value, most significant byte first.
inline void PutWord(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// A plain RTP packet (no CSRC, extension or padding).
inline std::vector<uint8_t> MakeRtp(uint16_t sequence, uint32_t timestamp, uint32_t ssrc,
                                    bool marker = false, std::vector<uint8_t> payload = {0xAB},
                                    uint8_t payloadType = 96) {
    // 0x80 marks RTP version 2 with no padding, extension or CSRC. The second byte holds the
    // marker in its top bit and the payload type in the low seven bits, so payloadType must stay
    // below 128.
    std::vector<uint8_t> out = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType),
                                static_cast<uint8_t>(sequence >> 8),
                                static_cast<uint8_t>(sequence)};
    PutWord(out, timestamp);
    // Timestamp and SSRC complete the 12-byte header, and the payload follows directly after it.
    PutWord(out, ssrc);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Each value keeps only its low eight bits.
inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) {
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

}  // namespace streaming::rtp::testing_support
