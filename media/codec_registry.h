#pragma once
// The codecs both products know, keyed by FourCC: for each, which decoder family opens it and
// which product makes a decoder for it, the tag the control accepts it as, its codec
// configuration probes, its picture-size probe, and its tag and bit count in recorded files.
// The RTP half (class, UDP hold-back, depacketiser) is streaming/media/codec_table; a codec
// has a row in both. The products' own decoder classes are picked by family, each product's
// factory rows beside its codec classes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "streaming/media/fourcc.h"

namespace media {

// The decoder families; a product has one decoder class per family it decodes.
enum class VideoFamily : uint8_t { kNone, kMpeg4, kMjpeg, kH264 };
// One past the last family, for tables indexed by family.
inline constexpr size_t kVideoFamilySlots = static_cast<size_t>(VideoFamily::kH264) + 1;
enum class AudioFamily : uint8_t { kNone, kG711, kG726, kPcm };

// Which products open a decoder for a codec (Halvorin's set is older and smaller).
enum DecodedBy : uint8_t { kDecodedByNone = 0, kDecodedByControl = 1, kDecodedByViewer = 2 };

struct PictureSize {
    int width = 0;
    int height = 0;
};

struct CodecEntry;

// The codec configuration in front of a key frame, 0 when none; reads inside length only.
using ConfigProbe = size_t (*)(const uint8_t* bytes, size_t length);
// Whether a stream's codec header shows a codec the control can take.
using HeaderCheck = bool (*)(const uint8_t* header, size_t length);
// The picture size one frame declares, 0 x 0 when it tells none.
using PictureSizeProbe = PictureSize (*)(const CodecEntry& codec, const uint8_t* bytes,
                                         size_t length);

struct CodecEntry {
    uint32_t fourcc = 0;
    VideoFamily video = VideoFamily::kNone;
    AudioFamily audio = AudioFamily::kNone;
    uint8_t decodedBy = kDecodedByNone;  // DecodedBy bits
    // The tag the control takes the codec as, 0 when it refuses it; with headerCheck, only
    // when no header is given or the header passes it.
    uint32_t acceptedAs = 0;
    HeaderCheck headerCheck = nullptr;
    ConfigProbe configLength = nullptr;          // null: no configuration in front of key frames
    ConfigProbe recordedConfigLength = nullptr;  // what the recorder keeps of it
    PictureSizeProbe pictureSize = nullptr;
    uint32_t aviTag = fourcc;  // the video stream's handler and compression in AVI files
    uint16_t aviBitCount = 0;  // the control's bitmap header; 0 for none
};

// The row of a FourCC, null for one no codec has.
const CodecEntry* FindCodecEntry(uint32_t fourcc);
std::span<const CodecEntry> CodecEntries();

// The row of a FourCC when product decodes it as video (or as audio), else null.
const CodecEntry* FindVideoDecoder(uint32_t fourcc, DecodedBy product);
const CodecEntry* FindAudioDecoder(uint32_t fourcc, DecodedBy product);

// The libavcodec id (AVCodecID) of a family, 0 for none.
int VideoFamilyCodecId(VideoFamily family);
// The families with a libavcodec decoder, in the order the control looks them up.
std::span<const VideoFamily> LibraryVideoFamilies();

// The picture size a fresh libavcodec decoder of the codec's family reads from one frame
// (known once the headers are read, whether or not a picture came out).
PictureSize ProbeDecodedPictureSize(const CodecEntry& codec, const uint8_t* bytes, size_t length);

// The tag a video stream of this FourCC gets in AVI files: the codec's, else the FourCC itself.
uint32_t AviVideoTag(uint32_t fourcc);

}  // namespace media
