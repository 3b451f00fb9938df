/*
 * Reads picture sizes and stream timing from camera bytes: H.264 sequence parameter sets, MPEG-4
 * Visual start-code headers, JPEG segment markers, and hex text. A BitReader walks each bitstream
 * most significant bit first. Past the end it flags an overrun and returns 1 bits, so each parser
 * reads on and then checks Overrun() before it trusts the fields it gathered. The H.264 path first
 * strips emulation-prevention bytes with Unescape so that bit offsets match the syntax; the MPEG-4
 * and JPEG paths read the bytes as given.
 */
#include "streaming/mirrasol/picture_size.h"

#include <limits>

namespace streaming {
namespace {

// Reads bits most significant first; a read past the end sets the overrun flag and yields 1
// bits, so a truncated field ends a loop instead of running it on.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    uint32_t Bit() {
        if (m_position >= m_bytes.size() * 8) {
            m_overrun = true;
            return 1;
        }
        // The byte index is position/8 and the bit is 7 - position%8 within it. For example,
        // position 10 reads the third bit from the top of byte 1.
        const uint32_t bit = m_bytes[m_position / 8] >> (7 - m_position % 8) & 1;
        ++m_position;
        return bit;
    }
    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            // Each new bit shifts the earlier ones up, so the bits 1,0,1 give 5. Past the end the
            // rest fill with 1s, so 4 bits read from an empty reader give 15.
            value = value << 1 | Bit();
        }
        return value;
    }
    void Skip(int count) {
        for (int i = 0; i < count; ++i) {
            Bit();
        }
    }
    // Exp-Golomb; more than 31 leading zeros is no value a conforming stream has.
    uint32_t Ue() {
        int zeros = 0;
        // Counts the 0 bits up to the first 1, and the loop consumes that 1 too. Past the end
        // Bit() returns 1, so the loop stops there instead of running on.
        while (Bit() == 0) {
            if (++zeros > 31) {
                m_overrun = true;
                return 0;
            }
        }
        if (zeros == 0) {
            return 0;
        }
        // The code is 2^zeros - 1 plus the next zeros bits: 00101 gives 3 + 1 = 4. At 31 zeros the
        // sum tops out at 2^32 - 2, which still fits 32 bits.
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
    }
    // Wide enough for every code word Ue() yields, so no value wraps or overflows.
    int64_t Se() {
        const uint32_t code = Ue();
        const int64_t magnitude = (int64_t{code} + 1) / 2;
        // Odd codes map to positive values and even codes to negative ones: code 1 gives 1, 2
        // gives -1, 3 gives 2 and 4 gives -2.
        return code % 2 == 1 ? magnitude : -magnitude;
    }
    bool Overrun() const { return m_overrun; }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_position = 0;
    bool m_overrun = false;
};

// The payload without its emulation-prevention bytes (00 00 03 -> 00 00).
std::vector<uint8_t> Unescape(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    out.reserve(bytes.size());
    int zeros = 0;
    for (uint8_t byte : bytes) {
        // zeros counts the 0 bytes just output. A 3 after two of them is dropped and the count
        // restarts, so 00 00 03 00 00 03 loses both 3s while 00 03 keeps its 3.
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

// False for a delta outside the signed byte a scaling list codes it in: no encoder writes one.
bool SkipScalingList(BitReader& bits, int size) {
    int64_t last = 8;
    int64_t next = 8;
    for (int j = 0; j < size && next != 0 && !bits.Overrun(); ++j) {
        const int64_t delta = bits.Se();
        // last stays within 1..255, so within this range last + delta + 256 is at least 129 and
        // the modulo always yields 0..255.
        if (delta < -128 || delta > 127) {
            return false;
        }
        next = (last + delta + 256) % 256;
        if (next != 0) {
            last = next;
        }
    }
    return true;
}

// The bits a time increment takes: enough for the values below the resolution, at least one.
uint32_t TimeIncrementBits(uint32_t resolution) {
    uint32_t bits = 0;
    // Counts the bits of resolution - 1. Resolution 30000 gives 29999, which needs 15 bits;
    // resolution 1 or 0 gives 0 bits, so the minimum of 1 applies.
    for (uint32_t top = resolution > 0 ? resolution - 1 : 0; top != 0; top >>= 1) {
        ++bits;
    }
    return bits == 0 ? 1 : bits;
}

// Reads a video object layer from just after its start code. Each group of fields is written to
// out only if it was read without overrun, so a truncated layer leaves the values it did not reach
// as they were.
void ReadVol(BitReader& bits, Mpeg4HeaderInfo& out) {
    // random_accessible_vol, video_object_type_indication: the layer's header up to its size is
    // the same for every object type (Advanced Simple streams with B-frames are 17).
    bits.Skip(1 + 8);
    uint32_t verid = 1;
    if (bits.Bit()) {
        verid = bits.Bits(4);
        bits.Skip(3);
    }
    // aspect_ratio_info 15 is the extended pixel aspect ratio, which carries two 8-bit fields.
    if (bits.Bits(4) == 15) {
        bits.Skip(16);  // par_width, par_height
    }
    if (bits.Bit()) {
        bits.Skip(2 + 1);  // chroma_format, low_delay
        if (bits.Bit()) {
            // bit rate (15+1+15+1), buffer size (15+1+3), occupancy (11+1+15+1)
            bits.Skip(79);
        }
    }
    // video_object_layer_shape: 0 is rectangular, 2 binary-only, 3 grayscale. Only shape 0 carries
    // a width and a height.
    const uint32_t shape = bits.Bits(2);
    if (shape == 3 && verid != 1) {
        bits.Skip(4);
    }
    bits.Skip(1);
    const uint32_t resolution = bits.Bits(16);
    const uint32_t incrementBits = TimeIncrementBits(resolution);
    bits.Skip(1);
    uint32_t fixedIncrement = 0;
    if (bits.Bit()) {
        fixedIncrement = bits.Bits(static_cast<int>(incrementBits));
    }
    if (bits.Overrun()) {
        return;
    }
    out.timeIncrementResolution = resolution;
    out.timeIncrementBits = incrementBits;
    out.fixedTimeIncrement = fixedIncrement;
    if (shape == 2) {
        return;
    }
    if (shape == 0) {
        bits.Skip(1);
        const uint32_t width = bits.Bits(13);
        bits.Skip(1);
        const uint32_t height = bits.Bits(13);
        bits.Skip(1);
        if (bits.Overrun()) {
            return;
        }
        out.width = static_cast<uint16_t>(width);
        out.height = static_cast<uint16_t>(height);
    }
    // For shapes 1 and 3 no size is read, so this bit directly follows the timing fields.
    const uint32_t interlaced = bits.Bit();
    if (!bits.Overrun()) {
        out.interlaced = interlaced != 0;
    }
}

}  // namespace

// Unescapes first so that 00 00 03 runs don't shift the bit fields. It then reads the fields in
// syntax order, keeps only those that lead to the size, and checks for overrun once before
// computing.
std::optional<PictureSize> ParseH264Sps(std::span<const uint8_t> sps) {
    const std::vector<uint8_t> rbsp = Unescape(sps);
    BitReader bits(rbsp);
    const uint32_t profile = bits.Bits(8);
    bits.Skip(16);
    bits.Ue();  // seq_parameter_set_id
    int frameCropUnitX = 2;
    // Profiles numbered 100 and up insert the chroma format, bit depths, a bypass flag and
    // optional scaling matrices before log2_max_frame_num.
    if (profile >= 100) {
        const uint32_t chroma = bits.Ue();
        if (chroma == 3) {
            bits.Skip(1);
        }
        bits.Ue();
        bits.Ue();
        bits.Skip(1);
        if (bits.Bit()) {
            // Skips each present list: the first six have 16 entries and the next two have 64. A
            // list with an out-of-range delta ends the parse with none.
            for (int i = 0; i < 8 && !bits.Overrun(); ++i) {
                if (bits.Bit() && !SkipScalingList(bits, i < 6 ? 16 : 64)) {
                    return std::nullopt;
                }
            }
        }
    }
    bits.Ue();  // log2_max_frame_num_minus4
    // pic_order_cnt_type 0 adds one field. Type 1 adds a flag, two signed offsets and a cycle of
    // signed offsets. Type 2 adds nothing.
    const uint32_t pocType = bits.Ue();
    if (pocType == 0) {
        bits.Ue();
    } else if (pocType == 1) {
        bits.Skip(1);
        bits.Se();
        bits.Se();
        const uint32_t cycle = bits.Ue();
        if (cycle > 255) {
            return std::nullopt;
        }
        for (uint32_t i = 0; i < cycle && !bits.Overrun(); ++i) {
            bits.Se();
        }
    }
    bits.Ue();  // max_num_ref_frames
    bits.Skip(1);
    const uint64_t widthInMbs = uint64_t{bits.Ue()} + 1;
    const uint64_t heightInMapUnits = uint64_t{bits.Ue()} + 1;
    // When frame_mbs_only_flag is 0, map units are field pairs and an adaptive frame/field flag
    // follows.
    const uint32_t frameMbsOnly = bits.Bit();
    if (!frameMbsOnly) {
        bits.Skip(1);
    }
    bits.Skip(1);
    uint64_t cropX = 0;
    uint64_t cropY = 0;
    if (bits.Bit()) {
        // Adds left to right and top to bottom, in 64 bits, so two large codes cannot wrap.
        cropX = uint64_t{bits.Ue()} + bits.Ue();
        cropY = uint64_t{bits.Ue()} + bits.Ue();
    }
    // Past the end, Ue() yields 0 and Bit() yields 1, so the fields above may hold filler; the
    // overrun flag rejects the whole set.
    if (bits.Overrun()) {
        return std::nullopt;
    }
    const uint64_t width = widthInMbs * 16;
    // Field sets count pairs, which doubles the height. Example: 120 by 68 units, frame only,
    // bottom crop 4 gives a width of 1920 and a height of 1088 - 2*4 = 1080.
    const uint64_t height = (2 - frameMbsOnly) * heightInMapUnits * 16;
    const uint64_t cutX = frameCropUnitX * cropX;
    const uint64_t cutY = (frameMbsOnly ? 2 : 4) * cropY;
    constexpr uint64_t kMax = std::numeric_limits<uint16_t>::max();
    // A crop that leaves no picture, or a size above 65535, is refused rather than cut down into
    // 16 bits.
    if (cutX >= width || cutY >= height || width - cutX > kMax || height - cutY > kMax) {
        return std::nullopt;
    }
    return PictureSize{static_cast<uint16_t>(width - cutX), static_cast<uint16_t>(height - cutY)};
}

Mpeg4HeaderInfo ParseMpeg4Header(std::span<const uint8_t> bytes) {
    Mpeg4HeaderInfo out;
    // Scans byte by byte for every 00 00 01 prefix and reads the header named by the next byte. A
    // later header of the same kind overwrites an earlier one, and other codes are passed over.
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) {
            continue;
        }
        const uint8_t code = bytes[i + 3];
        BitReader bits(bytes.subspan(i + 4));
        if (code >= 0x20 && code <= 0x2F) {
            ReadVol(bits, out);
        } else if (code == 0xB3) {
            const uint32_t hours = bits.Bits(5);
            const uint32_t minutes = bits.Bits(6);
            bits.Skip(1);
            const uint32_t seconds = bits.Bits(6);
            if (!bits.Overrun()) {
                out.govHours = hours;
                out.govMinutes = minutes;
                out.govSeconds = seconds;
            }
        } else if (code == 0xB6) {
            const auto type = static_cast<int>(bits.Bits(2));
            // modulo_time_base is a run of 1s, and the loop also consumes its closing 0. Since
            // Bit() returns 1 past the end, only the overrun test stops this loop on truncated
            // data.
            while (bits.Bit() == 1 && !bits.Overrun()) {
            }
            bits.Skip(1);
            const uint32_t increment =
                out.timeIncrementBits > 0 ? bits.Bits(static_cast<int>(out.timeIncrementBits)) : 0;
            if (!bits.Overrun()) {
                out.vopCodingType = type;
                out.vopTimeIncrement = increment;
            }
        }
    }
    return out;
}

std::optional<PictureSize> JpegPictureSize(std::span<const uint8_t> jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return std::nullopt;
    }
    size_t at = 2;
    // Each segment is a 0xFF marker byte and a big-endian length that counts itself but not the
    // marker.
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) {
            return std::nullopt;
        }
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        const size_t length = static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        // Start-of-frame segments hold the length, a precision byte, then height and width, both
        // big-endian. The bound check reaches the width's low byte at at + 8.
        if (marker >= 0xC0 && marker <= 0xC3) {
            if (length < 7 || at + 2 + 7 > jpeg.size()) {
                return std::nullopt;
            }
            const auto height = static_cast<uint16_t>(jpeg[at + 5] << 8 | jpeg[at + 6]);
            const auto width = static_cast<uint16_t>(jpeg[at + 7] << 8 | jpeg[at + 8]);
            return PictureSize{width, height};
        }
        if (marker == 0xDA || length < 2) {
            return std::nullopt;  // the picture data starts before any frame header
        }
        // The walk steps over the marker plus the length: a length-16 segment at offset 2 moves it
        // to 20.
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> DecodeHexText(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    // Digits may be either case, high digit first: "0a" and "0A" both give 10.
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

}  // namespace streaming
