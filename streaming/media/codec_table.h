#pragma once
// One entry per codec tag: its class, how many frames a UDP medium holds back for reordering,
// and the factory that makes the depacketiser (and codec header) for a described medium. A new
// payload format adds its depacketiser file and one line here.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "streaming/media/depacketizer.h"
#include "streaming/media/fourcc.h"
#include "streaming/sdp/sdp_description.h"

namespace streaming {

// A depacketiser for a described medium, given the tag its library chose; the codec header the
// host may ask for goes to codecHeader. Null: the tag has no depacketiser (its packets stay
// queued, as a host of that codec expects).
using DepacketizerFactory = std::unique_ptr<Depacketizer> (*)(const SdpMedium& medium,
                                                              const TagChoice& tag,
                                                              std::vector<uint8_t>& codecHeader);

struct CodecHandler {
    uint32_t fourcc;
    FourCCClass fourccClass;
    // Video over the socket transports: complete frames kept back for reordering, each for
    // at most the session's reorderHoldMs.
    uint32_t udpFramesHeld;
    DepacketizerFactory make;  // may be null
    // The SDP encoding name both libraries tag alike with this FourCC (parameter 0); null for
    // the codecs each library's own rules choose.
    const char* encodingName = nullptr;
};

// The handler of a tag, none when the tag is not one the media rebuild.
const CodecHandler* FindCodec(uint32_t fourcc);
// The handler listing this encoding name, none when no codec does.
const CodecHandler* FindCodecByName(std::string_view name);

// How a library tags a described medium: none when the medium gets no tag (its packets are
// drained). Tolvane's rule is the default; the older library passes its own.
using TagRule = std::optional<TagChoice> (*)(const SdpMedium& medium);
std::optional<TagChoice> TolvaneTagRule(const SdpMedium& medium);

// The factories, each beside its depacketiser.
std::unique_ptr<Depacketizer> MakeH264Depacketizer(const SdpMedium& medium, const TagChoice& tag,
                                                   std::vector<uint8_t>& codecHeader);
std::unique_ptr<Depacketizer> MakeMpeg4Depacketizer(const SdpMedium& medium, const TagChoice& tag,
                                                    std::vector<uint8_t>& codecHeader);
std::unique_ptr<Depacketizer> MakeJpegDepacketizer(const SdpMedium& medium, const TagChoice& tag,
                                                   std::vector<uint8_t>& codecHeader);
std::unique_ptr<Depacketizer> MakeAudioDepacketizer(const SdpMedium& medium, const TagChoice& tag,
                                                    std::vector<uint8_t>& codecHeader);
std::unique_ptr<Depacketizer> MakeMetadataDepacketizer(const SdpMedium& medium,
                                                       const TagChoice& tag,
                                                       std::vector<uint8_t>& codecHeader);

}  // namespace streaming
