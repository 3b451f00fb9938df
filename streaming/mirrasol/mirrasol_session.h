#pragma once
// The older library's session: the shared RTSP session run with its variant (connect and play
// in one call, interleaved only, video then a required audio, its tag table and size lines),
// and each frame handed on behind its MEDIA_FRAME_HEADER in a buffer of the session's own.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "stream_records.h"
#include "streaming/media/fourcc.h"
#include "streaming/rtsp/rtsp_session.h"

namespace streaming {

// One medium's frame buffer (header, then payload) and what its headers carry.
class MirrasolMedium {
public:
    explicit MirrasolMedium(size_t payloadCapacity);

    // The payload area the media rebuild frames into.
    FrameTarget Target() { return {m_buffer.data() + sizeof(MEDIA_FRAME_HEADER), m_capacity}; }
    // Forgets what the last stream taught: tag, size and key-frame count.
    void Reset();
    bool Described() const { return m_described; }
    // Tag, format word and picture size from the described medium (and its parameter sets or
    // configuration when the description gives no size).
    void Describe(const SdpMedium& medium);
    // The header for the frame of length payload bytes now in place; returns the buffer's
    // byte count (header and payload). kind is the rebuilt frame's kind word (1 key).
    size_t Finish(uint32_t kind, uint32_t length, uint32_t rtpTimestamp);
    uint8_t* Data() { return m_buffer.data(); }

    uint32_t FourCC() const { return m_tag.fourcc; }
    uint32_t Format() const { return m_tag.parameter; }
    uint16_t Width() const { return m_width; }
    uint16_t Height() const { return m_height; }

private:
    // A key frame led by another sequence parameter set than the last: the size follows it.
    void FollowSps(std::span<const uint8_t> frame);

    std::vector<uint8_t> m_buffer;
    size_t m_capacity;
    bool m_described = false;
    bool m_video = false;
    TagChoice m_tag{kFourCCG711, 0};
    uint16_t m_width = 0;
    uint16_t m_height = 0;
    uint32_t m_clockRate = 0;
    uint32_t m_channels = 0;
    uint32_t m_keyFrames = 0;
    // The H.264 sequence parameter set the size was last read from (or the description's).
    std::vector<uint8_t> m_sps;
};

// The tag the shared media rebuild by for the older library's table: its audio tags all carry
// G.711-style payloads, so they are rebuilt as such and relabelled in the header.
std::optional<TagChoice> MirrasolRebuildTag(const SdpMedium& medium);

class CMirrasolSession {
public:
    CMirrasolSession(void* user, MediaCallback callback, const RtspTimings& timings = {});
    ~CMirrasolSession();
    CMirrasolSession(const CMirrasolSession&) = delete;
    CMirrasolSession& operator=(const CMirrasolSession&) = delete;

    // OPTIONS to PLAY on the calling thread; 1 when playing. A failure after the connection
    // was made is reported on standard error unless SetViewer() was called.
    int Connect(const char* host, unsigned port, const char* user, const char* password,
                const char* path);
    void SetViewer() { m_silent = true; }
    // Closes the connection without a TEARDOWN; no frame arrives after it returns.
    void Close();
    int UseAudio() const;
    unsigned TwoWayInfo(unsigned* fourcc, unsigned* clockRate, unsigned* format) const;
    void TwowayOnOff(bool on) { m_rtsp.TwowayOnOff(on); }
    int TwowaySend(std::span<const uint8_t> data) { return m_rtsp.TwowaySend(data); }
    void GetError(unsigned long* code, char* text) const;

private:
    static void OnNotice(void* user, StreamFrameInfo* info, StreamFrameArgs* args);
    void OnFrame(const StreamFrameInfo& info);
    void OnTalkback(const StreamFrameInfo& info);
    HostTargets Targets();

    void* m_user;
    MediaCallback m_callback;
    bool m_silent = false;
    MirrasolMedium m_video;
    MirrasolMedium m_audio;
    CRtspSession m_rtsp;
};

}  // namespace streaming
