#include "streaming/mirrasol/mirrasol_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "streaming/common/crypto.h"
#include "streaming/common/media_frame_header.h"
#include "streaming/media/depacketizer.h"
#include "streaming/media/h264_depacketizer.h"
#include "streaming/mirrasol/picture_size.h"

namespace streaming {
namespace {

// The payload area of each medium's buffer: 1 MiB after the 48-byte header.
constexpr size_t kPayloadCapacity = 0x100000;

RtspVariant MirrasolVariant() {
    RtspVariant variant;
    variant.tagRule = &MirrasolRebuildTag;
    variant.sdp.pictureSizeLines = true;
    variant.audioRequired = true;
    variant.keepAliveNeedsPublic = true;
    variant.dialect = HostDialect::kMirrasol;
    return variant;
}

// Copies host text into a connection record field; false when it does not fit whole (a cut
// name would reach another host or fail as another user).
bool CopyField(char* field, size_t size, const char* text) {
    const char* value = text != nullptr ? text : "";
    const size_t length = std::strlen(value);
    if (length >= size) {
        return false;
    }
    std::memcpy(field, value, length + 1);
    return true;
}

}  // namespace

MirrasolMedium::MirrasolMedium(size_t payloadCapacity)
    : m_buffer(sizeof(MEDIA_FRAME_HEADER) + payloadCapacity, 0), m_capacity(payloadCapacity) {}

void MirrasolMedium::Reset() {
    m_described = false;
    m_video = false;
    m_tag = {kFourCCG711, 0};
    m_width = m_height = 0;
    m_clockRate = m_channels = 0;
    m_keyFrames = 0;
    m_sps.clear();
}

void MirrasolMedium::Describe(const SdpMedium& medium) {
    m_described = true;
    m_video = medium.mediumName == "video";
    m_tag = ChooseMirrasolTag(medium.codecName, medium.payloadType);
    m_clockRate = medium.clockRate;
    m_channels = medium.channels;
    m_width = medium.width;
    m_height = medium.height;
    if (!m_video) {
        return;
    }
    if (m_tag.fourcc == kFourCCM4s2 && !medium.fmtp.config.empty()) {
        // An odd digit count is no configuration at all.
        if (auto config = DecodeHexText(medium.fmtp.config)) {
            const Mpeg4HeaderInfo info = ParseMpeg4Header(*config);
            if (info.width != 0 && info.height != 0) {
                m_width = info.width;
                m_height = info.height;
            }
        }
    }
    const std::string& sets = medium.fmtp.spropParameterSets;
    if (m_tag.fourcc == kFourCCH264 && !sets.empty()) {
        auto first = Base64Decode(std::string_view(sets).substr(0, sets.find(',')));
        if (first) {
            m_sps = std::move(*first);
        }
        if ((m_width == 0 || m_height == 0) && m_sps.size() > 1) {
            if (auto size = ParseH264Sps(std::span(m_sps).subspan(1))) {
                m_width = size->width;
                m_height = size->height;
            }
        }
    }
}

void MirrasolMedium::FollowSps(std::span<const uint8_t> frame) {
    const std::span<const uint8_t> sps = LeadingSps(frame);
    // Only a set that is not the one the size came from says anything new.
    if (sps.size() <= 1 || std::equal(sps.begin(), sps.end(), m_sps.begin(), m_sps.end())) {
        return;
    }
    m_sps.assign(sps.begin(), sps.end());
    if (auto size = ParseH264Sps(sps.subspan(1))) {
        m_width = size->width;
        m_height = size->height;
    }
}

size_t MirrasolMedium::Finish(uint32_t kind, uint32_t length, uint32_t rtpTimestamp) {
    uint8_t* payload = m_buffer.data() + sizeof(MEDIA_FRAME_HEADER);
    MEDIA_FRAME_HEADER header{};
    if (m_video) {
        const bool jpeg = m_tag.fourcc == kFourCCMjpg;
        const bool key = jpeg || kind == kFrameKey;
        if (key && !jpeg) {
            ++m_keyFrames;
        }
        if (key && m_tag.fourcc == kFourCCH264) {
            FollowSps({payload, length});
        }
        if (jpeg && (m_width == 0 || m_height == 0)) {
            if (auto size = JpegPictureSize({payload, length})) {
                m_width = size->width;
                m_height = size->height;
            }
        }
        header = MirrasolVideoHeader(m_tag.fourcc, key, length, m_width, m_height, m_keyFrames,
                                     rtpTimestamp);
    } else {
        header = MirrasolAudioHeader(m_tag.fourcc, length, static_cast<uint16_t>(m_tag.parameter),
                                     static_cast<uint16_t>(m_clockRate), m_channels, rtpTimestamp);
    }
    StoreFrameHeader(m_buffer.data(), header);
    return sizeof(MEDIA_FRAME_HEADER) + length;
}

std::optional<TagChoice> MirrasolRebuildTag(const SdpMedium& medium) {
    const TagChoice tag = ChooseMirrasolTag(medium.codecName, medium.payloadType);
    if (medium.mediumName == "video") {
        if (ClassifyFourCC(tag.fourcc) == kClassVideo) {
            return tag;
        }
        return std::nullopt;
    }
    if (medium.mediumName == "audio") {
        // Every audio tag of the table is delivered; "g726" keeps its rate for the kind word.
        return tag.fourcc == kFourCCG726 ? tag : TagChoice{kFourCCG711, 0};
    }
    return std::nullopt;
}

CMirrasolSession::CMirrasolSession(void* user, MediaCallback callback, const RtspTimings& timings)
    : m_user(user),
      m_callback(callback),
      m_video(kPayloadCapacity),
      m_audio(kPayloadCapacity),
      m_rtsp("Mirrasol", timings, Targets(), MirrasolVariant()) {}

CMirrasolSession::~CMirrasolSession() {
    Close();
}

HostTargets CMirrasolSession::Targets() {
    HostTargets host;
    host.video = m_video.Target();
    host.audio = m_audio.Target();
    host.callback.user = this;
    host.callback.fn1 = &CMirrasolSession::OnNotice;
    return host;
}

int CMirrasolSession::Connect(const char* host, unsigned port, const char* user,
                              const char* password, const char* path) {
    Close();  // a stream still playing ends before its buffers are reused
    m_video.Reset();
    m_audio.Reset();
    CON_OBJ con{};
    con.port = port;
    con.timeout = 5;
    con.want_audio = 1;
    con.want_metadata = 0;
    if (host == nullptr || !CopyField(con.host, sizeof con.host, host) ||
        !CopyField(con.user, sizeof con.user, user) ||
        !CopyField(con.password, sizeof con.password, password)) {
        m_rtsp.Error().Record(Error::Make(Service::kRtsp, Step::kConnect, Cause::kRefused, 0,
                                          "connection text longer than its field"));
        return 0;
    }
    const int played =
        m_rtsp.ConnectSequence(con, TRANSPORT_INTERLEAVED, path != nullptr ? path : "", nullptr);
    if (!played && !m_silent && m_rtsp.Error().Code() != 1) {
        // The desktop viewer silences this; another host sees the error where a box would be.
        std::fprintf(stderr, "Error: %s\n", m_rtsp.Error().Text().c_str());
    }
    return played;
}

void CMirrasolSession::Close() {
    // No TEARDOWN: the connection is closed under the session, as the older library does.
    m_rtsp.Abort();
    m_rtsp.Close();
}

int CMirrasolSession::UseAudio() const {
    const CMediaSession* media = m_rtsp.MediaSession();
    return media != nullptr && media->FindMedium(CMediaSession::kAudio) != nullptr ? 1 : 0;
}

unsigned CMirrasolSession::TwoWayInfo(unsigned* fourcc, unsigned* clockRate,
                                      unsigned* format) const {
    const CMediaSession* media = m_rtsp.MediaSession();
    if (media == nullptr) {
        return 0;
    }
    const unsigned mode = media->TwoWayMode();
    const CMediaSubSession* audio = media->FindMedium(CMediaSession::kAudio);
    if (mode == 2 && audio != nullptr) {
        const TagChoice tag = ChooseMirrasolTag(audio->Sdp().codecName, audio->Sdp().payloadType);
        if (fourcc != nullptr) {
            *fourcc = tag.fourcc;
        }
        if (clockRate != nullptr) {
            *clockRate = audio->Sdp().clockRate;
        }
        if (format != nullptr) {
            *format = tag.parameter;
        }
    }
    return mode;
}

void CMirrasolSession::GetError(unsigned long* code, char* text) const {
    if (code != nullptr) {
        *code = 0;
    }
    if (text != nullptr) {
        text[0] = '\0';
    }
    m_rtsp.Error().CopyOut(code, text);
}

void CMirrasolSession::OnNotice(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
    auto* self = static_cast<CMirrasolSession*>(user);
    if (info->word[0] == 2) {
        self->OnTalkback(*info);
        return;
    }
    // The loss and data notices have no counterpart here: the host sees frames stop.
    const int fourccClass = ClassifyFourCC(info->word[0]);
    if (fourccClass == kClassVideo || fourccClass == kClassAudio) {
        self->OnFrame(*info);
    }
}

void CMirrasolSession::OnFrame(const StreamFrameInfo& info) {
    const bool video = ClassifyFourCC(info.word[0]) == kClassVideo;
    MirrasolMedium& medium = video ? m_video : m_audio;
    const uint32_t length = info.word[2];
    if (length > kPayloadCapacity) {
        return;
    }
    if (!medium.Described()) {
        const CMediaSession* media = m_rtsp.MediaSession();
        const CMediaSubSession* described =
            media ? media->FindMedium(video ? CMediaSession::kVideo : CMediaSession::kAudio)
                  : nullptr;
        if (described == nullptr) {
            return;
        }
        medium.Describe(described->Sdp());
    }
    int kind = 0;
    int bytes = static_cast<int>(medium.Finish(info.word[3], length, info.word[1]));
    if (m_callback != nullptr) {
        m_callback(m_user, &kind, medium.Data(), &bytes, nullptr);
    }
}

void CMirrasolSession::OnTalkback(const StreamFrameInfo& info) {
    int kind = 1;
    int mode = static_cast<int>(info.word[1]);
    uint32_t ssrc = info.word[2];
    int status = static_cast<int>(info.word[3]);
    if (m_callback != nullptr) {
        m_callback(m_user, &kind, &mode, &ssrc, &status);
    }
}

}  // namespace streaming
