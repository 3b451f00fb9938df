#include "streaming/media/fourcc.h"

#include <charconv>

#include "streaming/media/codec_table.h"

namespace streaming {
namespace {

constexpr std::string_view kAal2G726Names[] = {"AAL2-G726-16", "AAL2-G726-24", "AAL2-G726-32",
                                               "AAL2-G726-40"};

uint32_t Digits(std::string_view digits) {
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && value > 0 ? static_cast<uint32_t>(value) : 0;
}

// The rate of "G726-<kbit/s>", or of "AAL2-G726-<kbit/s>" whose code words the depacketiser
// puts in the plain order; 0 for any other form.
uint32_t G726Rate(std::string_view name) {
    if (const int bits = Aal2G726Bits(name); bits != 0) {
        return static_cast<uint32_t>(bits) * 8;
    }
    return name.starts_with("G726-") ? Digits(name.substr(5)) : 0;
}

// A codec the table lists by its encoding name.
std::optional<TagChoice> TableTag(std::string_view name) {
    const CodecHandler* codec = FindCodecByName(name);
    if (codec == nullptr) {
        return std::nullopt;
    }
    return TagChoice{codec->fourcc, 0};
}

}  // namespace

int Aal2G726Bits(std::string_view name) {
    // Only the coder's four rates can be repacked: another gets no rate, so no host plays it in
    // an order it was not sent in.
    for (int bits = 2; bits <= 5; ++bits) {
        if (name == kAal2G726Names[bits - 2]) {
            return bits;
        }
    }
    return 0;
}

std::optional<TagChoice> ChooseTolvaneTag(std::string_view name, uint8_t payloadType,
                                          std::string_view medium) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (name == "MP4V-ES") {
        return TagChoice{kFourCCMpg4, 0};
    }
    if (name == "JPEG" || payloadType == 26) {
        return TagChoice{kFourCCMjpg, 0};
    }
    if (auto tag = TableTag(name)) {
        return tag;  // "H264"
    }
    if (name == "PCMU") {
        return TagChoice{kFourCCG711, 1};
    }
    if (name == "PCMA") {
        return TagChoice{kFourCCG711, 0};
    }
    if (name.find("G726") != std::string_view::npos) {
        return TagChoice{kFourCCG726, G726Rate(name)};
    }
    if (name == "MPEG4-GENERIC" && payloadType == 97) {
        return std::nullopt;
    }
    if (medium == "application") {
        return TagChoice{kFourCCMeta, 0};
    }
    return std::nullopt;
}

TagChoice ChooseMirrasolTag(std::string_view name, uint8_t payloadType) {
    if (name.empty()) {
        return {kFourCCG711, 16};
    }
    if (name == "MP4V-ES") {
        return {kFourCCM4s2, 0};
    }
    if (name == "JPEG" || payloadType == 26) {
        return {kFourCCMjpg, 0};
    }
    if (auto tag = TableTag(name)) {
        return *tag;  // "H264"
    }
    if (name == "PCMU") {
        return {kFourCCPcmu, 16};
    }
    if (name == "PCMA") {
        return {kFourCCPcma, 16};
    }
    if (name.find("G726") != std::string_view::npos) {
        return {kFourCCG726, G726Rate(name)};
    }
    // The names arrive upper-cased, so this lower-case search never matches: kept as the
    // older library behaves ("MPEG4-GENERIC" on 97 is tagged MP4A).
    if (payloadType == 97 && name.find("mpeg4-generic") == std::string_view::npos) {
        return {kFourCCMp4a, 0};
    }
    return {kFourCCG711, 0};
}

}  // namespace streaming
