/*
 * Builds MMC command blocks byte by byte and reads typed fields out of the replies, with no device
 * I/O. Each builder starts from Make and places big-endian fields with PutBe16. Each parser first
 * narrows the reply with Covered, usually through WithBe16Length, so its offset checks see only
 * bytes that were both transferred and declared. BuildWriteParameters applies the same narrowing
 * to a MODE SENSE (10) reply and rewrites mode page 05h in a copy.
 */
#include "viewer/core/mmc_commands.h"

#include <algorithm>

namespace viewer {

namespace mmc {
namespace {

// The byte array is value-initialised, so every byte after the opcode starts at zero; length
// decides how many bytes View exposes.
Cdb Make(uint8_t opcode, uint8_t length) {
    Cdb cdb;
    cdb.bytes[0] = opcode;
    cdb.length = length;
    return cdb;
}

// High byte first: 0x0102 puts 0x01 at at and 0x02 at at + 1.
void PutBe16(Cdb& cdb, size_t at, uint16_t value) {
    cdb.bytes[at] = static_cast<uint8_t>(value >> 8);
    cdb.bytes[at + 1] = static_cast<uint8_t>(value);
}

}  // namespace

Cdb TestUnitReady() {
    return Make(kTestUnitReady, 6);
}

Cdb Inquiry(uint8_t allocation) {
    Cdb cdb = Make(kInquiry, 6);
    cdb.bytes[4] = allocation;
    return cdb;
}

Cdb ReadFormatCapacities(uint16_t allocation) {
    Cdb cdb = Make(kReadFormatCapacities, 10);
    PutBe16(cdb, 7, allocation);
    return cdb;
}

Cdb ReadAtip(uint16_t allocation) {
    Cdb cdb = Make(kReadTocPmaAtip, 10);
    cdb.bytes[1] = 0x02;  // MSF
    cdb.bytes[2] = 0x04;  // ATIP
    PutBe16(cdb, 7, allocation);
    return cdb;
}

Cdb GetConfiguration(uint16_t feature, uint16_t allocation) {
    Cdb cdb = Make(kGetConfiguration, 10);
    cdb.bytes[1] = 0x02;
    PutBe16(cdb, 2, feature);
    PutBe16(cdb, 7, allocation);
    return cdb;
}

Cdb ReadDiscInformation(uint16_t allocation) {
    Cdb cdb = Make(kReadDiscInformation, 10);
    PutBe16(cdb, 7, allocation);
    return cdb;
}

// The track number fills bytes 2-5 big-endian, so track 255 gives 00 00 00 FF.
Cdb ReadTrackInformation(uint32_t track, uint16_t allocation) {
    Cdb cdb = Make(kReadTrackInformation, 10);
    cdb.bytes[1] = 0x01;
    cdb.bytes[2] = static_cast<uint8_t>(track >> 24);
    cdb.bytes[3] = static_cast<uint8_t>(track >> 16);
    cdb.bytes[4] = static_cast<uint8_t>(track >> 8);
    cdb.bytes[5] = static_cast<uint8_t>(track);
    PutBe16(cdb, 7, allocation);
    return cdb;
}

Cdb ModeSense10(uint8_t page, uint8_t pageControl, uint16_t allocation) {
    Cdb cdb = Make(kModeSense10, 10);
    // Page control goes to bits 7-6 and the page code to bits 5-0; page 05h with control 2 gives
    // 0x85.
    cdb.bytes[2] = static_cast<uint8_t>(((pageControl & 0x03) << 6) | (page & 0x3F));
    PutBe16(cdb, 7, allocation);
    return cdb;
}

}  // namespace mmc

namespace {

// The reply cut to what both the transfer and its own length field hold.
std::span<const uint8_t> Covered(std::span<const uint8_t> reply, size_t declared) {
    // A 30-byte reply declaring 20 bytes gives 20 bytes; declaring 50 it stays at 30.
    return reply.first(std::min(reply.size(), declared));
}

// Length field of headerBytes at offset 0 counting the bytes after itself.
std::optional<std::span<const uint8_t>> WithBe16Length(std::span<const uint8_t> reply) {
    const auto length = ReadBe16(reply, 0);
    if (!length) {
        return std::nullopt;
    }
    // The field excludes its own two bytes, so a length of 32 covers 34 bytes; an empty or
    // one-byte reply gives nothing.
    return Covered(reply, size_t{*length} + 2);
}

// Reads at most count bytes starting at from, stopping at a NUL or the end of bytes; unprintable
// bytes become '?' and trailing blanks are trimmed, so "AB  " gives "AB" and a field past the
// reply gives an empty string.
std::string Text(std::span<const uint8_t> bytes, size_t from, size_t count) {
    std::string out;
    for (size_t i = from; i < from + count && i < bytes.size(); ++i) {
        const uint8_t c = bytes[i];
        if (c == 0) {
            break;
        }
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

bool IsOneOf(uint32_t kind, std::initializer_list<uint32_t> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

std::optional<uint16_t> ReadBe16(std::span<const uint8_t> bytes, size_t at) {
    if (at > bytes.size() || bytes.size() - at < 2) {
        return std::nullopt;
    }
    return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

std::optional<uint32_t> ReadBe32(std::span<const uint8_t> bytes, size_t at) {
    if (at > bytes.size() || bytes.size() - at < 4) {
        return std::nullopt;
    }
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
           (uint32_t{bytes[at + 2]} << 8) | uint32_t{bytes[at + 3]};
}

std::optional<InquiryData> ParseInquiry(std::span<const uint8_t> reply) {
    if (reply.empty()) {
        return std::nullopt;
    }
    // Additional length at byte 4 counts the bytes after it.
    const std::span<const uint8_t> data =
        reply.size() > 4 ? Covered(reply, size_t{reply[4]} + 5) : reply;
    // With reply[4] = 31 the data is 36 bytes; a reply of four bytes or fewer is used whole, and
    // byte 0 always exists because an empty reply was refused.
    InquiryData out;
    out.deviceType = data[0] & 0x1F;
    out.vendor = Text(data, 8, 8);
    out.product = Text(data, 16, 16);
    out.revision = Text(data, 32, 4);
    return out;
}

// No profile maps to kind 7, and any profile not listed gives 0.
uint32_t DiscKindFromProfile(uint16_t profile) {
    switch (profile) {
        case 0x08:
            return 1;
        case 0x09:
            return 2;
        case 0x0A:
            return 3;
        case 0x10:
            return 4;
        case 0x11:
            return 5;
        case 0x12:
            return 6;
        case 0x13:
            return 8;
        case 0x14:
            return 9;
        case 0x1A:
            return 10;
        case 0x1B:
            return 11;
        case 0x20:
            return 12;
        case 0x21:
            return 13;
        case 0x22:
            return 14;
        default:
            return 0;
    }
}

std::optional<uint16_t> ParseCurrentProfile(std::span<const uint8_t> reply) {
    const auto length = ReadBe32(reply, 0);
    if (!length) {
        return std::nullopt;
    }
    // The 4-byte data length counts the bytes after itself, hence the + 4; the profile is read
    // only when the covered reply reaches byte 7.
    return ReadBe16(Covered(reply, size_t{*length} + 4), 6);
}

std::optional<AtipData> ParseAtip(std::span<const uint8_t> reply) {
    const auto data = WithBe16Length(reply);
    if (!data || data->size() < 15) {
        return std::nullopt;
    }
    const std::span<const uint8_t> d = *data;
    AtipData out;
    out.discTypeValid = (d[6] & 0x80) != 0;
    out.rewritable = (d[6] & 0x40) != 0;
    // With bytes 11-14 = 1, 2, 3, 4 the lead-out is (3600 + 120 + 3) x 75 + 4 = 279229 sectors.
    out.leadOutSectors =
        ((uint32_t{d[11]} * 3600 + uint32_t{d[12]} * 60 + uint32_t{d[13]}) * 75) + d[14];
    return out;
}

std::optional<DiscInformation> ParseDiscInformation(std::span<const uint8_t> reply) {
    const auto data = WithBe16Length(reply);
    if (!data || data->size() < 12) {
        return std::nullopt;
    }
    const std::span<const uint8_t> d = *data;
    DiscInformation out;
    // Byte 2 carries erasable in bit 4, disc status in bits 1-0 and last session state in bits
    // 3-2.
    out.erasable = (d[2] & 0x10) != 0;
    out.discStatus = d[2] & 0x03;
    out.lastSessionState = (d[2] >> 2) & 0x03;
    // High byte from byte 11, low byte from byte 6: values 1 and 2 give 258.
    out.lastTrackInLastSession = (uint32_t{d[11]} << 8) | d[6];
    return out;
}

std::optional<TrackInformation> ParseTrackInformation(std::span<const uint8_t> reply) {
    const auto data = WithBe16Length(reply);
    // 28 covered bytes reach the last field at bytes 24-27, so every ReadBe32 below returns a
    // value.
    if (!data || data->size() < 28) {
        return std::nullopt;
    }
    TrackInformation out;
    out.trackStart = *ReadBe32(*data, 8);
    out.fixedPacket = ((*data)[6] & 0x10) != 0;
    out.freeBlocks = *ReadBe32(*data, 16);
    out.trackSize = *ReadBe32(*data, 24);
    return out;
}

std::optional<uint32_t> ParseFormatCapacities(std::span<const uint8_t> reply) {
    if (reply.size() < 4) {
        return std::nullopt;
    }
    // Byte 3: the length of the capacity list after the 4-byte header.
    const std::span<const uint8_t> data = Covered(reply, size_t{reply[3]} + 4);
    // 12 bytes hold the header and one full 8-byte descriptor, whose block count sits at bytes
    // 4-7.
    if (data.size() < 12) {
        return std::nullopt;
    }
    return ReadBe32(data, 4);
}

std::optional<std::vector<uint8_t>> BuildWriteParameters(std::span<const uint8_t> modeSense,
                                                         uint32_t kind, WriteFlags flags,
                                                         bool driveProtectsUnderrun) {
    const auto data = WithBe16Length(modeSense);
    if (!data || data->size() < 9) {
        return std::nullopt;
    }
    // When byte 8 is not page 05h, the page is looked for after an 8-byte block descriptor, at 16.
    const size_t offset = ((*data)[8] & 0x3F) == 0x05 ? 8 : 16;
    if (data->size() < offset + 2) {
        return std::nullopt;
    }
    const size_t pageLength = (*data)[offset + 1];
    // total is the header plus the page with its two-byte code and length: offset 8 and length 20
    // give 30.
    const size_t total = offset + pageLength + 2;
    // The page must reach the audio pause length (page bytes 14 and 15).
    if (pageLength < 14 || data->size() < total || ((*data)[offset] & 0x3F) != 0x05) {
        return std::nullopt;
    }
    std::vector<uint8_t> out(data->begin(), data->begin() + static_cast<ptrdiff_t>(total));
    out[0] = 0;  // the mode data length is reserved in MODE SELECT
    out[1] = 0;
    uint8_t* page = out.data() + offset;
    page[0] &= 0x3F;  // PS is reserved in MODE SELECT

    // Write type is 0 for kind 5, 2 for kinds 7 to 11, 13 and 14, and 1 for any other, so kind 2
    // gets 1 and kind 11 gets 2; packet kinds are 5 and 8 to 11.
    const bool packet = IsOneOf(kind, {5, 8, 9, 10, 11});
    uint8_t writeType = 1;
    if (kind == 5) {
        writeType = 0;
    } else if (IsOneOf(kind, {7, 8, 9, 13, 14, 10, 11})) {
        writeType = 2;
    }
    // Bit 7 of the old byte 2 is kept; bit 6 needs both the flag and the drive's support, bit 5
    // marks packet kinds and bit 4 a test write.
    uint8_t b2 = page[2] & 0x80;
    if (flags.underrunProtection && driveProtectsUnderrun) {
        b2 |= 0x40;
    }
    if (packet) {
        b2 |= 0x20;
        page[5] = 16;
    }
    if (flags.testWrite) {
        b2 |= 0x10;
    }
    page[2] = static_cast<uint8_t>(b2 | writeType);

    // The low bits become 5 for kinds 5, 7, 8, 9, 13 and 14, else 4; bit 5 is set for packet
    // kinds.
    uint8_t b3 = page[3] & 0xD0;  // multi-session and copy kept
    b3 |= IsOneOf(kind, {5, 7, 8, 9, 13, 14}) ? 5 : 4;
    if (packet) {
        b3 |= 0x20;
    }
    // Bits 7-6 are forced on for kinds 5, 8 and 9; for other kinds they follow multiSession,
    // except in a test write, where the page's own bits stay.
    if (IsOneOf(kind, {5, 8, 9})) {
        b3 |= 0xC0;
    } else if (!flags.testWrite) {
        b3 = static_cast<uint8_t>((b3 & 0x3F) | (flags.multiSession ? 0xC0 : 0x00));
    }
    page[3] = b3;
    page[4] = static_cast<uint8_t>((page[4] & 0xF0) | 8);
    page[8] = 0;
    if (packet) {
        page[10] = 0;
        page[11] = 0;
        page[12] = 0;
        page[13] = 16;
    }
    page[14] = 0;
    page[15] = 150;
    return out;
}

}  // namespace viewer
