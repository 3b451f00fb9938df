#include "viewer/core/record_feeder.h"

#include <climits>

#include "platform/trace/notepad_trace.h"
#include "viewer/core/frame_record.h"

namespace viewer {

CRecordFeeder::CRecordFeeder(RecorderOptions options, int queueBytes)
    : m_recorder(std::move(options)),
      m_queue(nullptr, queueBytes, media::CPacketQueue::Flavor::kViewer) {}

CRecordFeeder::~CRecordFeeder() {
    Stop();
}

int CRecordFeeder::Start() {
    std::lock_guard lock(m_pushMutex);
    if (m_started) {
        return 0;
    }
    // A queue aborted by the last stop answers every wait at once until it is reset.
    m_queue.Reset();
    if (!m_recorder.Start(m_queue)) {
        return 0;
    }
    m_started = true;
    m_videoStarted = false;
    return 1;
}

void CRecordFeeder::Stop() {
    {
        std::lock_guard lock(m_pushMutex);
        m_started = false;
        m_videoLost.End();
        m_audioLost.End();
    }
    m_queue.Abort();
    m_recorder.Stop();
}

bool CRecordFeeder::Started() const {
    std::lock_guard lock(m_pushMutex);
    return m_started;
}

void CRecordFeeder::SetFolder(const std::string& path) {
    if (Started()) {
        m_recorder.SetFolder(path);
    }
}

void CRecordFeeder::SetSources(bool manual, bool event1, bool event2) {
    std::lock_guard lock(m_pushMutex);
    const bool wasOn = m_sources[0] || m_sources[1] || m_sources[2];
    m_sources[0] = manual;
    m_sources[1] = event1;
    m_sources[2] = event2;
    if (!m_started || !wasOn || manual || event1 || event2) {
        return;
    }
    m_videoLost.End();
    m_audioLost.End();
    // The recorder is the queue's only reader and reads while started, so room comes as soon
    // as it finishes the record it is on.
    const MediaFrame end;  // no medium, no payload
    const int bytes = static_cast<int>(FrameRecordBytes(end));
    if (uint8_t* room = m_queue.Reserve(bytes, true, false)) {
        WriteFrameRecord(end, room);
        m_queue.Commit(bytes, 0);
    }
}

int CRecordFeeder::SwitchSource(int source, bool on) {
    if (!Started()) {
        return -1;
    }
    return m_recorder.SwitchSource(source, on);
}

bool CRecordFeeder::WaitIdle() {
    if (!WaitWritten()) {
        return false;
    }
    m_recorder.WaitFilesFinished();
    return true;
}

bool CRecordFeeder::WaitWritten() {
    return Started() && m_queue.WaitEmpty();
}

bool CRecordFeeder::PushLocked(const MediaFrame& frame) {
    const size_t length = FrameRecordBytes(frame);
    if (length > INT_MAX) {
        return false;
    }
    uint8_t* room = m_queue.Reserve(static_cast<int>(length), false, false);
    if (room == nullptr) {
        return false;
    }
    // The record carries no flags, so no channel index reaches the recorder.
    WriteFrameRecord(frame, room);
    m_queue.Commit(static_cast<int>(length), 0);
    return true;
}

int CRecordFeeder::PushAudio(const MediaFrame& frame) {
    std::lock_guard lock(m_pushMutex);
    if (!m_started) {
        return 0;
    }
    if (!PushLocked(frame)) {
        if (m_audioLost.Drop(frame.time, "queue full")) {
            platform::NotepadTrace("AviStream Audio Buffer Full\r\n");
        }
        return 0;
    }
    m_audioLost.End();
    return 1;
}

int CRecordFeeder::PushVideo(const MediaFrame& frame) {
    std::lock_guard lock(m_pushMutex);
    if (!m_started) {
        return 0;
    }
    if (!m_videoStarted && !frame.IsKey()) {
        // Before the first key frame nothing is lost; after a lost frame, the frames that
        // depend on it are lost with it.
        if (m_videoLost.Open()) {
            m_videoLost.Drop(frame.time, "waiting for a key frame");
        }
        return 0;
    }
    m_videoStarted = PushLocked(frame);
    if (!m_videoStarted) {
        if (m_videoLost.Drop(frame.time, "queue full")) {
            platform::NotepadTrace("AviStream Video Buffer Full\r\n");
        }
        return 0;
    }
    m_videoLost.End();
    return 1;
}

void CRecordFeeder::PushAudio(const uint8_t* record, size_t length) {
    if (const auto frame = ReadFrameRecord(record, length, ShortPayload::kKeep)) {
        PushAudio(*frame);
    }
}

void CRecordFeeder::PushVideo(const uint8_t* record, size_t length) {
    if (const auto frame = ReadFrameRecord(record, length, ShortPayload::kKeep)) {
        PushVideo(*frame);
    }
}

}  // namespace viewer
