#include "streaming/media/h264_depacketizer.h"

#include <algorithm>
#include <cstring>

#include "platform/trace/notepad_trace.h"
#include "streaming/common/crypto.h"
#include "streaming/media/codec_table.h"

namespace streaming {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// NAL unit types (RFC 6184, H.264 table 7-1) the frame rules look at.
enum NalType : int {
    kNalUnspecified = 0,
    kNalSlice = 1,
    kNalPartitionA = 2,
    kNalPartitionB = 3,
    kNalIdrSlice = 5,
    kNalSei = 6,
    kNalSps = 7,
    kNalPps = 8,
    kNalDelimiter = 9,
    kNalStapA = 24,
    kNalStapB = 25,
    kNalMtap16 = 26,
    kNalMtap24 = 27,
    kNalFuA = 28,
    kNalFuB = 29,
};
constexpr size_t kMinDelivered = 65;  // frames of 64 bytes or less are not delivered
constexpr size_t kPendingLimit = 4096;

bool HasStartCode(std::span<const uint8_t> data) {
    return data.size() >= 4 && std::memcmp(data.data(), kStartCode, 4) == 0;
}

void SkipStartCode(std::span<const uint8_t>& data) {
    if (HasStartCode(data)) {
        data = data.subspan(4);
    }
}

// Between units of one payload the three-byte code may stand as well.
void SkipAnyStartCode(std::span<const uint8_t>& data) {
    SkipStartCode(data);
    if (data.size() >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
        data = data.subspan(3);
    }
}

int NalType(std::span<const uint8_t> data) {
    return data.empty() ? -1 : (data[0] & 0x1F);
}

// From the next 00 00 01 (or the zero before it of a four-byte code) on; empty when none.
std::span<const uint8_t> FromNextStartCode(std::span<const uint8_t> data) {
    for (size_t at = 0; at + 3 <= data.size(); ++at) {
        if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) {
            return data.subspan(at > 0 && data[at - 1] == 0 ? at - 1 : at);
        }
    }
    return {};
}

std::span<const uint8_t> TrimTrailingZeros(std::span<const uint8_t> unit) {
    while (!unit.empty() && unit.back() == 0) {
        unit = unit.first(unit.size() - 1);
    }
    return unit;
}

// A description's sets are an SPS and then a PPS, or no parameter sets at all.
bool AreParameterSets(const std::vector<std::vector<uint8_t>>& sets) {
    return sets.size() == 2 && !sets[0].empty() && !sets[1].empty() &&
           (sets[0][0] & 0x9F) == kNalSps && (sets[1][0] & 0x9F) == kNalPps;
}

}  // namespace

std::span<const uint8_t> LeadingSps(std::span<const uint8_t> frame) {
    if (!HasStartCode(frame) || NalType(frame.subspan(4)) != kNalSps) {
        return {};
    }
    const std::span<const uint8_t> unit = frame.subspan(4);
    return TrimTrailingZeros(unit.first(unit.size() - FromNextStartCode(unit).size()));
}

void H264Depacketizer::SetParameterSets(const std::vector<std::vector<uint8_t>>& sets) {
    m_setCount = 0;
    m_headerLength = 0;
    size_t total = 0;
    for (const auto& set : sets) {
        total += 4 + set.size();
    }
    if (!AreParameterSets(sets) || total > kCodecHeaderCapacity) {
        return;
    }
    m_sets[0] = sets[0];
    m_sets[1] = sets[1];
    m_setCount = 2;
    RebuildHeader();
}

void H264Depacketizer::RebuildHeader() {
    m_headerLength = 0;
    for (size_t i = 0; i < m_setCount; ++i) {
        if (m_headerLength + 4 + m_sets[i].size() > kCodecHeaderCapacity) {
            m_headerLength = 0;  // never a truncated parameter set
            return;
        }
        std::memcpy(m_header.data() + m_headerLength, kStartCode, 4);
        std::memcpy(m_header.data() + m_headerLength + 4, m_sets[i].data(), m_sets[i].size());
        m_headerLength += 4 + m_sets[i].size();
    }
}

void H264Depacketizer::BeginFrame() {
    m_started = false;
    m_keyMark = false;
    m_overflow = false;
    m_gapBeforeStart = false;
    m_kind = kFrameOther;
    m_pending.clear();
}

void H264Depacketizer::OnSequenceGap(uint16_t sequence) {
    platform::NotepadTrace("H.264 : Sequence Drop = %d\r\n", sequence);
    m_drop = true;
    m_gapBeforeStart = m_gapBeforeStart || !m_started;
}

void H264Depacketizer::AddPacket(rtp::RtpPacket& packet, FrameWriter& frame) {
    std::span<uint8_t> payload = packet.MutablePayload();
    const int type = NalType(payload);
    if (type == kNalStapA) {  // 16-bit size, unit, ...
        std::span<const uint8_t> rest(payload.subspan(1));
        while (rest.size() >= 2) {
            size_t size = static_cast<size_t>(rest[0]) << 8 | rest[1];
            if (size == 0 || size > rest.size() - 2) {
                break;
            }
            AddNalUnit(rest.subspan(2, size), true, frame);
            rest = rest.subspan(2 + size);
        }
    } else if (type == kNalStapB || type == kNalMtap16 || type == kNalMtap24) {
        // STAP-B and MTAP carry decoding-order fields no camera of ours sends: pass the rest.
        if (payload.size() > 3) {
            AddNalUnit(payload.subspan(3), true, frame);
        }
    } else if (type == kNalFuA || type == kNalFuB) {
        if (payload.size() < 2) {
            return;
        }
        const bool start = payload[1] & 0x80;
        const size_t headerBytes = type == kNalFuB ? 4 : 2;  // FU-B carries a decoding order number
        if (start) {
            if (payload.size() <= headerBytes) {
                return;
            }
            // Rebuild the fragmented unit's header in place just before its data.
            uint8_t header = static_cast<uint8_t>((payload[0] & 0xE0) | (payload[1] & 0x1F));
            payload[headerBytes - 1] = header;
            AddNalUnit(payload.subspan(headerBytes - 1), true, frame);
        } else if (payload.size() > headerBytes) {
            AddNalUnit(payload.subspan(headerBytes), false, frame);
        }
    } else if (!payload.empty()) {
        AddNalUnit(payload, true, frame);
    }
}

// Before the frame starts: learns parameter sets, the stored ones or new ones. Returns false
// when the unit is used up (parameter sets) or must wait (a delimiter or SEI kept for the
// frame's start).
bool H264Depacketizer::Examine(std::span<const uint8_t>& data) {
    if (data.size() >= 8) {
        for (size_t at = 0; at < 4; ++at) {
            if (std::memcmp(data.data() + at, kStartCode, 4) == 0) {
                data = data.subspan(at);
                break;
            }
        }
    }
    // One payload may carry several units behind start codes of its own.
    for (;;) {
        std::span<const uint8_t> unit = data;
        SkipStartCode(unit);
        const int type = NalType(unit);
        // A PPS before any SPS has nothing to belong to: it stays frame data.
        if (type != kNalSps && (type != kNalPps || m_setCount == 0)) {
            break;
        }
        std::span<const uint8_t> rest = FromNextStartCode(unit);
        unit = TrimTrailingZeros(unit.first(unit.size() - rest.size()));
        if (!Learn(type == kNalSps ? 0 : 1, unit)) {
            break;
        }
        SkipAnyStartCode(rest);
        data = rest;
    }
    SkipStartCode(data);
    if (NalType(data) == kNalSps) {
        m_keyMark = true;  // a set too large to keep goes in front of its picture as it is
    }
    if (data.empty()) {
        return false;
    }
    const int type = NalType(data);
    if ((type == kNalDelimiter || type == kNalSei) &&
        m_pending.size() + data.size() + 4 <= kPendingLimit) {
        // A delimiter or SEI says nothing about the picture: decide on the next unit.
        m_pending.insert(m_pending.end(), kStartCode, kStartCode + 4);
        m_pending.insert(m_pending.end(), data.begin(), data.end());
        return false;
    }
    return true;
}

bool H264Depacketizer::Learn(size_t index, std::span<const uint8_t> unit) {
    if (unit.empty()) {
        return true;
    }
    m_keyMark = true;
    const bool known = index < m_setCount;
    if (known && std::equal(unit.begin(), unit.end(), m_sets[index].begin(), m_sets[index].end())) {
        return true;
    }
    // The new set with the other one kept must fit the header.
    size_t total = 4 + unit.size();
    if (index == 0 && m_setCount == 2) {
        total += 4 + m_sets[1].size();
    } else if (index == 1) {
        total += 4 + m_sets[0].size();
    }
    if (total > kCodecHeaderCapacity) {
        // The stored sets are no longer the stream's: its own go with its frames as they come.
        m_setCount = 0;
        m_headerLength = 0;
        return false;
    }
    m_sets[index].assign(unit.begin(), unit.end());
    m_setCount = std::max(m_setCount, index + 1);
    RebuildHeader();
    return true;
}

namespace {

// A coded slice whose first_mb_in_slice is 0: its ue(v) code is the single bit 1.
bool StartsPicture(std::span<const uint8_t> unit) {
    const int type = NalType(unit);
    return (type == kNalSlice || type == kNalIdrSlice) && unit.size() >= 2 && (unit[1] & 0x80);
}

}  // namespace

void H264Depacketizer::Start(std::span<const uint8_t> data, FrameWriter& frame) {
    m_started = true;
    const int type = NalType(data);
    if (m_keyMark) {
        m_kind = kFrameKey;
    } else if (m_setCount == 0) {
        m_kind = kFramePredicted;
    } else if (type == kNalUnspecified || type == kNalPartitionB || type == kNalIdrSlice) {
        m_kind = kFrameKey;
    } else if (type == kNalPartitionA || type == kNalSps) {
        m_kind = kFrameBidirectional;
    } else {
        m_kind = kFramePredicted;
    }
    if (m_kind == kFrameKey) {
        // After a gap, a key frame ends the loss only from its beginning: parameter sets, a
        // delimiter or SEI, or the slice that starts the picture. A later slice of a picture
        // whose first ones were lost would hand on part of a picture as a whole one.
        if (!m_gapBeforeStart || m_keyMark || !m_pending.empty() || StartsPicture(data)) {
            m_drop = false;
        }
        Write(CodecHeader(), frame);
    }
    Write(m_pending, frame);
    Write(kStartCode, frame);
    Write(data, frame);
}

void H264Depacketizer::AddNalUnit(std::span<const uint8_t> data, bool startsNalUnit,
                                  FrameWriter& frame) {
    if (!m_started) {
        if (!startsNalUnit || !Examine(data)) {
            return;
        }
        Start(data, frame);
        return;
    }
    if (startsNalUnit && !HasStartCode(data)) {
        Write(kStartCode, frame);
    }
    Write(data, frame);
}

void H264Depacketizer::Write(std::span<const uint8_t> bytes, FrameWriter& frame) {
    if (m_overflow) {
        return;
    }
    if (!frame.Append(bytes)) {
        platform::NotepadTrace("H.264 : Max Size = %zu\r\n", frame.LengthWith(bytes.size()));
        m_overflow = true;
        m_drop = true;
    }
}

std::optional<uint32_t> H264Depacketizer::FinishFrame(FrameWriter& frame) {
    if (!m_started || m_drop || frame.Length() < kMinDelivered) {
        return std::nullopt;
    }
    return m_kind;
}

namespace {

// "sprop-parameter-sets": comma-separated Base64 parts; anything but two decodable parts
// gives none.
std::vector<std::vector<uint8_t>> ParseSpropParameterSets(std::string_view text) {
    std::vector<std::vector<uint8_t>> sets;
    while (!text.empty()) {
        size_t comma = text.find(',');
        auto decoded = Base64Decode(text.substr(0, comma));
        if (!decoded) {
            return {};
        }
        sets.push_back(std::move(*decoded));
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    if (sets.size() != 2) {
        return {};
    }
    return sets;
}

}  // namespace

std::unique_ptr<Depacketizer> MakeH264Depacketizer(const SdpMedium& medium, const TagChoice&,
                                                   std::vector<uint8_t>& codecHeader) {
    auto h264 = std::make_unique<H264Depacketizer>();
    if (!medium.fmtp.spropParameterSets.empty()) {
        h264->SetParameterSets(ParseSpropParameterSets(medium.fmtp.spropParameterSets));
    }
    auto header = h264->CodecHeader();
    codecHeader.assign(header.begin(), header.end());
    return h264;
}

}  // namespace streaming
