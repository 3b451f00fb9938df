/*
 * Checks the JPEG depacketiser against libjpeg-turbo. Pictures are compressed, then split into
 * header, quantisation tables and scan data, and the scan is cut into RTP/JPEG payloads. Each
 * frame the depacketiser rebuilds must decode to the same pixels as the source file. Other tests
 * hold MakeQuantTables and MakeJpegHeader to the encoder's own bytes and run
 * ParseJpegPayloadHeader on cut and odd payloads. The rest cover table reuse, loss, the frame size
 * limit, end-of-image handling and delivery through a described medium. test::Feeder runs a
 * JpegDepacketizer over a list of payloads and reports the frame's kind and bytes.
 */
#include "streaming/media/jpeg_depacketizer.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <string>

#include "platform/trace/notepad_trace.h"
#include "streaming/media/fourcc.h"
#include "streaming/media/jpeg_tables.h"
#include "streaming/media/tests/depacketizer_test_support.h"

namespace streaming {
namespace {

using test::Bytes;
using test::Cat;

// Pictures made and read with libjpeg-turbo, the reference the depacketiser's output is held to.

struct Picture {
    // Decode fills these from the file's header; rgb then holds width × height × 3 bytes, row by
    // row.
    int width = 0;
    int height = 0;
    Bytes rgb;
};

// Builds a picture that depends only on its arguments, so each seed gives its own picture. Red
// ramps across each row: at width 320, x 160 gives 160 * 255 / 320 = 127. Green steps with the row
// and the seed. Blue is an 8×8 checkerboard plus a small varying term, which gives the encoder
// edges to code.
Bytes SourcePixels(int width, int height, int seed) {
    // The size_t cast comes before the multiply, so the product is not worked out in int.
    Bytes rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / width);
            p[1] = static_cast<uint8_t>((y * 7 + seed * 40) & 0xFF);
            // The block term is 0 or 180 and the other term 0 to 49, so blue stays at or below 229
            // and fits a byte.
            p[2] = static_cast<uint8_t>(((x / 8 + y / 8) % 2) * 180 + (x * y + seed) % 50);
        }
    }
    return rgb;
}

// restart: libjpeg-turbo's TJ_RESTART setting ("4B": every 4 MCUs), empty for none.
Bytes Compress(int width, int height, TJSAMP subsampling, int quality, const char* restart = "",
               int seed = 0) {
    // libjpeg-turbo takes the restart setting from the environment. It is set only when asked for
    // and unset after compressing, so a later call without one gets no restart markers.
    if (*restart != 0) {
        ::setenv("TJ_RESTART", restart, 1);
    }
    tjhandle handle = tjInitCompress();
    const Bytes rgb = SourcePixels(width, height, seed);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means rows of width × 3 bytes. tjCompress2 allocates out, and tjFree releases
    // it on every path.
    int rc = tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, subsampling,
                         quality, 0);
    ::unsetenv("TJ_RESTART");
    Bytes jpeg;
    // On failure the result stays empty, so any comparison with it fails.
    if (rc == 0) {
        jpeg.assign(out, out + size);
    }
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

// Reads the header for the size and allocates the RGB buffer to match. TJFLAG_STOPONWARNING turns
// a warning about corrupt data into a failure, so a frame that decodes only with warnings yields
// nullopt.
std::optional<Picture> Decode(const Bytes& jpeg) {
    tjhandle handle = tjInitDecompress();
    Picture picture;
    int subsampling = 0, colourspace = 0;
    std::optional<Picture> result;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &picture.width, &picture.height,
                            &subsampling, &colourspace) == 0) {
        picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
        if (tjDecompress2(handle, jpeg.data(), jpeg.size(), picture.rgb.data(), picture.width, 0,
                          picture.height, TJPF_RGB, TJFLAG_STOPONWARNING) == 0) {
            result = std::move(picture);
        }
    }
    tjDestroy(handle);
    return result;
}

// Each sample equal, or off by one.
void ExpectSamePicture(const Bytes& ours, const Bytes& reference) {
    // The size checks are ASSERTs, so a shape mismatch stops before the sample loop.
    auto a = Decode(ours);
    auto b = Decode(reference);
    ASSERT_TRUE(a.has_value()) << "our frame does not decode";
    ASSERT_TRUE(b.has_value());
    ASSERT_EQ(a->width, b->width);
    ASSERT_EQ(a->height, b->height);
    ASSERT_EQ(a->rgb.size(), b->rgb.size());
    size_t off = 0;
    for (size_t i = 0; i < a->rgb.size(); ++i) {
        // Counts samples that differ by 2 or more, so a failure reports how many: 255 against 254
        // is not counted, 10 against 12 is.
        off += std::abs(int{a->rgb[i]} - int{b->rgb[i]}) > 1;
    }
    EXPECT_EQ(off, 0u);
}

struct Segment {
    // The byte that follows 0xFF.
    uint8_t marker;
    Bytes body;  // after the length field
};

// A JPEG file's segments up to SOS, its quantisation tables by id, and its scan data (the EOI
// taken off, as RTP/JPEG senders do).
struct Jfif {
    // Every segment from the one after SOI up to and including SOS.
    std::vector<Segment> segments;
    Bytes header;  // SOI to the end of the SOS segment
    Bytes tables;  // table 0 then table 1
    // Everything after the SOS segment. The trailing FF D9 is dropped only when it is the file's
    // last two bytes.
    Bytes scan;
};

// Walks marker segments from offset 2, just past SOI. Each is FF, a marker byte and a big-endian
// length that counts its own two bytes. Example: FF DB 00 43 has length 67, so its body is 65
// bytes and at moves on by 69. *end gets the offset just past the last segment taken.
std::vector<Segment> Segments(const Bytes& data, size_t* end = nullptr) {
    std::vector<Segment> segments;
    size_t at = 2;
    while (at + 4 <= data.size() && data[at] == 0xFF) {
        const uint8_t marker = data[at + 1];
        const size_t length = data[at + 2] << 8 | data[at + 3];
        // A length below 2 cannot cover its own field, and a length past the end would read
        // outside data. Either one ends the walk.
        if (length < 2 || at + 2 + length > data.size()) {
            break;
        }
        segments.push_back({marker, Bytes(data.begin() + at + 4, data.begin() + at + 2 + length)});
        at += 2 + length;
        // Entropy-coded data follows SOS, so the walk stops there.
        if (marker == 0xDA) {
            break;
        }
    }
    if (end != nullptr) {
        *end = at;
    }
    return segments;
}

// Collects the quantisation tables by id. A later table with the same id overwrites an earlier
// one. Slot 0 then slot 1 are joined, which gives 128 bytes for a colour file with two tables.
Jfif Split(const Bytes& jpeg) {
    Jfif j;
    size_t end = 0;
    j.segments = Segments(jpeg, &end);
    j.header.assign(jpeg.begin(), jpeg.begin() + end);
    Bytes byId[2];
    for (const Segment& s : j.segments) {
        // Steps through the DQT body in 65-byte entries: an id byte, then 64 table bytes. The low
        // bit of the id byte picks the slot, and a leftover shorter than 65 bytes ends the loop.
        for (size_t at = 0; s.marker == 0xDB && at + 65 <= s.body.size(); at += 65) {
            byId[s.body[at] & 1].assign(s.body.begin() + at + 1, s.body.begin() + at + 65);
        }
    }
    j.tables = Cat({byId[0], byId[1]});
    j.scan.assign(jpeg.begin() + end, jpeg.end());
    if (j.scan.size() >= 2 && j.scan[j.scan.size() - 2] == 0xFF && j.scan.back() == 0xD9) {
        j.scan.resize(j.scan.size() - 2);
    }
    return j;
}

// type, q, width and height go into each payload's main header. The defaults describe a 320×240
// frame of type 1 at Q 50. fragment caps the scan bytes per payload. mbz and precision feed the
// table header, so tests can send values a receiver must reject.
struct RtpJpeg {
    uint8_t type = 1;
    uint8_t q = 50;
    int width = 320;
    int height = 240;
    uint16_t restartInterval = 0;
    Bytes tables{};  // sent in the first packet when q >= 128
    size_t fragment = 1000;
    uint8_t mbz = 0;
    uint8_t precision = 0;
};

// Cuts scan data into RTP/JPEG payloads as a sender does.
std::vector<Bytes> Packetize(const Bytes& scan, const RtpJpeg& p) {
    std::vector<Bytes> payloads;
    size_t offset = 0;
    do {
        Bytes payload = {0,
                         static_cast<uint8_t>(offset >> 16),
                         static_cast<uint8_t>(offset >> 8),
                         static_cast<uint8_t>(offset),
                         p.type,
                         p.q,
                         static_cast<uint8_t>(p.width / 8),
                         static_cast<uint8_t>(p.height / 8)};
        if (p.type >= 64) {
            // The restart interval, then the first bit, the last bit and the count, all ones.
            payload.insert(payload.end(), {static_cast<uint8_t>(p.restartInterval >> 8),
                                           static_cast<uint8_t>(p.restartInterval), 0xFF, 0xFF});
        }
        if (offset == 0 && p.q >= 128) {
            payload.insert(payload.end(),
                           {p.mbz, p.precision, static_cast<uint8_t>(p.tables.size() >> 8),
                            static_cast<uint8_t>(p.tables.size())});
            payload.insert(payload.end(), p.tables.begin(), p.tables.end());
        }
        // The last payload takes whatever is left, which can be less than fragment.
        const size_t take = std::min(p.fragment, scan.size() - offset);
        payload.insert(payload.end(), scan.begin() + offset, scan.begin() + offset + take);
        offset += take;
        payloads.push_back(std::move(payload));
    } while (offset < scan.size());
    return payloads;
}

// Runs MakeJpegHeader into a buffer of kJpegHeaderCapacity bytes and keeps only the length it
// reports.
Bytes Header(uint8_t type, uint32_t width, uint32_t height, uint16_t restart, const Bytes& tables) {
    std::array<uint8_t, kJpegHeaderCapacity> out{};
    size_t length = MakeJpegHeader(out, type, width, height, restart, tables);
    return Bytes(out.begin(), out.begin() + length);
}

Bytes AsBytes(const std::array<uint8_t, 128>& tables) {
    return Bytes(tables.begin(), tables.end());
}

const Bytes kEoi = {0xFF, 0xD9};

using Feeder = test::Feeder<JpegDepacketizer>;

// Q 49, 50 and 51 sit on both sides of the point where libjpeg's scaling rule changes. The values
// near 1 and 99 check the ends.
TEST(JpegTables, QuantTablesAreTheEncodersAtEveryQuality) {
    // libjpeg scales the same standard tables the same way; Q 50 leaves them as they are.
    for (int q : {1, 5, 10, 25, 49, 50, 51, 75, 90, 99}) {
        SCOPED_TRACE(q);
        Jfif j = Split(Compress(64, 64, TJSAMP_420, q));
        EXPECT_EQ(AsBytes(MakeQuantTables(q)), j.tables);
    }
    auto standard = MakeQuantTables(50);
    EXPECT_EQ(Bytes(standard.begin(), standard.begin() + 8),
              (Bytes{16, 11, 12, 14, 12, 10, 16, 14}));
    // Values outside 1 to 99 act as the nearest end: 0 as 1 and 127 as 99.
    EXPECT_EQ(MakeQuantTables(0), MakeQuantTables(1));
    EXPECT_EQ(MakeQuantTables(127), MakeQuantTables(99));
}

// Type 1 stands for the encoder's 4:2:0 files and type 0 for 4:2:2. The sizes include 2032 wide
// and 1200 tall, so both bytes of the 16-bit size fields are checked.
TEST(JpegHeader, IsTheEncodersHeaderByteForByte) {
    struct Case {
        TJSAMP subsampling;
        uint8_t type;
        int width, height;
    };
    for (const Case c : {Case{TJSAMP_420, 1, 320, 240}, Case{TJSAMP_422, 0, 320, 240},
                         Case{TJSAMP_420, 1, 2032, 16}, Case{TJSAMP_422, 0, 48, 1200}}) {
        SCOPED_TRACE(c.type);
        Jfif j = Split(Compress(c.width, c.height, c.subsampling, 50));
        EXPECT_EQ(Header(c.type, c.width, c.height, 0, AsBytes(MakeQuantTables(50))), j.header);
    }
}

// Parses the built header back into segments and checks their order. APP0 comes first, DRI only
// with a restart interval, one DQT per 64 table bytes, then SOF0, four DHT and SOS. Tables are
// filled 1, 2, 3 and so on, so a table taken from the wrong offset shows.
TEST(JpegHeader, SegmentsFollowRestartIntervalAndTableCount) {
    struct Case {
        uint8_t type;
        uint16_t restart;
        size_t tables;
        uint32_t width, height;
    };
    for (const Case c : {Case{0, 0, 128, 320, 240}, Case{65, 0x0123, 128, 2048, 2048},
                         Case{64, 7, 64, 640, 480}, Case{1, 0, 64, 8, 8}}) {
        SCOPED_TRACE(c.restart);
        Bytes tables(c.tables);
        for (size_t i = 0; i < tables.size(); ++i) {
            tables[i] = static_cast<uint8_t>(i + 1);
        }
        Bytes header = Header(c.type, c.width, c.height, c.restart, tables);
        std::vector<Segment> s = Segments(header);
        std::vector<uint8_t> markers;
        for (const Segment& segment : s) {
            markers.push_back(segment.marker);
        }
        std::vector<uint8_t> expected = {0xE0};
        if (c.restart != 0) {
            expected.push_back(0xDD);
        }
        // 128 table bytes give two DQT segments; 64 give one.
        expected.insert(expected.end(), c.tables > 64 ? 2 : 1, 0xDB);
        expected.insert(expected.end(), {0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA});
        ASSERT_EQ(markers, expected);
        size_t next = 1;
        if (c.restart != 0) {
            EXPECT_EQ(s[next++].body, (Bytes{static_cast<uint8_t>(c.restart >> 8),
                                             static_cast<uint8_t>(c.restart)}));
        }
        // With a single table, every component uses table 0.
        const uint8_t chromaTable = c.tables > 64 ? 1 : 0;
        EXPECT_EQ(
            s[next].body,
            Cat({{0}, Bytes(tables.begin(), tables.begin() + std::min<size_t>(64, c.tables))}));
        if (c.tables > 64) {
            EXPECT_EQ(s[++next].body, Cat({{1}, Bytes(tables.begin() + 64, tables.end())}));
        }
        // SOF0 body: precision 8, height, width and three components. Luma sampling is 0x22 for
        // odd types and 0x21 for even ones, and chroma is 0x11. Example: type 65 is odd, so luma
        // is 0x22.
        const Bytes& sof = s[++next].body;
        EXPECT_EQ(sof,
                  (Bytes{8, static_cast<uint8_t>(c.height >> 8), static_cast<uint8_t>(c.height),
                         static_cast<uint8_t>(c.width >> 8), static_cast<uint8_t>(c.width), 3, 1,
                         static_cast<uint8_t>(c.type % 2 ? 0x22 : 0x21), 0, 2, 0x11, chromaTable, 3,
                         0x11, chromaTable}));
        // SOS body: three components, luma Huffman tables 0/0 and chroma 1/1, spectral range 0 to
        // 63 and no successive approximation.
        EXPECT_EQ(s.back().body, (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
    }
}

// used is the number of bytes the headers take, 0 when the main header does not fit. complete says
// whether every header the payload claims was present. "one table" gives 8 + 4 + 64 = 76, and the
// trailing 0xAA is scan data. "restart and tables" gives 8 + 4 + 4 + 128 = 144. Invalid tables are
// still skipped: "16-bit table" uses 8 + 4 + 128 = 140 and keeps none.
TEST(JpegPayloadHeader, ReadsWhatThePayloadHoldsAndNoMore) {
    const Bytes tables64(64, 9);
    struct Case {
        const char* name;
        Bytes payload;
        size_t used;
        bool complete;
        uint32_t width, height;
        uint16_t restart;
        size_t tables;
    };
    const std::vector<Case> cases = {
        {"too short", {0, 0, 0, 0, 1, 50, 40}, 0, false, 0, 0, 0, 0},
        {"main header", {0, 0, 0, 0, 1, 50, 40, 30, 0xAB}, 8, true, 320, 240, 0, 0},
        {"zero size is 2048", {0, 0, 0, 0, 0, 50, 0, 0}, 8, true, 2048, 2048, 0, 0},
        {"restart header cut", {0, 0, 0, 0, 65, 50, 1, 1, 0, 4}, 8, false, 8, 8, 0, 0},
        {"restart header", {0, 0, 0, 0, 65, 50, 1, 1, 1, 2, 0xFF, 0xFF}, 12, true, 8, 8, 0x102, 0},
        {"no tables after the first fragment",
         {0, 0, 1, 0, 1, 255, 1, 1, 0, 0, 0, 64},
         8,
         true,
         8,
         8,
         0,
         0},
        {"table header cut", {0, 0, 0, 0, 1, 255, 1, 1, 0, 0, 0}, 8, false, 8, 8, 0, 0},
        {"table data cut", Cat({{0, 0, 0, 0, 1, 255, 1, 1, 0, 0, 0, 128}, tables64}), 8, false, 8,
         8, 0, 0},
        {"one table", Cat({{0, 0, 0, 0, 1, 255, 1, 1, 0, 0, 0, 64}, tables64, {0xAA}}), 76, true, 8,
         8, 0, 64},
        {"restart and tables",
         Cat({{0, 0, 0, 0, 64, 200, 1, 1, 0, 9, 0xFF, 0xFF, 0, 0, 0, 128}, tables64, tables64}),
         144, true, 8, 8, 9, 128},
        {"16-bit table skipped, not taken",
         Cat({{0, 0, 0, 0, 1, 255, 1, 1, 0, 1, 0, 128}, tables64, tables64}), 140, true, 8, 8, 0,
         0},
        {"odd length skipped, not taken", Cat({{0, 0, 0, 0, 1, 255, 1, 1, 0, 0, 0, 3}, {1, 2, 3}}),
         15, true, 8, 8, 0, 0},
        {"claimed length past the end",
         {0, 0, 0, 0, 1, 255, 1, 1, 0, 0, 0xFF, 0xFF, 1, 2},
         8,
         false,
         8,
         8,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegPayloadHeader h;
        EXPECT_EQ(ParseJpegPayloadHeader(c.payload, h), c.used);
        EXPECT_EQ(h.complete, c.complete);
        // Width and height mean something only once the main header was read.
        if (c.used > 0) {
            EXPECT_EQ(h.width, c.width);
            EXPECT_EQ(h.height, c.height);
        }
        EXPECT_EQ(h.restartInterval, c.restart);
        EXPECT_EQ(h.tables.size(), c.tables);
    }
}

// Cases without in-band tables rely on the depacketiser building tables from Q alone. That works
// because the encoder's tables match MakeQuantTables, as the first test checks.
TEST(JpegDepacketizer, FramesDecodeAsTheSourcePicture) {
    struct Case {
        const char* name;
        TJSAMP subsampling;
        int quality;
        const char* restart;
        RtpJpeg rtp;
        bool inBandTables;
    };
    const std::vector<Case> cases = {
        {"4:2:0 Q 50", TJSAMP_420, 50, "", {.type = 1, .q = 50}, false},
        {"4:2:2 Q 50", TJSAMP_422, 50, "", {.type = 0, .q = 50}, false},
        {"4:2:0 Q 50 small fragments",
         TJSAMP_420,
         50,
         "",
         {.type = 1, .q = 50, .fragment = 97},
         false},
        {"4:2:0 in-band", TJSAMP_420, 85, "", {.type = 1, .q = 255}, true},
        {"4:2:2 in-band", TJSAMP_422, 30, "", {.type = 0, .q = 128, .fragment = 1400}, true},
        {"4:2:0 restart", TJSAMP_420, 50, "3B", {.type = 65, .q = 50, .restartInterval = 3}, false},
        {"4:2:2 restart in-band",
         TJSAMP_422,
         70,
         "5B",
         {.type = 64, .q = 255, .restartInterval = 5},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each restart string matches its restartInterval: "3B" asks for a marker every 3 MCUs.
        const Bytes source = Compress(320, 240, c.subsampling, c.quality, c.restart);
        Jfif j = Split(source);
        RtpJpeg rtp = c.rtp;
        if (c.inBandTables) {
            rtp.tables = j.tables;
        }
        Feeder f;
        auto frame = f.Feed(Packetize(j.scan, rtp));
        ASSERT_EQ(frame.kind, 1u);
        EXPECT_EQ(Bytes(frame.bytes.end() - 2, frame.bytes.end()), kEoi);
        ExpectSamePicture(frame.bytes, source);
    }
}

// One Feeder runs the whole sequence, so nothing may carry over from one frame to the next. Size,
// type, Q and in-band tables change between steps. Each step gets a new seed, so a stale frame
// would not match.
TEST(JpegDepacketizer, HeaderFollowsChangesOfSizeTypeAndTables) {
    struct Step {
        int width, height;
        TJSAMP subsampling;
        int quality;
        uint8_t type, q;
    };
    const std::vector<Step> steps = {
        {320, 240, TJSAMP_420, 50, 1, 50},  {160, 120, TJSAMP_420, 50, 1, 50},
        {160, 120, TJSAMP_422, 50, 0, 50},  {160, 120, TJSAMP_422, 20, 0, 20},
        {160, 120, TJSAMP_422, 80, 0, 255}, {160, 120, TJSAMP_422, 35, 0, 255},
        {320, 240, TJSAMP_420, 50, 1, 50},
    };
    Feeder f;
    int seed = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(seed);
        const Bytes source = Compress(s.width, s.height, s.subsampling, s.quality, "", ++seed);
        Jfif j = Split(source);
        RtpJpeg rtp{.type = s.type, .q = s.q, .width = s.width, .height = s.height};
        if (s.q >= 128) {
            rtp.tables = j.tables;
        }
        auto frame = f.Feed(Packetize(j.scan, rtp));
        ASSERT_EQ(frame.kind, 1u);
        ExpectSamePicture(frame.bytes, source);
        EXPECT_EQ(f.depacketizer.JpegHeader().width, static_cast<uint32_t>(s.width));
    }
}

// The tables count down (two) and up (one), so a table taken from a wrong offset shows. Valid
// table data is used as sent. A 16-bit precision, a length no baseline table has, a set MBZ byte,
// or length 0 with nothing cached falls back to MakeQuantTables(q). The frame must then be exactly
// header, scan and EOI.
TEST(JpegDepacketizer, TablesOfTheQuantisationHeader) {
    const Bytes scan = {0x12, 0x34, 0xFF, 0x00, 0x56};
    Bytes one(64), two(128);
    for (size_t i = 0; i < two.size(); ++i) {
        two[i] = static_cast<uint8_t>(200 - i);
        if (i < 64) {
            one[i] = static_cast<uint8_t>(i + 3);
        }
    }
    struct Case {
        const char* name;
        RtpJpeg rtp;
        Bytes expectedTables;
    };
    const std::vector<Case> cases = {
        {"two tables", {.q = 255, .tables = two}, two},
        {"one table for all components", {.q = 255, .tables = one}, one},
        {"16-bit precision",
         {.q = 255, .tables = two, .precision = 1},
         AsBytes(MakeQuantTables(255))},
        {"length no baseline table has",
         {.q = 255, .tables = Bytes(192, 4)},
         AsBytes(MakeQuantTables(255))},
        {"MBZ set", {.q = 255, .tables = two, .mbz = 1}, AsBytes(MakeQuantTables(255))},
        {"length 0 and nothing sent before", {.q = 200}, AsBytes(MakeQuantTables(200))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f;
        auto frame = f.Feed(Packetize(scan, c.rtp));
        EXPECT_EQ(frame.kind, 1u);
        EXPECT_EQ(frame.bytes, Cat({Header(1, 320, 240, 0, c.expectedTables), scan, kEoi}));
    }
}

// Tables sent once with Q 200 are kept. A later frame with Q 200 and no tables gets them back.
TEST(JpegDepacketizer, LengthZeroReusesTablesSentEarlierWithTheSameQ) {
    const Bytes scan = {0x12, 0x34};
    const Bytes tables(128, 0x21);
    Feeder f;
    f.Feed(Packetize(scan, {.q = 200, .tables = tables}));
    auto frame = f.Feed(Packetize(scan, {.q = 200}));
    EXPECT_EQ(frame.bytes, Cat({Header(1, 320, 240, 0, tables), scan, kEoi}));
    // Another Q, or 255 (tables in every frame), does not name them.
    frame = f.Feed(Packetize(scan, {.q = 201}));
    EXPECT_EQ(frame.bytes,
              Cat({Header(1, 320, 240, 0, AsBytes(MakeQuantTables(201))), scan, kEoi}));
    f.Feed(Packetize(scan, {.q = 255, .tables = tables}));
    frame = f.Feed(Packetize(scan, {.q = 255}));
    EXPECT_EQ(frame.bytes,
              Cat({Header(1, 320, 240, 0, AsBytes(MakeQuantTables(255))), scan, kEoi}));
}

TEST(JpegDepacketizer, LossDropsOnlyTheFrameItHits) {
    const Bytes source = Compress(160, 120, TJSAMP_420, 50);
    const std::vector<Bytes> packets =
        Packetize(Split(source).scan, {.width = 160, .height = 120, .fragment = 500});
    ASSERT_GE(packets.size(), 3u);
    std::vector<std::string> traces;
    platform::ScopedTraceHook hook([&](std::string_view text) { traces.emplace_back(text); });

    // Drives the depacketiser by hand. Each payload goes in its own pool buffer, and only the last
    // carries the marker. The gap is reported just before payload gapBefore, with sequence 40 +
    // index. The result is FinishFrame's kind, or nullopt when the frame was dropped.
    auto run = [&](const std::vector<Bytes>& payloads, int gapBefore) {
        Feeder f;
        FrameWriter writer(f.buffer.data(), f.buffer.size(), kVideoFrameLimit);
        f.depacketizer.BeginFrame();
        for (size_t i = 0; i < payloads.size(); ++i) {
            auto pool = rtp::PacketPool::Create();
            rtp::PacketBuffer data = pool->Acquire(payloads[i].size());
            std::copy(payloads[i].begin(), payloads[i].end(), data.Data());
            rtp::RtpHeader header;
            header.payloadLength = payloads[i].size();
            header.marker = i + 1 == payloads.size();
            rtp::RtpPacket packet(std::move(data), header, 0, 0);
            if (static_cast<int>(i) == gapBefore) {
                f.depacketizer.OnSequenceGap(static_cast<uint16_t>(40 + i));
            }
            f.depacketizer.AddPacket(packet, writer);
        }
        return f.depacketizer.FinishFrame(writer);
    };
    // A gap before the first fragment is a loss in the frame before: forgiven.
    EXPECT_EQ(run(packets, 0), 1u);
    // A gap inside the frame drops it.
    std::vector<Bytes> withoutSecond = packets;
    withoutSecond.erase(withoutSecond.begin() + 1);
    EXPECT_EQ(run(withoutSecond, 1), std::nullopt);
    // The first fragment lost: what is left is no picture.
    std::vector<Bytes> withoutFirst(packets.begin() + 1, packets.end());
    EXPECT_EQ(run(withoutFirst, 0), std::nullopt);
    // One trace line per reported gap, each with its sequence number.
    EXPECT_EQ(traces, (std::vector<std::string>{"MJPEG : Sequence Drop = 40\r\n",
                                                "MJPEG : Sequence Drop = 41\r\n",
                                                "MJPEG : Sequence Drop = 40\r\n"}));

    // The drop flag does not outlive its frame.
    Feeder f;
    f.depacketizer.OnSequenceGap(1);
    f.depacketizer.BeginFrame();
    EXPECT_EQ(f.Feed(packets).kind, 1u);
}

TEST(JpegDepacketizer, FrameReachingTheLimitIsDroppedAndTheNextDelivered) {
    Feeder f;
    // The buffer is made larger than the limit, so only the limit can stop a frame.
    f.buffer.assign(kVideoFrameLimit + 16, 0);
    const size_t header = Header(1, 320, 240, 0, AsBytes(MakeQuantTables(50))).size();
    std::vector<std::string> traces;
    platform::ScopedTraceHook hook([&](std::string_view text) { traces.emplace_back(text); });
    // Header, scan and the end-of-image marker exactly at the limit, then one byte more.
    Bytes scan(kVideoFrameLimit - header - 2, 0x11);
    auto full = f.Feed(Packetize(scan, {.fragment = 60000}));
    EXPECT_EQ(full.kind, 1u);
    EXPECT_EQ(full.bytes.size(), kVideoFrameLimit);
    scan.push_back(0x11);
    // One more byte than the limit: the frame is dropped, and the trace below shows the limit
    // reported once.
    EXPECT_EQ(f.Feed(Packetize(scan, {.fragment = 60000})).kind, std::nullopt);
    EXPECT_EQ(f.Feed(Packetize(Bytes(500, 0x22), {})).kind, 1u);
    EXPECT_EQ(traces, std::vector<std::string>{"MJPEG : Max Size = 1048576\r\n"});
}

TEST(JpegDepacketizer, EndOfImageOnlyWhereMissing) {
    const Bytes scan(400, 0x10);
    Feeder f;
    const size_t header = Header(1, 320, 240, 0, AsBytes(MakeQuantTables(50))).size();
    // The scan already ends in FF D9, so no second EOI is added and the size is header + 400 + 2.
    auto frame = f.Feed(Packetize(Cat({scan, kEoi}), {}));
    EXPECT_EQ(frame.bytes.size(), header + scan.size() + 2);
    frame = f.Feed(Packetize(scan, {}));
    EXPECT_EQ(frame.bytes.size(), header + scan.size() + 2);
    // A frame cut short (no marker packet) gets none.
    frame = f.Feed(std::vector<test::Payload>{{Packetize(scan, {})[0], false}});
    EXPECT_EQ(frame.bytes.size(), header + scan.size());
}

// Each malformed frame must give no frame and keep every write inside the bound. The next good
// frame must still arrive. In order the cases are: an empty payload, a cut main header, a cut
// restart header, a cut table header, tables one byte short of 128, and a table length past the
// end. Then come a first payload at offset 0x200, a later payload shorter than a main header, and
// a later payload at offset 0x2C that ends inside its restart header.
TEST(JpegDepacketizer, MalformedPayloadsStayInBoundsAndAreNotDelivered) {
    const Bytes good = Packetize(Bytes(300, 0x10), {})[0];
    const std::vector<std::vector<Bytes>> frames = {
        {{}},
        {{0, 0, 0, 0, 1, 50, 40}},
        {{0, 0, 0, 0, 64, 50, 40, 30, 0}},
        {{0, 0, 0, 0, 1, 255, 40, 30, 0, 0}},
        {Cat({{0, 0, 0, 0, 1, 255, 40, 30, 0, 0, 0, 128}, Bytes(127, 1)})},
        {{0, 0, 0, 0, 1, 255, 40, 30, 0, 0, 0xFF, 0xFF, 0, 0}},
        {Cat({{0, 0, 2, 0, 1, 50, 40, 30}, Bytes(600, 0x20)})},  // not the first fragment
        {good, {0, 0, 1}},                                       // a later payload without header
        {good, {0, 0, 1, 0x2C, 65, 50, 40, 30, 0}},
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        Feeder f;
        const test::Frame frame = f.Feed(frames[i]);
        EXPECT_EQ(frame.kind, std::nullopt);
        EXPECT_TRUE(frame.boundKept);
        EXPECT_EQ(f.Feed({good}).kind, 1u);  // and the next frame is fine
    }
}

// Runs through the whole medium from an SDP description of payload type 26 at 90 kHz. The second
// frame has another size and subsampling and brings its tables in-band. Each frame must be
// delivered with its own RTP timestamp and decode like its source.
TEST(JpegDepacketizer, DescribedMediumDeliversDecodableFrames) {
    SdpMedium sdp;
    sdp.mediumName = "video";
    sdp.codecName = "JPEG";
    sdp.payloadType = 26;
    sdp.clockRate = 90000;
    test::VideoMedium m(sdp);
    const Bytes first = Compress(320, 240, TJSAMP_420, 50, "", 1);
    const Bytes second = Compress(160, 120, TJSAMP_422, 60, "", 2);
    const auto a = Packetize(Split(first).scan, {});
    const auto b = Packetize(
        Split(second).scan,
        {.type = 0, .q = 255, .width = 160, .height = 120, .tables = Split(second).tables});
    for (size_t i = 0; i < a.size(); ++i) {
        m.Send(a[i], 1000, i + 1 == a.size(), 26);
    }
    for (size_t i = 0; i < b.size(); ++i) {
        m.Send(b[i], 4600, i + 1 == b.size(), 26);
    }
    // Waits for two deliveries, then holds the medium's mutex while reading what was delivered.
    ASSERT_TRUE(m.WaitFor(2));
    std::lock_guard lock(m.mutex);
    EXPECT_EQ(m.delivered[0].fourcc, kFourCCMjpg);
    EXPECT_EQ(m.delivered[0].kind, 1u);
    EXPECT_EQ(m.delivered[0].timestamp, 1000u);
    EXPECT_EQ(m.delivered[1].timestamp, 4600u);
    ExpectSamePicture(m.delivered[0].bytes, first);
    ExpectSamePicture(m.delivered[1].bytes, second);
}

}  // namespace
}  // namespace streaming
