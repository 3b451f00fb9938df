#pragma once
// `CAviRecorder`: the viewer's recording thread. It reads frames (audio, video, or one with
// no medium that ends a recording) from the record feeder's queue and writes them into AVI
// files: the camera's compressed video as received (H.264, MPEG-4 tagged "M4S2", Motion-JPEG)
// with the sample index in ms, and its G.711 or G.726 audio decoded to 16-bit mono PCM. A file
// is written under a unique temporary name and, once finished, takes the local time of its
// first frame as its name, never over an existing file. Each file's timing starts at its own
// first key frame.
// Its own class beside the control's: it follows record sources from its feeder's queue, where
// the control's splits files at a format change and reports progress and a low disk.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/avi_record_file.h"
#include "media/codec_audio.h"
#include "media/packet_queue.h"
#include "media/record_file_closer.h"
#include "viewer/core/media_frame.h"

namespace viewer {

struct RecorderOptions {
    uint64_t splitBytes = 0x25800000;  // 600 MiB: a file past it ends at the next key frame
    int postRecordLimit = 30;          // switch-offs a source takes to go off
    // The local calendar time of a frame time (ms since the Unix epoch); false when there is
    // none. Empty: the process's zone through localtime_r.
    std::function<bool(uint64_t ms, std::tm& local)> localTime;
    // Each finished file's final path, on the thread that finishes files beside the recorder's.
    std::function<void(const std::string& path)> fileDone;
    // A write the disk refused (a full disk), with its errno, on the recorder thread as soon as
    // the file is handed over to be finished as on a stop (its finishing goes on beside);
    // sources stay off until the folder is set again.
    std::function<void(int error)> writeFailed;
    // A file could not be made in folder (error: the errno), on the recorder thread. The
    // sources are off by then: recording ends rather than trying again at every key frame.
    std::function<void(const std::string& folder, int error)> recordFailed;
    // The open file's folder was removed or moved away, on the recorder thread; seen within a
    // second of frame time. The sources are off by then: what was written went with the
    // folder, and nothing is made in its place.
    std::function<void(const std::string& folder)> folderLost;
    // Makes a recording's temporary file: 0 or the errno. Empty: AviRecordFile::Create.
    std::function<int(media::AviRecordFile& file, const std::string& prefix, const char* suffix)>
        createFile;
    // How many files are flushed at once, and how long Stop waits for them.
    media::CloserTiming closerTiming;
    // A file's frames are written out when no frame came for this long (as they come, they are
    // written at least once a second).
    std::chrono::milliseconds writeOutAfter{500};
};

class CAviRecorder {
public:
    static constexpr int kSources = 3;  // manual, event 1, event 2

    explicit CAviRecorder(RecorderOptions options = {});
    // Stops first.
    ~CAviRecorder();
    CAviRecorder(const CAviRecorder&) = delete;
    CAviRecorder& operator=(const CAviRecorder&) = delete;

    // Finishes the recordings a recorder of an earlier run left unfinished in folder (the
    // program ended without finishing them), under the names they would have had; their paths.
    static std::vector<std::string> RecoverUnfinished(const std::string& folder);

    // Starts the thread on queue (which must outlive the recorder's run); false when running.
    bool Start(media::CPacketQueue& queue);
    // Aborts the queue, skips what is still queued, finishes the open file and joins; returns
    // once every file it started is finished, or the closer's exitWait has passed (what is left
    // is whole on disk and finished at the next start).
    void Stop();
    // Waits until every file the thread has moved on from is finished (named, its fileDone
    // called).
    void WaitFilesFinished();

    // The record folder; an empty one closes the open file at the next record. Lets sources on
    // again after a failed write.
    void SetFolder(const std::string& folder);
    // Switches source 0..2 on or off: the mask of sources on (bit 0 manual, bit 1 event 1,
    // bit 2 event 2), or -1 when nothing changed (switching on a source that is on, an off that
    // has not yet been repeated postRecordLimit times, an unknown source).
    int SwitchSource(int source, bool on);

private:
    struct DecoderFormat {
        uint32_t fourcc = 0;
        uint16_t format = 0;
        uint16_t rate = 0;
        bool operator==(const DecoderFormat&) const = default;
    };

    void Run();
    void HandleRecord(const uint8_t* record, int length);
    uint64_t WriteVideo(const MediaFrame& frame);
    uint64_t WriteAudio(const MediaFrame& frame);
    // The video sample index at which the sound written so far ends; 0 without sound.
    uint64_t SoundEndIndex() const;
    bool OpenFile(uint64_t frameTime);
    bool CreateVideoStream(const MediaFrame& frame);
    bool Decode(const MediaFrame& frame, const uint8_t*& pcm, uint32_t& pcmBytes);
    // Ends the recording: the sources go off and the open file is finished.
    void CloseFile();
    // Finishes the open file; the recording goes on.
    void FinishFile();
    void Disarm();
    // Whether the open file is still in its folder, asked once a second of frame time.
    bool FolderKept(uint64_t frameTime);
    bool AnySourceOn();
    std::string FolderCopy();
    std::string FinalName(uint64_t frameTime) const;

    const RecorderOptions m_options;

    std::mutex m_startMutex;  // Start against Stop
    std::atomic<bool> m_running{false};
    media::CPacketQueue* m_queue = nullptr;
    std::thread m_thread;

    // The channel's threads switch sources and set the folder while the thread writes.
    std::mutex m_stateMutex;
    std::string m_folder;
    bool m_sourceOn[kSources] = {};
    int m_postRecord[kSources] = {};
    bool m_armed = false;
    bool m_writeFailed = false;

    // Finishes the files the thread moves on from, beside it.
    media::RecordFileCloser m_closer{m_options.closerTiming};
    // This recorder's files are named in the order it hands them over.
    media::RecordFileCloser::Order m_closeOrder;

    // Recorder thread only from here on.
    std::unique_ptr<media::AviRecordFile> m_file = std::make_unique<media::AviRecordFile>();
    std::string m_fileFolder;
    bool m_keyFound = false;
    uint16_t m_videoWidth = 0;  // the open file's picture size
    uint16_t m_videoHeight = 0;
    uint32_t m_nextVideoIndex = 0;
    bool m_hasLastVideoTime = false;
    uint64_t m_lastVideoTime = 0;
    // The time of the picture the next sound is placed from, and its place in the sound (ms).
    bool m_hasAudioReference = false;
    uint64_t m_audioReference = 0;
    uint64_t m_audioReferenceMs = 0;
    bool m_videoWritten = false;
    uint64_t m_bytesWritten = 0;
    uint64_t m_fileStartTime = 0;
    uint64_t m_folderCheckedAt = 0;
    DecoderFormat m_decoderFormat;
    std::unique_ptr<media::codec_audio_dec> m_decoder;
};

}  // namespace viewer
