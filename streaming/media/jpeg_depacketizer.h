#pragma once
// JPEG frames from RTP (RFC 2435): the interchange header the sender stripped is rebuilt in
// front of each frame's scan data, from the type, size, restart interval and tables the
// packets carry.
#include <array>

#include "streaming/media/depacketizer.h"

namespace streaming {

inline constexpr size_t kJpegHeaderCapacity = 1024;
inline constexpr size_t kJpegTablesCapacity = 128;  // two 8-bit tables

// What the RTP/JPEG headers at the start of one payload say.
struct JpegPayloadHeader {
    bool complete = false;  // every header the payload should start with was there
    uint8_t typeSpecific = 0;
    uint32_t fragmentOffset = 0;
    uint8_t type = 0;
    uint8_t q = 0;
    uint32_t width = 0;  // pixels
    uint32_t height = 0;
    uint16_t restartInterval = 0;
    // Q of 128 and above, first fragment: tables of a size baseline JPEG takes (64 or 128
    // bytes at 8-bit precision), pointing into the payload; empty otherwise.
    std::span<const uint8_t> tables;
    bool tablesOmitted = false;  // a table header with length 0
};

// Reads the main, restart marker and quantisation table headers; returns how many bytes they
// take. Never reads past the payload: a payload too short for a header returns the bytes of
// the headers read before it, with complete false.
size_t ParseJpegPayloadHeader(std::span<const uint8_t> payload, JpegPayloadHeader& header);

// Writes SOI, APP0, DRI (when restartInterval is not 0), DQT, SOF0, the four standard DHT and
// SOS; returns the length. tables: one table (64 bytes or less) for all components, or two
// halves, luminance then chrominance; more than 128 bytes writes nothing.
size_t MakeJpegHeader(std::array<uint8_t, kJpegHeaderCapacity>& out, uint8_t type, uint32_t width,
                      uint32_t height, uint16_t restartInterval, std::span<const uint8_t> tables);

class JpegDepacketizer final : public Depacketizer {
public:
    // The JPEG header record: what is put in front of each frame's scan data.
    struct Header {
        std::array<uint8_t, kJpegHeaderCapacity> bytes{};
        size_t length = 0;  // 0 until built
        uint32_t width = 0;
        uint32_t height = 0;
    };
    const Header& JpegHeader() const { return m_header; }

    void BeginFrame() override;
    void AddPacket(rtp::RtpPacket& packet, FrameWriter& frame) override;
    void OnSequenceGap(uint16_t sequence) override;
    std::optional<uint32_t> FinishFrame(FrameWriter& frame) override;

private:
    struct Inputs {
        uint8_t type = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint16_t restartInterval = 0;
        std::array<uint8_t, kJpegTablesCapacity> tables{};
        size_t tablesLength = 0;
        bool operator==(const Inputs&) const = default;
    };

    void UpdateHeader(const JpegPayloadHeader& info);
    void Write(std::span<const uint8_t> bytes, FrameWriter& frame);

    Header m_header;
    Inputs m_built;  // what m_header was made from
    int m_computedQ = -1;
    std::array<uint8_t, kJpegTablesCapacity> m_computed{};
    int m_inBandQ = -1;  // tables a sender may leave out of later frames with this Q
    std::array<uint8_t, kJpegTablesCapacity> m_inBand{};
    size_t m_inBandLength = 0;

    bool m_drop = false;
    bool m_started = false;
    bool m_usable = false;
    bool m_overflow = false;
    bool m_marked = false;  // a packet of the frame carried the marker
};

}  // namespace streaming
