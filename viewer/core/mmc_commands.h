#pragma once
// The MultiMedia Commands the optical-disc library sends, and the fields it reads from their
// replies. Command blocks are built here and replies parsed here, apart from any I/O, so both can
// be checked against byte fixtures. Every multi-byte field is big-endian. A reply is the bytes
// the device actually transferred: a field is read only when those bytes hold it and the reply's
// own length field covers it, so a short reply or one whose length field claims more than it
// carries gives nothing instead of bytes that were never sent.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace viewer {

namespace mmc {

inline constexpr uint8_t kTestUnitReady = 0x00;
inline constexpr uint8_t kInquiry = 0x12;
inline constexpr uint8_t kReadFormatCapacities = 0x23;
inline constexpr uint8_t kReadTocPmaAtip = 0x43;
inline constexpr uint8_t kGetConfiguration = 0x46;
inline constexpr uint8_t kReadDiscInformation = 0x51;
inline constexpr uint8_t kReadTrackInformation = 0x52;
inline constexpr uint8_t kModeSelect10 = 0x55;
inline constexpr uint8_t kModeSense10 = 0x5A;

inline constexpr uint8_t kDeviceTypeOptical = 5;
inline constexpr uint16_t kReplyInquiryScan = 64;
inline constexpr uint16_t kReplyInquirySelect = 32;
inline constexpr uint16_t kReplyFormatCapacities = 248;
inline constexpr uint16_t kReplyAtipKind = 30;
inline constexpr uint16_t kReplyAtipCapacity = 120;
inline constexpr uint16_t kReplyProfile = 114;
inline constexpr uint16_t kReplyDiscInformation = 66;
inline constexpr uint16_t kReplyTrackInformation = 38;
inline constexpr uint16_t kReplyModePage05 = 512;

// A command block of 6 or 10 bytes.
struct Cdb {
    std::array<uint8_t, 12> bytes{};
    uint8_t length = 0;
    std::span<const uint8_t> View() const { return {bytes.data(), length}; }
    uint8_t Opcode() const { return bytes[0]; }
};

Cdb TestUnitReady();
Cdb Inquiry(uint8_t allocation);
Cdb ReadFormatCapacities(uint16_t allocation);
// Format 4 (ATIP), MSF form.
Cdb ReadAtip(uint16_t allocation);
// RT = 2: the one feature asked for.
Cdb GetConfiguration(uint16_t feature, uint16_t allocation);
Cdb ReadDiscInformation(uint16_t allocation);
// Address type 1: by track number.
Cdb ReadTrackInformation(uint32_t track, uint16_t allocation);
// pageControl 0 current, 2 default.
Cdb ModeSense10(uint8_t page, uint8_t pageControl, uint16_t allocation);

}  // namespace mmc

// Big-endian fields at an offset of a reply, nothing when the reply is too short.
std::optional<uint16_t> ReadBe16(std::span<const uint8_t> bytes, size_t at);
std::optional<uint32_t> ReadBe32(std::span<const uint8_t> bytes, size_t at);

struct InquiryData {
    uint8_t deviceType = 0;  // peripheral device type, the low 5 bits of byte 0
    std::string vendor;      // bytes 8-15, trailing blanks dropped, unprintable bytes as '?'
    std::string product;     // bytes 16-31
    std::string revision;    // bytes 32-35
};
// At least the device type byte; the texts as far as the reply holds them.
std::optional<InquiryData> ParseInquiry(std::span<const uint8_t> reply);

// The library's disc kinds, from the current profile: 0 unknown, 1 CD-ROM, 2 CD-R, 3 CD-RW,
// 4 DVD-ROM, 5 DVD-R sequential, 6 DVD-RAM, 8 DVD-RW restricted overwrite, 9 DVD-RW
// sequential, 10 DVD+RW, 11 DVD+R, 12 DDCD-ROM, 13 DDCD-R, 14 DDCD-RW.
uint32_t DiscKindFromProfile(uint16_t profile);
// GET CONFIGURATION's current profile (bytes 6-7 of the header).
std::optional<uint16_t> ParseCurrentProfile(std::span<const uint8_t> reply);

struct AtipData {
    bool discTypeValid = false;  // byte 6 bit 7
    bool rewritable = false;     // byte 6 bit 6
    // Lead-out start as ((b11 x 3600 + b12 x 60 + b13) x 75) + b14, in sectors.
    uint32_t leadOutSectors = 0;
};
std::optional<AtipData> ParseAtip(std::span<const uint8_t> reply);

struct DiscInformation {
    bool erasable = false;
    uint8_t discStatus = 0;        // 0 empty, 1 incomplete, 2 complete, 3 other
    uint8_t lastSessionState = 0;  // 0 empty, 1 incomplete, 2 reserved, 3 complete
    uint32_t lastTrackInLastSession = 0;
};
std::optional<DiscInformation> ParseDiscInformation(std::span<const uint8_t> reply);

struct TrackInformation {
    uint32_t trackStart = 0;
    bool fixedPacket = false;
    uint32_t freeBlocks = 0;
    uint32_t trackSize = 0;
};
std::optional<TrackInformation> ParseTrackInformation(std::span<const uint8_t> reply);

// Number of blocks of the first capacity descriptor.
std::optional<uint32_t> ParseFormatCapacities(std::span<const uint8_t> reply);

// Write parameters for a disc kind, as a recorder would set them before writing (with MODE
// SELECT (10), PF set). The drive library itself never sends them.
struct WriteFlags {
    bool testWrite = false;
    bool underrunProtection = false;
    bool multiSession = false;
};
// Edits mode page 05h inside a MODE SENSE (10) reply for kind: the page starts 8 bytes in when
// the page code there is 05h, else 16. Returns the MODE SELECT parameter list (header and page,
// the header's mode data length cleared) or nothing when the reply does not hold the page.
std::optional<std::vector<uint8_t>> BuildWriteParameters(std::span<const uint8_t> modeSense,
                                                         uint32_t kind, WriteFlags flags,
                                                         bool driveProtectsUnderrun);

// Sectors of 2,048 bytes as bytes, in 64 bits.
inline uint64_t SectorBytes(uint32_t sectors) {
    return static_cast<uint64_t>(sectors) * 2048u;
}

}  // namespace viewer
