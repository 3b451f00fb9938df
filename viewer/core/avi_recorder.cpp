#include "viewer/core/avi_recorder.h"

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "media/codec_registry.h"
#include "platform/avi/avi_formats.h"
#include "platform/trace/notepad_trace.h"
#include "viewer/core/frame_record.h"

namespace viewer {

namespace {

using platform::MakeFourCC;

constexpr uint64_t kMaxStepMs = 1000;
// The open file is looked for in its folder (a stat) once per this much frame time.
constexpr uint64_t kFolderCheckMs = 1000;
constexpr uint64_t kVideoOverhead = 1536;
constexpr uint64_t kAudioOverhead = 1024;
constexpr uint32_t kBlockAlign = media::AviRecordFile::kBlockAlign;
constexpr uint32_t kLastIndex = 0xFFFFFFF0;
constexpr char kTempPrefix[] = "recording-";
constexpr char kTempSuffix[] = ".avi.part";

bool ProcessLocalTime(uint64_t ms, std::tm& local) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    return ::localtime_r(&seconds, &local) != nullptr;
}

}  // namespace

CAviRecorder::CAviRecorder(RecorderOptions options) : m_options(std::move(options)) {}

CAviRecorder::~CAviRecorder() {
    Stop();
}

std::vector<std::string> CAviRecorder::RecoverUnfinished(const std::string& folder) {
    if (folder.empty()) {
        return {};
    }
    const std::string slashed = folder.back() == '/' ? folder : folder + "/";
    return media::AviRecordFile::RecoverUnfinished(slashed + kTempPrefix, kTempSuffix);
}

bool CAviRecorder::Start(media::CPacketQueue& queue) {
    std::lock_guard lock(m_startMutex);
    if (m_running.load() || m_thread.joinable()) {
        return false;
    }
    m_queue = &queue;
    m_running = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CAviRecorder::Stop() {
    std::lock_guard lock(m_startMutex);
    m_running = false;
    if (m_queue != nullptr) {
        m_queue->Abort();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_queue = nullptr;
    // Every file the thread started is finished and named before Stop returns, unless the disk
    // holds its flushes longer than a program's end may wait: those are whole on disk and
    // finished at the next start.
    m_closer.WaitIdleAtEnd();
}

void CAviRecorder::WaitFilesFinished() {
    m_closer.WaitIdle();
}

void CAviRecorder::SetFolder(const std::string& folder) {
    std::lock_guard lock(m_stateMutex);
    m_folder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    m_writeFailed = false;
}

int CAviRecorder::SwitchSource(int source, bool on) {
    if (source < 0 || source >= kSources) {
        return -1;
    }
    std::lock_guard lock(m_stateMutex);
    if (on) {
        m_postRecord[source] = 0;
        // After a full disk only the user's next record command tries again: an event that
        // keeps coming must not open file after empty file.
        if (m_sourceOn[source] || m_writeFailed) {
            return -1;
        }
        m_sourceOn[source] = true;
    } else {
        m_postRecord[source] = std::min(m_postRecord[source] + 1, m_options.postRecordLimit);
        if (!m_sourceOn[source] || m_postRecord[source] < m_options.postRecordLimit) {
            return -1;
        }
        m_sourceOn[source] = false;
        if (!m_sourceOn[0] && !m_sourceOn[1] && !m_sourceOn[2]) {
            m_armed = false;
        }
    }
    int mask = 0;
    for (int i = 0; i < kSources; ++i) {
        mask |= m_sourceOn[i] ? 1 << i : 0;
    }
    return mask;
}

void CAviRecorder::Run() {
    for (;;) {
        uint8_t* data = nullptr;
        int length = 0;
        uint64_t ts = 0;
        const int got = m_queue->GetWithin(data, length, ts, m_options.writeOutAfter);
        if (got == media::CPacketQueue::kAborted) {
            break;
        }
        if (got != media::CPacketQueue::kRecord) {
            // A quiet channel: what the file still holds reaches the kernel, so a killed
            // program keeps it.
            if (m_file->IsOpen()) {
                m_file->WriteOut();
            }
            continue;
        }
        // Checked per record, so a stop never waits for a backlog and a push that comes after
        // it cannot keep the thread alive.
        const bool running = m_running.load();
        if (running) {
            HandleRecord(data, length);
        }
        m_queue->Release(true);
        if (!running) {
            break;
        }
    }
    CloseFile();
}

void CAviRecorder::HandleRecord(const uint8_t* record, int length) {
    const auto frame =
        ReadFrameRecord(record, static_cast<size_t>(std::max(length, 0)), ShortPayload::kKeep);
    if (!frame) {
        return;
    }
    if (frame->medium == FrameMedium::kNone || FolderCopy().empty()) {
        CloseFile();
        return;
    }
    // The full file takes every frame up to the key frame that opens the next one: nothing is
    // lost between the two, and the sources stay on.
    if (m_file->IsOpen() && m_bytesWritten > m_options.splitBytes &&
        frame->medium == FrameMedium::kVideo && frame->IsKey()) {
        FinishFile();
    }
    // A key frame of another picture size starts a file of its own: one video format per file.
    if (m_file->IsOpen() && m_file->HasVideo() && frame->medium == FrameMedium::kVideo &&
        frame->IsKey() &&
        (frame->video.width != m_videoWidth || frame->video.height != m_videoHeight)) {
        FinishFile();
    }
    if (frame->medium == FrameMedium::kAudio) {
        m_bytesWritten += WriteAudio(*frame);
    } else if (frame->medium == FrameMedium::kVideo) {
        m_bytesWritten += WriteVideo(*frame);
    }
    if (m_file->IsOpen() && m_file->Broken()) {
        // What reached the disk is kept and named as on a stop; recording stays off.
        const int error = m_file->LastError();
        platform::NotepadTrace("Record write failed : %s\r\n", std::strerror(error));
        CloseFile();
        Disarm();
        {
            std::lock_guard lock(m_stateMutex);
            m_writeFailed = true;
        }
        if (m_options.writeFailed) {
            // At once: only the file's finishing waits for the disk, not the user.
            m_options.writeFailed(error);
        }
        return;
    }
    if (m_file->IsOpen() && !FolderKept(frame->time)) {
        // Writing on would fill a file nobody can reach, with the mark on.
        const std::string folder = m_fileFolder;
        platform::NotepadTrace("Record folder lost : %s\r\n", folder.c_str());
        CloseFile();
        Disarm();
        if (m_options.folderLost) {
            m_options.folderLost(folder);
        }
    }
}

bool CAviRecorder::FolderKept(uint64_t frameTime) {
    if (frameTime < m_folderCheckedAt + kFolderCheckMs) {
        return true;
    }
    m_folderCheckedAt = frameTime;
    return m_file->IsInPlace();
}

std::string CAviRecorder::FolderCopy() {
    std::lock_guard lock(m_stateMutex);
    return m_folder;
}

bool CAviRecorder::AnySourceOn() {
    std::lock_guard lock(m_stateMutex);
    return m_sourceOn[0] || m_sourceOn[1] || m_sourceOn[2];
}

void CAviRecorder::Disarm() {
    std::lock_guard lock(m_stateMutex);
    m_armed = false;
    m_keyFound = false;
}

std::string CAviRecorder::FinalName(uint64_t frameTime) const {
    std::tm local{};
    const bool known = m_options.localTime ? m_options.localTime(frameTime, local)
                                           : ProcessLocalTime(frameTime, local);
    char name[64];
    if (known) {
        std::snprintf(name, sizeof name, "%04d-%02d-%02d-%02d%02d%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    } else {
        std::snprintf(name, sizeof name, "%llu", static_cast<unsigned long long>(frameTime));
    }
    return name;
}

bool CAviRecorder::OpenFile(uint64_t frameTime) {
    const std::string folder = FolderCopy();
    if (folder.empty()) {
        return false;
    }
    const std::string prefix = folder + kTempPrefix;
    int error = 0;
    if (m_options.createFile) {
        error = m_options.createFile(*m_file, prefix, kTempSuffix);
    } else if (!m_file->Create(prefix, kTempSuffix)) {
        error = m_file->LastError() != 0 ? m_file->LastError() : EIO;
    }
    if (error != 0) {
        platform::NotepadTrace("Record file %s : %s\r\n", m_file->TempPath().c_str(),
                               std::strerror(error));
        // A folder that takes no file (a read-only mount) would fail at every key frame while
        // the recording looks on: it ends here and its owner tells the user.
        {
            std::lock_guard lock(m_stateMutex);
            for (int i = 0; i < kSources; ++i) {
                m_sourceOn[i] = false;
            }
        }
        if (m_options.recordFailed) {
            m_options.recordFailed(folder, error);
        }
        return false;
    }
    m_fileFolder = folder;
    m_bytesWritten = 0;
    m_fileStartTime = frameTime;
    m_folderCheckedAt = frameTime;
    // So a run that ends without finishing the file still gives it its name at the next start.
    m_file->SetFinalStem(FinalName(frameTime));
    return true;
}

bool CAviRecorder::CreateVideoStream(const MediaFrame& frame) {
    const uint32_t tag = media::AviVideoTag(frame.fourcc);
    const uint32_t width = frame.video.width;
    const uint32_t height = frame.video.height;
    m_videoWidth = frame.video.width;
    m_videoHeight = frame.video.height;
    const std::vector<uint8_t> bitmap =
        platform::AviBitmapFormat(40, width, height, 24, tag, height * 3 * width);
    return m_file->CreateVideoStream(tag, static_cast<uint16_t>(width),
                                     static_cast<uint16_t>(height), bitmap);
}

uint64_t CAviRecorder::WriteVideo(const MediaFrame& frame) {
    const bool key = frame.IsKey();
    {
        std::lock_guard lock(m_stateMutex);
        if (!m_sourceOn[0] && !m_sourceOn[1] && !m_sourceOn[2]) {
            return 0;
        }
        if (!m_armed) {
            if (!key) {
                return 0;
            }
            m_armed = true;
        }
        if (!m_keyFound) {
            if (!key) {
                return 0;
            }
            m_keyFound = true;
        }
    }
    const uint64_t time = frame.time;
    if (!m_file->IsOpen() && !OpenFile(time)) {
        Disarm();
        return 0;
    }
    const bool first = !m_file->HasVideo();
    if (first && !CreateVideoStream(frame)) {
        // Our own file with no frame in it: nothing of value goes with it.
        CloseFile();
        Disarm();
        return 0;
    }
    uint64_t step = 0;
    bool reference = false;
    if (!m_hasLastVideoTime) {
        reference = true;
    } else if (time == m_lastVideoTime) {
        reference = true;
        // Every sample index holds one frame: a repeated time takes the next one.
        step = 1;
    } else if (time < m_lastVideoTime) {
        step = 1;
    } else if (time - m_lastVideoTime > kMaxStepMs) {
        // Sound that kept coming through the gap keeps its place: the picture goes on where the
        // sound has reached, never later than its own time. A gap in both shrinks to a second.
        const uint64_t reached = SoundEndIndex();
        const uint64_t soundStep = reached > m_nextVideoIndex ? reached - m_nextVideoIndex : 0;
        step = std::min(time - m_lastVideoTime, std::max(kMaxStepMs, soundStep));
        reference = true;
    } else {
        step = time - m_lastVideoTime;
    }
    const uint64_t index = uint64_t{m_nextVideoIndex} + step;
    if (index > kLastIndex) {
        CloseFile();
        return 0;
    }
    if (!m_file->WriteVideo(static_cast<uint32_t>(index), frame.payload, key)) {
        if (first) {
            CloseFile();
            Disarm();
        }
        return 0;
    }
    if (reference) {
        // The sound after this picture goes where its time lies, counted from this picture's.
        m_hasAudioReference = true;
        m_audioReference = time;
        m_audioReferenceMs = index;
    }
    m_nextVideoIndex = static_cast<uint32_t>(index);
    m_hasLastVideoTime = true;
    m_lastVideoTime = time;
    m_videoWritten = true;
    return frame.payload.size() + kVideoOverhead;
}

bool CAviRecorder::Decode(const MediaFrame& frame, const uint8_t*& pcm, uint32_t& pcmBytes) {
    const DecoderFormat format{frame.fourcc, frame.audio.format, frame.audio.rate};
    if (!m_decoder || !(format == m_decoderFormat)) {
        m_decoder.reset();
        const bool g726 = frame.fourcc == MakeFourCC("g726");
        auto decoder = std::make_unique<media::codec_audio_dec>(MakeFourCC(g726 ? "g726" : "g711"));
        // Every other tag is mu-law; the format word is the G.726 bit rate in kbit/s.
        const int param = g726 ? format.format : frame.fourcc == MakeFourCC("PCMA") ? 0 : 1;
        if (!decoder->Init(param, format.rate)) {
            return false;
        }
        m_decoder = std::move(decoder);
        m_decoderFormat = format;
    }
    media::PcmBlock block;
    const size_t length = frame.payload.size();
    if (length == 0 || length > static_cast<size_t>(INT32_MAX) ||
        !m_decoder->Decode(frame.payload.data(), static_cast<int>(length), block) ||
        block.samples == nullptr) {
        return false;
    }
    pcm = block.samples;
    pcmBytes = block.byteCount - block.byteCount % kBlockAlign;
    return pcmBytes > 0;
}

uint64_t CAviRecorder::SoundEndIndex() const {
    if (!m_file->HasAudio() || m_file->AudioRate() == 0) {
        return 0;
    }
    // The first picture's time is at sample 0 of the video, at the sound's start.
    return m_file->AudioMs();
}

uint64_t CAviRecorder::WriteAudio(const MediaFrame& frame) {
    if (!AnySourceOn() || !m_file->IsOpen() || !m_file->HasVideo() || !m_videoWritten) {
        return 0;
    }
    // Audio without a rate, a format or channels cannot be decoded into a sound format; the
    // stream is mono.
    const AudioFormat& audio = frame.audio;
    if (audio.rate == 0 || audio.format == 0 || audio.channels != 1) {
        return 0;
    }
    const uint8_t* pcm = nullptr;
    uint32_t pcmBytes = 0;
    if (!Decode(frame, pcm, pcmBytes)) {
        return 0;
    }
    if (!m_file->HasAudio() && !m_file->CreateAudioStream(audio.rate, 0x100000)) {
        Disarm();
        return 0;
    }
    if (audio.rate != m_file->AudioRate()) {
        // One PCM format per file: audio at another rate would play at the wrong speed.
        return 0;
    }
    const uint64_t time = frame.time;
    uint64_t silence = 0;
    if (m_hasAudioReference) {
        m_hasAudioReference = false;
        // Sound that has already reached the block's place (it kept coming) goes on as it is,
        // and so does a block older than the reference picture; a gap before it is silence.
        const int64_t atMs = static_cast<int64_t>(m_audioReferenceMs) +
                             (static_cast<int64_t>(time) - static_cast<int64_t>(m_audioReference));
        const uint64_t written = m_file->AudioSamples();
        if (atMs > 0) {
            const uint64_t at = static_cast<uint64_t>(atMs) * m_file->AudioRate() / 1000;
            if (at > written) {
                silence = m_file->WriteSilence((at - written) * kBlockAlign);
            }
        }
    }
    if (!m_file->WriteAudio({pcm, pcmBytes}, 0)) {
        return silence;
    }
    return silence + pcmBytes + kAudioOverhead;
}

void CAviRecorder::CloseFile() {
    if (!m_file->IsOpen()) {
        return;
    }
    {
        std::lock_guard lock(m_stateMutex);
        for (int i = 0; i < kSources; ++i) {
            m_sourceOn[i] = false;
        }
        m_armed = false;
        m_keyFound = false;
    }
    FinishFile();
}

void CAviRecorder::FinishFile() {
    if (!m_file->IsOpen()) {
        return;
    }
    // A frame that never reached the disk does not count.
    const bool hasFrames = m_videoWritten && m_file->VideoSamples() > 0;
    // The disk may take seconds to flush the file: the next one starts meanwhile.
    m_closer.Close(
        std::exchange(m_file, std::make_unique<media::AviRecordFile>()),
        [hasFrames, stem = m_fileFolder + FinalName(m_fileStartTime),
         &done = m_options.fileDone](media::AviRecordFile& file) {
            if (!hasFrames) {
                file.Discard();
                return;
            }
            std::string path;
            const int error = file.MoveToFinal(stem, path);
            if (error != 0) {
                platform::NotepadTrace("Record file kept as %s : %s\r\n", file.TempPath().c_str(),
                                       std::strerror(error));
            } else if (done) {
                done(path);
            }
        },
        &m_closeOrder);
    m_nextVideoIndex = 0;
    m_hasLastVideoTime = false;
    m_lastVideoTime = 0;
    m_hasAudioReference = false;
    m_audioReference = 0;
    m_audioReferenceMs = 0;
    m_videoWritten = false;
    m_bytesWritten = 0;
}

}  // namespace viewer
