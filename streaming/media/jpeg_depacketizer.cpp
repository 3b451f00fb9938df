#include "streaming/media/jpeg_depacketizer.h"

#include "streaming/media/codec_table.h"

#include <cstring>

#include "platform/trace/notepad_trace.h"
#include "streaming/media/jpeg_tables.h"

namespace streaming {
namespace {

constexpr size_t kMainHeader = 8;
constexpr size_t kRestartHeader = 4;
constexpr size_t kTableHeader = 4;
constexpr size_t kMinDelivered = 257;  // frames of 256 bytes or less are not delivered
constexpr uint8_t kEndOfImage[2] = {0xFF, 0xD9};

uint32_t Dimension(uint8_t eighths) {
    return eighths == 0 ? 2048 : eighths * 8u;
}

class HeaderWriter {
public:
    explicit HeaderWriter(std::array<uint8_t, kJpegHeaderCapacity>& out) : m_out(out) {}
    void Byte(uint32_t value) { m_out[m_length++] = static_cast<uint8_t>(value); }
    void Word(uint32_t value) {
        Byte(value >> 8);
        Byte(value);
    }
    void Bytes(std::span<const uint8_t> bytes) {
        if (!bytes.empty()) {
            std::memcpy(m_out.data() + m_length, bytes.data(), bytes.size());
            m_length += bytes.size();
        }
    }
    void Marker(uint8_t code, size_t length) {
        Byte(0xFF);
        Byte(code);
        Word(static_cast<uint32_t>(length));
    }
    void QuantTable(uint8_t id, std::span<const uint8_t> table) {
        Marker(0xDB, table.size() + 3);
        Byte(id);
        Bytes(table);
    }
    void HuffmanTable(uint8_t classAndId, const JpegHuffmanTable& table) {
        Marker(0xC4, 2 + 1 + table.counts.size() + table.values.size());
        Byte(classAndId);
        Bytes(table.counts);
        Bytes(table.values);
    }
    size_t Length() const { return m_length; }

private:
    std::array<uint8_t, kJpegHeaderCapacity>& m_out;
    size_t m_length = 0;
};

// The longest header: two tables and a restart interval.
constexpr size_t kLongestHeader = 2 + 18 + 6 + 2 * 69 + 19 + (33 + 183) * 2 + 14;
static_assert(kLongestHeader <= kJpegHeaderCapacity);

}  // namespace

size_t ParseJpegPayloadHeader(std::span<const uint8_t> payload, JpegPayloadHeader& header) {
    header = JpegPayloadHeader{};
    if (payload.size() < kMainHeader) {
        return 0;
    }
    header.typeSpecific = payload[0];
    header.fragmentOffset = static_cast<uint32_t>(payload[1]) << 16 |
                            static_cast<uint32_t>(payload[2]) << 8 | payload[3];
    header.type = payload[4];
    header.q = payload[5];
    header.width = Dimension(payload[6]);
    header.height = Dimension(payload[7]);
    size_t used = kMainHeader;
    if (header.type >= 64) {
        if (payload.size() < used + kRestartHeader) {
            return used;
        }
        header.restartInterval = static_cast<uint16_t>(payload[used] << 8 | payload[used + 1]);
        used += kRestartHeader;
    }
    if (header.fragmentOffset != 0 || header.q < 128) {
        header.complete = true;
        return used;
    }
    if (payload.size() < used + kTableHeader) {
        return used;
    }
    const uint8_t mbz = payload[used];
    const uint8_t precision = payload[used + 1];
    const size_t length = static_cast<size_t>(payload[used + 2]) << 8 | payload[used + 3];
    if (payload.size() - used - kTableHeader < length) {
        return used;
    }
    const std::span<const uint8_t> tables = payload.subspan(used + kTableHeader, length);
    used += kTableHeader + length;
    header.complete = true;
    header.tablesOmitted = length == 0;
    // Only 8-bit tables fit a baseline header; anything else falls back to computed ones.
    if (mbz == 0 && precision == 0 && (length == 64 || length == 128)) {
        header.tables = tables;
    }
    return used;
}

size_t MakeJpegHeader(std::array<uint8_t, kJpegHeaderCapacity>& out, uint8_t type, uint32_t width,
                      uint32_t height, uint16_t restartInterval, std::span<const uint8_t> tables) {
    if (tables.size() > kJpegTablesCapacity) {
        return 0;
    }
    HeaderWriter w(out);
    w.Byte(0xFF);
    w.Byte(0xD8);

    w.Marker(0xE0, 16);
    w.Bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("JFIF"), 5));
    w.Word(0x0101);  // version 1.1
    w.Byte(0);       // no density unit
    w.Word(1);
    w.Word(1);
    w.Byte(0);  // no thumbnail
    w.Byte(0);

    if (restartInterval != 0) {
        w.Marker(0xDD, 4);
        w.Word(restartInterval);
    }

    const bool twoTables = tables.size() > 64;
    if (twoTables) {
        const size_t half = tables.size() / 2;
        w.QuantTable(0, tables.first(half));
        w.QuantTable(1, tables.subspan(half));
    } else {
        w.QuantTable(0, tables);
    }

    w.Marker(0xC0, 17);
    w.Byte(8);
    w.Word(height);
    w.Word(width);
    w.Byte(3);
    w.Byte(1);
    w.Byte(type % 2 == 0 ? 0x21 : 0x22);
    w.Byte(0);
    const uint8_t chromaTable = twoTables ? 1 : 0;
    for (uint8_t component : {2, 3}) {
        w.Byte(component);
        w.Byte(0x11);
        w.Byte(chromaTable);
    }

    w.HuffmanTable(0x00, kJpegLuminanceDc);
    w.HuffmanTable(0x10, kJpegLuminanceAc);
    w.HuffmanTable(0x01, kJpegChrominanceDc);
    w.HuffmanTable(0x11, kJpegChrominanceAc);

    w.Marker(0xDA, 12);
    w.Byte(3);
    w.Byte(1);
    w.Byte(0x00);
    w.Byte(2);
    w.Byte(0x11);
    w.Byte(3);
    w.Byte(0x11);
    w.Byte(0);   // spectral selection start
    w.Byte(63);  // and end
    w.Byte(0);   // successive approximation
    return w.Length();
}

void JpegDepacketizer::BeginFrame() {
    m_started = false;
    m_usable = false;
    m_overflow = false;
    m_marked = false;
}

void JpegDepacketizer::OnSequenceGap(uint16_t sequence) {
    platform::NotepadTrace("MJPEG : Sequence Drop = %d\r\n", sequence);
    m_drop = true;
}

void JpegDepacketizer::UpdateHeader(const JpegPayloadHeader& info) {
    Inputs inputs;
    inputs.type = info.type;
    inputs.width = info.width;
    inputs.height = info.height;
    inputs.restartInterval = info.restartInterval;
    if (!info.tables.empty()) {
        std::memcpy(inputs.tables.data(), info.tables.data(), info.tables.size());
        inputs.tablesLength = info.tables.size();
        m_inBand = inputs.tables;
        m_inBandLength = inputs.tablesLength;
        m_inBandQ = info.q;
    } else if (info.tablesOmitted && info.q == m_inBandQ && info.q != 255) {
        // Q 128 to 254 may name tables sent with an earlier frame; 255 never does.
        inputs.tables = m_inBand;
        inputs.tablesLength = m_inBandLength;
    } else {
        if (info.q != m_computedQ) {
            m_computed = MakeQuantTables(info.q);
            m_computedQ = info.q;
        }
        inputs.tables = m_computed;
        inputs.tablesLength = m_computed.size();
    }
    if (m_header.length != 0 && inputs == m_built) {
        return;
    }
    m_header.length =
        MakeJpegHeader(m_header.bytes, inputs.type, inputs.width, inputs.height,
                       inputs.restartInterval, {inputs.tables.data(), inputs.tablesLength});
    m_header.width = inputs.width;
    m_header.height = inputs.height;
    m_built = inputs;
}

void JpegDepacketizer::AddPacket(rtp::RtpPacket& packet, FrameWriter& frame) {
    const std::span<const uint8_t> payload = packet.Payload();
    JpegPayloadHeader info;
    const size_t skip = ParseJpegPayloadHeader(payload, info);
    if (!m_started) {
        m_started = true;
        m_drop = false;  // every frame stands alone
        // A frame whose first fragment is lost or cut would decode as garbage.
        m_usable = info.complete && info.fragmentOffset == 0;
        if (m_usable) {
            UpdateHeader(info);
            Write({m_header.bytes.data(), m_header.length}, frame);
        }
    } else if (!info.complete) {
        m_usable = false;
    }
    if (!m_usable) {
        return;
    }
    Write(payload.subspan(skip), frame);
    m_marked = m_marked || packet.Marker();
}

void JpegDepacketizer::Write(std::span<const uint8_t> bytes, FrameWriter& frame) {
    if (m_overflow) {
        return;
    }
    if (!frame.Append(bytes)) {
        platform::NotepadTrace("MJPEG : Max Size = %d\r\n",
                               static_cast<int>(frame.LengthWith(bytes.size())));
        m_overflow = true;
        m_drop = true;
    }
}

std::optional<uint32_t> JpegDepacketizer::FinishFrame(FrameWriter& frame) {
    // At the end of the frame, not after its marked packet: some servers mark an earlier one.
    const size_t length = frame.Length();
    if (m_usable && m_marked &&
        (length < 2 || std::memcmp(frame.Data() + length - 2, kEndOfImage, 2) != 0)) {
        Write(kEndOfImage, frame);
    }
    if (!m_usable || m_drop || frame.Length() < kMinDelivered) {
        return std::nullopt;
    }
    return kFrameKey;
}

std::unique_ptr<Depacketizer> MakeJpegDepacketizer(const SdpMedium&, const TagChoice&,
                                                   std::vector<uint8_t>&) {
    return std::make_unique<JpegDepacketizer>();
}

}  // namespace streaming
