#include "control/core/avi_recorder.h"

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "control/core/codec_header.h"
#include "control/core/disk_object.h"
#include "control/core/drive_table.h"
#include "media/codec_registry.h"
#include "platform/avi/avi_formats.h"
#include "platform/storage/file_system.h"
#include "platform/trace/notepad_trace.h"

namespace control {

namespace {

using platform::MakeFourCC;

constexpr uint32_t kFourCcData = MakeFourCC("DATA");
constexpr int64_t kRepeatStepMs = 33;
constexpr int64_t kResyncGapMs = 1000;
constexpr uint32_t kResyncIndexStep = 1000;
constexpr uint64_t kVideoOverhead = 2048;
constexpr uint64_t kAudioOverhead = 1024;
constexpr uint32_t kBlockAlign = media::AviRecordFile::kBlockAlign;
constexpr char kTempPrefix[] = "/QofTemp-";
constexpr char kTempSuffix[] = ".avi";

std::string LocalStamp(uint64_t utc, const media::TIME_ZONE_INFORMATION& zone) {
    media::SYSTEMTIME t{};
    uint32_t daylight = 0;
    char text[32];
    if (media::CTimeZoneClock::UtcToLocal(utc, zone, t, daylight) == 0) {
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(utc));
    } else {
        std::snprintf(text, sizeof text, "%04d%02d%02d %02d%02d%02d", t.wYear, t.wMonth, t.wDay,
                      t.wHour, t.wMinute, t.wSecond);
    }
    return text;
}

// The codec configuration in front of a key frame, as the codec's recorded form keeps it.
size_t ConfigurationLength(uint32_t fourcc, const uint8_t* payload, size_t length) {
    const media::CodecEntry* codec = media::FindCodecEntry(fourcc);
    if (payload == nullptr || codec == nullptr || codec->recordedConfigLength == nullptr) {
        return 0;
    }
    return std::min(codec->recordedConfigLength(payload, length), length);
}

}  // namespace

AviRecorder::AviRecorder(RecorderLimits limits, std::shared_ptr<media::RecordFileCloser> closer)
    : m_limits(std::move(limits)),
      m_ownCloser(closer == nullptr),
      m_closer(closer ? std::move(closer) : std::make_shared<media::RecordFileCloser>()) {}

std::shared_ptr<media::RecordFileCloser> AviRecorder::ProcessCloser() {
    // The trace sink first, so it is still there when the closer's last file is finished at
    // exit (statics go in the reverse order of their making).
    static const std::shared_ptr<media::RecordFileCloser> closer = [] {
        platform::NotepadTraceText({});
        return std::make_shared<media::RecordFileCloser>();
    }();
    return closer;
}

std::vector<std::string> AviRecorder::RecoverUnfinished(const std::string& folder) {
    return media::AviRecordFile::RecoverUnfinished(folder + kTempPrefix, kTempSuffix);
}

AviRecorder::~AviRecorder() {
    Stop();
}

std::optional<uint64_t> AviRecorder::FreeBytes() const {
    if (m_limits.freeBytes) {
        return m_limits.freeBytes(m_record.folder);
    }
    const auto drive = GetDriveInfo(m_record.folder);
    if (!drive) {
        return std::nullopt;
    }
    return drive->available;
}

int AviRecorder::Start(const CAMERA_SETTINGS& settings, RecorderOwner* owner,
                       const RecordSettings& record) {
    std::lock_guard lock(m_frameMutex);
    if (m_running.load() || m_thread.joinable()) {
        return 0;
    }
    m_settings = settings;
    m_owner = owner;
    m_ownerLink = std::make_shared<OwnerLink>();
    m_ownerLink->owner = owner;
    m_record = record;
    if (m_record.progressBase == 0 || m_record.folder.empty() || m_owner == nullptr) {
        return 0;
    }
    const auto free = FreeBytes();
    if (!free || *free < m_limits.minFreeBytes) {
        return 0;
    }
    if (!platform::IsFolder(m_record.folder)) {
        CDiskObject maker;
        // MakePath reads ".." in the text, the file system after a link: look again once made.
        if (maker.MakePath(m_record.folder) == 0 || !platform::IsFolder(m_record.folder)) {
            platform::NotepadTrace("Record folder : %s\r\n", maker.GetErrorText().c_str());
            return 0;
        }
    }
    // A folder that takes no file (a read-only mount) is refused as one that cannot be made,
    // rather than showing a recording that writes nothing.
    media::AviRecordFile probe;
    if (const int error = CreateFile(probe); error != 0) {
        platform::NotepadTrace("Record file : %s\r\n", std::strerror(error));
        return 0;
    }
    // Gone unflushed: the page's thread waits for no disk.
    probe.Discard();
    if (!m_stream) {
        m_stream = std::make_unique<media::BufStream>(m_limits.bufferBytes);
    }
    m_running = true;
    m_thread = std::thread([this] { WriterLoop(); });
    return 1;
}

void AviRecorder::RecordFrame(const uint8_t* frame, size_t bytes) {
    if (!m_running.load() || frame == nullptr || bytes < kMediaHeaderBytes) {
        return;
    }
    const std::optional<MediaFrame> parsed = ReadFrame({frame, bytes});
    if (!parsed) {
        platform::NotepadTrace("Record frame dropped : payload %u bytes, frame holds %zu\r\n",
                               ClaimedPayloadBytes(std::span<const uint8_t, kMediaHeaderBytes>(
                                   frame, kMediaHeaderBytes)),
                               bytes - kMediaHeaderBytes);
        return;
    }
    RecordFrame(*parsed);
}

void AviRecorder::RecordFrame(const MediaFrame& frame) {
    std::lock_guard lock(m_frameMutex);
    if (!m_running.load() || frame.fourcc == kFourCcData) {
        return;
    }
    const uint64_t total = frame.RecordBytes();
    uint8_t* record = total <= static_cast<uint64_t>(m_limits.bufferBytes)
                          ? m_stream->BeginWrite(static_cast<int>(total), true, false)
                          : nullptr;
    if (record == nullptr) {
        platform::NotepadTrace(
            "Record frame dropped : %llu bytes do not fit the %d-byte buffer\r\n",
            static_cast<unsigned long long>(total), m_limits.bufferBytes);
        return;
    }
    WriteFrameHeader(frame, std::span<uint8_t, kMediaHeaderBytes>(record, kMediaHeaderBytes));
    if (!frame.payload.empty()) {
        std::memcpy(record + kMediaHeaderBytes, frame.payload.data(), frame.payload.size());
    }
    m_stream->EndWrite(static_cast<int>(total));
}

void AviRecorder::Stop() {
    {
        std::lock_guard lock(m_frameMutex);
        if (m_running.exchange(false) && m_stream) {
            // The writer reads what is queued, then sees the end.
            m_stream->Abort();
        }
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_ownCloser) {
        // The closer goes with the recorder: every file is finished and named first.
        m_closer->WaitIdle();
    }
    if (m_ownerLink) {
        std::lock_guard lock(m_ownerLink->mutex);
        m_ownerLink->owner = nullptr;
    }
    m_stream.reset();
}

void AviRecorder::WriterLoop() {
    if (m_recoveredFolder != m_record.folder) {
        // What a run that ended without finishing its files left in this folder; beside the
        // recording, which must not wait while a large file is read through.
        m_closer->Then([folder = m_record.folder] { RecoverUnfinished(folder); });
        m_recoveredFolder = m_record.folder;
    }
    m_owner->OnRecordStarted(m_settings.reserved3);
    m_bytesProcessed = 0;
    m_percentage = 0;
    m_keepGoing = true;
    m_fileOpened = false;
    for (;;) {
        uint8_t* data = nullptr;
        int len = 0;
        const int got = m_stream->ReadWithin(data, len, m_limits.writeOutAfter);
        if (got == media::CPacketQueue::kAborted) {
            break;
        }
        if (got != media::CPacketQueue::kRecord) {
            // A quiet stream: what the file still holds reaches the kernel, so a killed program
            // keeps it.
            if (m_file->IsOpen()) {
                m_file->WriteOut();
            }
            continue;
        }
        HandleRecord(data, static_cast<size_t>(len));
        m_stream->ReleaseRead();
    }
    m_videoLost.End();
    m_soundLost.End();
    FinishFile();
}

void AviRecorder::HandleRecord(const uint8_t* record, size_t length) {
    const std::optional<MediaFrame> frame = ReadFrame({record, length});
    if (!m_keepGoing || !frame) {
        return;
    }
    const uint8_t* payload = frame->payload.data();
    const size_t payloadLength = frame->payload.size();
    // The full file takes every frame up to the key frame that opens the next one: nothing is
    // lost between the two.
    if (m_file->IsOpen() && m_fileBytes > m_limits.splitBytes && frame->medium == Medium::kVideo &&
        frame->IsKey()) {
        FinishFile();
    }
    uint64_t written = 0;
    if (frame->medium == Medium::kAudio) {
        written = WriteAudio(*frame, record, length);
    } else if (frame->medium == Medium::kVideo) {
        if (m_file->IsOpen()) {
            // Only a key frame that carries a configuration of its own can change it: one
            // without (encoders that send it once) belongs to the open file.
            const auto& stored = m_format.codecHeader;
            const size_t carried =
                frame->IsKey() ? ConfigurationLength(frame->fourcc, payload, payloadLength) : 0;
            if (frame->fourcc != m_format.fourcc || frame->video.width != m_format.width ||
                frame->video.height != m_format.height ||
                (carried > 0 && (carried != stored.size() ||
                                 !std::equal(stored.begin(), stored.end(), payload)))) {
                FinishFile();
            }
        }
        written = WriteVideo(*frame);
    } else {
        return;
    }
    m_bytesProcessed += frame->RecordBytes();
    if (m_file->IsOpen() && m_file->Broken()) {
        platform::NotepadTrace("Record write failed : %s\r\n", std::strerror(m_file->LastError()));
        EndRecording("write failed");
        return;
    }
    if (written == 0) {
        return;
    }
    m_percentage = static_cast<uint32_t>(m_bytesProcessed * 100 / m_record.progressBase);
    m_fileBytes += written;
    if (m_freeAtOpen < m_fileBytes + m_limits.minFreeBytes) {
        EndRecording("disk low");
        return;
    }
    if (m_timeBaseSet && frame->time >= m_timeBase) {
        const auto offset = static_cast<int64_t>(frame->time - m_timeBase);
        if (offset / 1000 != m_lastProgress / 1000) {
            // Once a second is often enough to notice a folder that was removed or moved away.
            if (!m_file->IsInPlace()) {
                platform::NotepadTrace("Record folder lost : %s\r\n", m_record.folder.c_str());
                EndRecording("folder lost");
                return;
            }
            m_file->SetFinalStem(FinalStem());
            m_owner->OnRecordProgress(m_settings.reserved3, m_bytesProcessed, m_percentage);
        }
        m_lastProgress = offset;
    }
}

void AviRecorder::EndRecording(const char* why) {
    m_videoLost.End();
    m_soundLost.End();
    platform::NotepadTrace("Recording ended : %s\r\n", why);
    m_keepGoing = false;
    FinishFile();
    // At once: only the file's finishing waits for the disk, not the user.
    m_owner->OnRecordEnded(m_settings.reserved3, m_bytesProcessed, m_percentage, m_record.folder);
}

bool AviRecorder::OpenFile(const MediaFrame& frame) {
    const uint8_t* payload = frame.payload.data();
    const size_t length = frame.payload.size();
    // A file that cannot be made ends the recording as a full disk does: it would write nothing
    // at every key frame while looking on.
    const auto free = FreeBytes();
    if (!free || *free < m_limits.minFreeBytes) {
        EndRecording("disk low");
        return false;
    }
    if (const int error = CreateFile(*m_file); error != 0) {
        platform::NotepadTrace("Record file : %s\r\n", std::strerror(error));
        EndRecording("file not made");
        return false;
    }

    m_format.fourcc = frame.fourcc;
    m_format.width = frame.video.width;
    m_format.height = frame.video.height;
    m_format.codecHeader.assign(payload,
                                payload + ConfigurationLength(frame.fourcc, payload, length));

    const uint32_t tag = media::AviVideoTag(frame.fourcc);
    const int bits = CodecBitCount(frame.fourcc);
    const std::vector<uint8_t> bitmap = platform::AviBitmapFormat(
        static_cast<uint32_t>(40 + m_format.codecHeader.size()), m_format.width, m_format.height,
        static_cast<uint16_t>(bits), tag,
        static_cast<uint32_t>(bits / 8 * m_format.width * m_format.height), m_format.codecHeader);

    if (!m_file->CreateVideoStream(tag, m_format.width, m_format.height, bitmap)) {
        // Our own empty temporary file: nothing of value is lost.
        m_closer->Close(
            std::exchange(m_file, std::make_unique<media::AviRecordFile>()),
            [](media::AviRecordFile& file) { file.Discard(); }, &m_closeOrder);
        return false;
    }
    m_fileOpened = true;
    // Each file's timing starts over.
    m_fileStart = m_fileEnd = frame.time;
    m_timeBaseSet = false;
    m_timeBase = 0;
    m_videoBaseIndex = 0;
    m_lastOffset = 0;
    m_lastVideoIndex = 0;
    m_audioStarted = false;
    m_lastProgress = 0;
    m_fileBytes = 0;
    m_freeAtOpen = *free;
    // The name a recovery gives the file if this run never finishes it.
    m_file->SetFinalStem(FinalStem());
    return true;
}

int AviRecorder::CreateFile(media::AviRecordFile& file) const {
    const std::string prefix = m_record.folder + kTempPrefix;
    if (m_limits.createFile) {
        return m_limits.createFile(file, prefix, kTempSuffix);
    }
    if (file.Create(prefix, kTempSuffix)) {
        return 0;
    }
    return file.LastError() != 0 ? file.LastError() : EIO;
}

uint64_t AviRecorder::WriteVideo(const MediaFrame& frame) {
    const bool key = frame.IsKey();
    if (!m_file->IsOpen() && !key) {
        // Before the first file nothing is lost; once a file has ended on a frame that is no
        // key frame, the frames up to the next one are.
        if (m_fileOpened) {
            m_videoLost.Drop(frame.time, "waiting for a key frame");
        }
        return 0;
    }
    if (!m_file->IsOpen() && !OpenFile(frame)) {
        return 0;
    }
    m_videoLost.End();
    const uint8_t* payload = frame.payload.data();
    const size_t length = frame.payload.size();
    const uint64_t pts = frame.time;
    uint64_t silence = 0;
    int64_t offset = 0;
    if (!m_timeBaseSet) {
        m_timeBase = pts;
        m_timeBaseSet = true;
    } else {
        offset = static_cast<int64_t>(pts - m_timeBase);
        if (offset <= m_lastOffset) {
            offset = m_lastOffset + kRepeatStepMs;
        } else if (offset - m_lastOffset > kResyncGapMs) {
            const uint64_t audioMs = m_file->AudioMs();
            // Sound that kept coming through the gap keeps its place: the segment starts where
            // the sound has reached, never later than the picture's own time. A gap in both
            // shrinks to a second, the sound padded to it.
            const uint64_t gap = static_cast<uint64_t>(offset - m_lastOffset);
            const uint64_t base =
                m_lastVideoIndex +
                std::min(gap, std::max<uint64_t>(kResyncIndexStep, audioMs > m_lastVideoIndex
                                                                       ? audioMs - m_lastVideoIndex
                                                                       : 0));
            if (base >= 0xFFFFFFFFull) {
                return 0;
            }
            m_timeBase = pts;
            m_videoBaseIndex = static_cast<uint32_t>(base);
            offset = 0;
            m_audioStarted = false;
            if (audioMs > 0 && m_videoBaseIndex > audioMs) {
                silence = WriteSilence(m_videoBaseIndex - audioMs);
            }
        }
    }
    const uint64_t index = m_videoBaseIndex + static_cast<uint64_t>(offset);
    if (index >= 0xFFFFFFFFull ||
        !m_file->WriteVideo(static_cast<uint32_t>(index), {payload, length}, key)) {
        return 0;
    }
    m_lastOffset = offset;
    m_lastVideoIndex = static_cast<uint32_t>(index);
    m_fileEnd = std::max(m_fileEnd, pts);
    return length + silence + kVideoOverhead;
}

uint64_t AviRecorder::WriteSilence(uint64_t ms) {
    return m_file->WriteSilence(uint64_t{m_file->AudioRate()} * ms * kBlockAlign / 1000);
}

uint64_t AviRecorder::WriteAudio(const MediaFrame& frame, const uint8_t* record, size_t length) {
    if (!m_file->IsOpen() && m_videoLost.Open()) {
        m_soundLost.Drop(frame.time, "waiting for a key frame");
    }
    if (!m_file->IsOpen() || !m_timeBaseSet || frame.time < m_timeBase) {
        return 0;
    }
    m_soundLost.End();
    media::PcmBlock block;
    block.sourceFrame = record;
    if (m_codecs.Decode(&block, length) == 0 || block.sampleRate == 0 ||
        block.byteCount < kBlockAlign) {
        return 0;
    }
    if (!m_file->HasAudio() && !m_file->CreateAudioStream(block.sampleRate, 32000)) {
        return 0;
    }
    if (block.sampleRate != m_file->AudioRate()) {
        // One PCM format per file: audio at another rate would play at the wrong speed.
        return 0;
    }
    uint64_t silence = 0;
    if (!m_audioStarted) {
        silence = WriteSilence(frame.time - m_timeBase);
        m_audioStarted = true;
    }
    const uint32_t bytes = block.byteCount - block.byteCount % kBlockAlign;
    if (!m_file->WriteAudio({block.samples, bytes}, platform::kAviKeyFrame)) {
        return 0;
    }
    return bytes + silence + kAudioOverhead;
}

std::string AviRecorder::FinalStem() const {
    return LocalStamp(m_fileStart, m_record.zone) + " - " + LocalStamp(m_fileEnd, m_record.zone);
}

std::string AviRecorder::FinalPath() const {
    return m_record.folder + "/" + FinalStem();
}

void AviRecorder::FinishFile() {
    if (!m_file->IsOpen()) {
        return;
    }
    m_format = VideoFormat{};
    const bool named = m_fileStart != 0 && m_fileEnd != 0;
    // The disk may take seconds to flush the file: the next one starts meanwhile.
    m_closer->Close(
        std::exchange(m_file, std::make_unique<media::AviRecordFile>()),
        [named, stem = FinalPath(), link = m_ownerLink,
         id = m_settings.reserved3](media::AviRecordFile& file) {
            if (!named) {
                return;
            }
            std::string path;
            const int error = file.MoveToFinal(stem, path);
            if (error == 0) {
                std::lock_guard lock(link->mutex);
                if (link->owner != nullptr) {
                    link->owner->OnRecordFileDone(id, path);
                }
            } else {
                platform::NotepadTrace("Rename Exception : Cause = %d\r\n", error);
                platform::NotepadTrace("Old Path : %s\r\n", file.TempPath().c_str());
                platform::NotepadTrace("New Path : %s\r\n", path.c_str());
            }
        },
        &m_closeOrder);
    m_fileStart = m_fileEnd = 0;
    m_fileBytes = 0;
    m_freeAtOpen = 0;
    m_timeBaseSet = false;
}

}  // namespace control
