#pragma once
// `CRecordFeeder`: the channel's hook into recording. The channel's frame bodies push each frame
// to be recorded into an 8-MiB queue (in the frames' byte form, frame_record.h) that never
// makes them wait: a frame that does not fit is dropped, and after a dropped video frame the
// feeder waits for the next key frame; each such stretch is traced once it ends. The recorder's
// own thread writes what is queued.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "media/drop_stretch.h"
#include "media/packet_queue.h"
#include "viewer/core/avi_recorder.h"
#include "viewer/core/media_frame.h"

namespace viewer {

class CRecordFeeder final : public FrameSink {
public:
    static constexpr int kQueueBytes = 0x800000;

    explicit CRecordFeeder(RecorderOptions options = {}, int queueBytes = kQueueBytes);
    // Stops first.
    ~CRecordFeeder() override;
    CRecordFeeder(const CRecordFeeder&) = delete;
    CRecordFeeder& operator=(const CRecordFeeder&) = delete;

    // 1 with the recorder's thread running on an empty queue; 0 when already started.
    int Start();
    // Takes no more frames, finishes the open file and joins the recorder's thread.
    void Stop();
    bool Started() const;

    // The folder recordings go into (while started).
    void SetFolder(const std::string& path);
    // The channel's three record sources (manual, event 1, event 2). When the last one goes off
    // an end record follows the frames queued so far and closes the file; with the queue full
    // the caller waits for the recorder to write the frame it is on.
    void SetSources(bool manual, bool event1, bool event2);
    // The recorder's source switch (0..2) while started: mask of sources on, or -1.
    int SwitchSource(int source, bool on);

    // 1 queued; 0 not started, no room, or video waiting for a key frame.
    int PushAudio(const MediaFrame& frame) override;
    int PushVideo(const MediaFrame& frame) override;
    // The same for a frame in its byte form, whose medium word says where it goes. Bytes
    // shorter than a header are dropped; a payload shorter than declared is recorded as held.
    void PushAudio(const uint8_t* record, size_t length);
    void PushVideo(const uint8_t* record, size_t length);

    // Waits until every frame queued so far is written and every file finished → true; false
    // once stopped.
    bool WaitIdle();
    // Waits until every frame queued so far is written; a file the recorder has moved on from
    // may still be being finished. false once stopped.
    bool WaitWritten();

private:
    bool PushLocked(const MediaFrame& frame);

    CAviRecorder m_recorder;
    media::CPacketQueue m_queue;
    mutable std::mutex m_pushMutex;
    bool m_started = false;
    bool m_sources[CAviRecorder::kSources] = {};
    bool m_videoStarted = false;
    media::DropStretch m_videoLost{"video"};
    media::DropStretch m_audioLost{"sound"};
};

}  // namespace viewer
