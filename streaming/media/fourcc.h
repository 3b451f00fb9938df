#pragma once
// Codec tags (four characters as a little-endian word), their classes, and how each library
// chooses a tag for a described medium.
#include <cstdint>
#include <optional>
#include <string_view>

namespace streaming {

constexpr uint32_t MakeFourCC(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

inline constexpr uint32_t kFourCCH264 = MakeFourCC("H264");
inline constexpr uint32_t kFourCCMpg4 = MakeFourCC("MPG4");
inline constexpr uint32_t kFourCCM4s2 = MakeFourCC("M4S2");
inline constexpr uint32_t kFourCCXvid = MakeFourCC("XVID");
inline constexpr uint32_t kFourCCXid = MakeFourCC("X_ID");
inline constexpr uint32_t kFourCCMjpg = MakeFourCC("MJPG");
inline constexpr uint32_t kFourCCG711 = MakeFourCC("g711");
inline constexpr uint32_t kFourCCG726 = MakeFourCC("g726");
inline constexpr uint32_t kFourCCPcmu = MakeFourCC("PCMU");
inline constexpr uint32_t kFourCCPcma = MakeFourCC("PCMA");
inline constexpr uint32_t kFourCCMp4a = MakeFourCC("MP4A");
inline constexpr uint32_t kFourCCMeta = MakeFourCC("META");
inline constexpr uint32_t kFourCCPcm = MakeFourCC("PCM_");

// The words tolvane.h and mirrasol.h give their hosts.
static_assert(kFourCCH264 == 0x34363248);
static_assert(kFourCCMpg4 == 0x3447504D && kFourCCM4s2 == 0x3253344D);
static_assert(kFourCCMjpg == 0x47504A4D && kFourCCMeta == 0x4154454D);
static_assert(kFourCCG711 == 0x31313767 && kFourCCG726 == 0x36323767);
static_assert(kFourCCPcmu == 0x554D4350 && kFourCCPcma == 0x414D4350 && kFourCCMp4a == 0x4134504D);

enum FourCCClass : int { kClassNone = 0, kClassAudio = 1, kClassVideo = 2, kClassMetadata = 3 };

// The class of a tag the media rebuild (media/codec_table.cpp), kClassNone for any other.
int ClassifyFourCC(uint32_t fourcc);

struct TagChoice {
    uint32_t fourcc = 0;
    uint32_t parameter = 0;  // Tolvane: codec parameter; Mirrasol: audio format word
};

// Tolvane's rules; none when the medium gets no tag (its packets are drained).
std::optional<TagChoice> ChooseTolvaneTag(std::string_view codecName, uint8_t payloadType,
                                          std::string_view medium);

// The bits of a code word of AAL2-packed G.726 ("AAL2-G726-16" to "-40": 2 to 5); 0 for any
// other name, other rates included.
int Aal2G726Bits(std::string_view codecName);

// Mirrasol's rules; always a tag ("g711" with format 0 when nothing else fits).
TagChoice ChooseMirrasolTag(std::string_view codecName, uint8_t payloadType);

// The kind word of an audio frame: clock rate in the high half, codec parameter in the low.
constexpr uint32_t AudioFrameKind(uint32_t clockRate, uint32_t parameter) {
    return clockRate << 16 | (parameter & 0xFFFF);
}

}  // namespace streaming
