#pragma once
// `AviRecorder`: writes the live channel's frames into AVI files, one compressed video stream as
// received (H.264, MPEG-4 tagged "M4S2", Motion-JPEG) and one 16-bit PCM stream decoded from the
// camera's audio. Streaming threads hand frames to RecordFrame, which copies them into a 2-MiB
// BufStream; a writer thread of the recorder's own does all file work. Each file is written
// under a unique temporary name in the record folder and, once finished, moved to a name made of
// the local times of its first and last frame, never over an existing file.
// Its own class beside Halvorin's: it takes frames from the channel's buffer, splits files at
// a format change and reports progress and a low disk, where Halvorin's follows record sources.
//
// Its owner hears of it through RecorderOwner, on the writer thread, and of each finished file on
// the thread that finishes files beside it, until Stop returns.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/core/audio_codec_slot.h"
#include "control/core/camera_settings.h"
#include "control/core/media_frame.h"
#include "control/core/recorder_owner.h"
#include "media/avi_record_file.h"
#include "media/buf_stream.h"
#include "media/drop_stretch.h"
#include "media/record_file_closer.h"
#include "media/time_zone_clock.h"

namespace control {

struct RecordSettings {
    media::TIME_ZONE_INFORMATION zone{};  // local time of the file names
    std::string folder;
    uint64_t progressBase = 0;  // bytes that make 100 %; the window gives 0x6400000
};

// The thresholds of a recording; tests give small ones.
struct RecorderLimits {
    uint64_t splitBytes = 0x25800000;  // 600 MiB: a file past it ends at the next key frame
    uint64_t minFreeBytes = 0x100000;  // 1 MiB
    int bufferBytes = 0x200000;
    // A file's frames are written out when no frame came for this long (as they come, they are
    // written at least once a second).
    std::chrono::milliseconds writeOutAfter{500};
    // Free bytes of the drive holding a folder; nothing when the drive table has no entry.
    // Empty: the global drive table.
    std::function<std::optional<uint64_t>(const std::string& folder)> freeBytes;
    // Makes a recording's temporary file: 0 or the errno. Empty: AviRecordFile::Create.
    std::function<int(media::AviRecordFile& file, const std::string& prefix, const char* suffix)>
        createFile;
};

class AviRecorder {
public:
    // The notices' numbers, for logs that keep them in one list.
    static constexpr uint32_t kNoticeStarted = 0;
    static constexpr uint32_t kNoticeFileDone = 2;
    static constexpr uint32_t kNoticeProgress = 3;
    static constexpr uint32_t kNoticeEnded = 4;

    // closer: finishes the recording's files; one that outlives the recorder lets Stop return
    // before they are on the disk. None: the recorder's own, and Stop waits for them.
    explicit AviRecorder(RecorderLimits limits = {},
                         std::shared_ptr<media::RecordFileCloser> closer = nullptr);
    // Stops first.
    ~AviRecorder();
    AviRecorder(const AviRecorder&) = delete;
    AviRecorder& operator=(const AviRecorder&) = delete;

    // 1 started; 0 refused: already running, no progress base, no owner, no drive or less than
    // the minimum free for the folder, a folder that cannot be made or one that takes no file
    // (a read-only mount). The notice id is the settings' reserved3 word; owner outlives the
    // recording.
    int Start(const CAMERA_SETTINGS& settings, RecorderOwner* owner, const RecordSettings& record);
    // Copies the frame into the buffer; waits while it is full. "DATA" frames and frames larger
    // than the buffer are dropped (the latter traced).
    void RecordFrame(const MediaFrame& frame);
    // frame: the 48-byte header and its payload, bytes long in all. Frames claiming more payload
    // than they hold are dropped and traced.
    void RecordFrame(const uint8_t* frame, size_t bytes);
    // Takes no more frames, lets the writer write what is queued and hand its file to the closer,
    // and joins it. With the recorder's own closer it returns once every file is finished;
    // with a shared one at once, the files finished behind it. No notice follows its return.
    void Stop();

    // The closer of the recordings a page ends: it outlives every window that hands it files,
    // and the process's exit (or the library's unloading) waits for them a few seconds at most;
    // what a held flush leaves is whole on disk and finished at the next start.
    static std::shared_ptr<media::RecordFileCloser> ProcessCloser();
    bool Running() const { return m_running.load(); }
    // Finishes what a run that ended without finishing its files (killed, crashed) left in
    // folder, as AviRecordFile::RecoverUnfinished; the paths taken.
    static std::vector<std::string> RecoverUnfinished(const std::string& folder);

private:
    struct VideoFormat {
        uint32_t fourcc = 0;  // as the frames name it
        uint16_t width = 0;
        uint16_t height = 0;
        std::vector<uint8_t> codecHeader;
    };

    void WriterLoop();
    void HandleRecord(const uint8_t* record, size_t length);
    uint64_t WriteVideo(const MediaFrame& frame);
    // record, length: the frame as the buffer holds it, which the audio decoder reads.
    uint64_t WriteAudio(const MediaFrame& frame, const uint8_t* record, size_t length);
    bool OpenFile(const MediaFrame& frame);
    int CreateFile(media::AviRecordFile& file) const;
    uint64_t WriteSilence(uint64_t ms);
    void FinishFile();
    void EndRecording(const char* why);
    std::string FinalStem() const;
    std::string FinalPath() const;
    std::optional<uint64_t> FreeBytes() const;

    const RecorderLimits m_limits;

    // Set by Start on the window's thread before the writer starts.
    CAMERA_SETTINGS m_settings;
    RecorderOwner* m_owner = nullptr;
    RecordSettings m_record;

    std::mutex m_frameMutex;  // RecordFrame against Start and Stop
    std::atomic<bool> m_running{false};
    std::unique_ptr<media::BufStream> m_stream;
    std::thread m_thread;

    // The owner as the closer's notices reach it: Stop takes it away.
    struct OwnerLink {
        std::mutex mutex;
        RecorderOwner* owner = nullptr;
    };

    // Finishes the files the writer moves on from, and the notices that follow them.
    const bool m_ownCloser;
    const std::shared_ptr<media::RecordFileCloser> m_closer;
    std::shared_ptr<OwnerLink> m_ownerLink;
    // This recorder's files are named in the order it hands them over.
    media::RecordFileCloser::Order m_closeOrder;

    // Writer thread only from here on.
    std::unique_ptr<media::AviRecordFile> m_file = std::make_unique<media::AviRecordFile>();
    std::string m_recoveredFolder;
    VideoFormat m_format;
    uint64_t m_fileStart = 0;
    uint64_t m_fileEnd = 0;
    bool m_timeBaseSet = false;
    uint64_t m_timeBase = 0;
    uint32_t m_videoBaseIndex = 0;
    int64_t m_lastOffset = 0;
    uint32_t m_lastVideoIndex = 0;
    bool m_audioStarted = false;
    int64_t m_lastProgress = 0;
    uint64_t m_fileBytes = 0;
    uint64_t m_freeAtOpen = 0;
    uint64_t m_bytesProcessed = 0;
    uint32_t m_percentage = 0;
    bool m_keepGoing = true;
    bool m_fileOpened = false;  // by this recording
    media::DropStretch m_videoLost{"video"};
    media::DropStretch m_soundLost{"sound"};
    AudioCodecPair m_codecs{true};
};

}  // namespace control
