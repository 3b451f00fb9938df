#include "media/avi_record_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/avi/avi_formats.h"
#include "platform/storage/stored_file.h"
#include "platform/trace/notepad_trace.h"

namespace media {

namespace {
constexpr int kNameTries = 1000;
}  // namespace

bool AviRecordFile::Create(const std::string& pathPrefix, const char* suffix) {
    for (int i = 0; i < kNameTries; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%d-%u%s", static_cast<int>(::getpid()), m_tempSerial++,
                      suffix);
        m_tempPath = pathPrefix + name;
        if (m_avi.Create(m_tempPath)) {
            m_videoStream = m_audioStream = -1;
            m_audioRate = m_audioSamples = 0;
            return true;
        }
        if (m_avi.LastError() != EEXIST) {
            break;
        }
    }
    return false;
}

bool AviRecordFile::CreateVideoStream(uint32_t tag, uint16_t width, uint16_t height,
                                      std::span<const uint8_t> bitmap) {
    platform::AviStreamInfo info;
    info.fccType = platform::MakeFourCC("vids");
    info.fccHandler = tag;
    info.scale = 1;
    info.rate = 1000;
    info.suggestedBufferSize = 0x100000;
    info.quality = 0xFFFFFFFF;
    info.frameRight = static_cast<int16_t>(width);
    info.frameBottom = static_cast<int16_t>(height);
    const int stream = m_avi.CreateStream(info);
    if (stream < 0 || !m_avi.SetFormat(stream, bitmap)) {
        return false;
    }
    m_videoStream = stream;
    return true;
}

bool AviRecordFile::CreateAudioStream(uint32_t rate, uint32_t suggestedBufferSize) {
    const std::vector<uint8_t> wave = platform::AviPcmFormat(rate, 1, 16);
    platform::AviStreamInfo info;
    info.fccType = platform::MakeFourCC("auds");
    info.scale = kBlockAlign;
    info.rate = rate * kBlockAlign;
    info.suggestedBufferSize = suggestedBufferSize;
    info.quality = 0xFFFFFFFF;
    info.sampleSize = kBlockAlign;
    const int stream = m_avi.CreateStream(info);
    if (stream < 0 || !m_avi.SetFormat(stream, wave)) {
        return false;
    }
    m_audioStream = stream;
    m_audioRate = rate;
    return true;
}

bool AviRecordFile::WriteVideo(uint32_t index, std::span<const uint8_t> payload, bool key) {
    return m_avi.Write(m_videoStream, index, 1, payload, key ? platform::kAviKeyFrame : 0);
}

bool AviRecordFile::WriteAudio(std::span<const uint8_t> pcm, uint32_t flags) {
    const auto samples = static_cast<uint32_t>(pcm.size() / kBlockAlign);
    if (!m_avi.Write(m_audioStream, m_audioSamples, samples, pcm, flags)) {
        return false;
    }
    m_audioSamples += samples;
    return true;
}

uint64_t AviRecordFile::WriteSilence(uint64_t bytes) {
    return platform::WriteAviSilence(m_avi, m_audioStream, m_audioSamples, bytes, kBlockAlign);
}

void AviRecordFile::Close() {
    if (!m_avi.Close()) {
        platform::NotepadTrace("Record file close : %s\r\n", std::strerror(m_avi.LastError()));
    }
    m_videoStream = m_audioStream = -1;
    m_audioRate = m_audioSamples = 0;
}

void AviRecordFile::Discard() {
    ::unlink(m_tempPath.c_str());
}

int AviRecordFile::MoveToFinal(const std::string& stem, std::string& path) {
    int error = EEXIST;
    for (int n = 1; n <= kNameTries && error == EEXIST; ++n) {
        path = n == 1 ? stem + ".avi" : stem + " (" + std::to_string(n) + ").avi";
        error = platform::MoveNoReplace(m_tempPath, path);
    }
    return error;
}

}  // namespace media
