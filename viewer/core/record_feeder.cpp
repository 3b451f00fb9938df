#include "viewer/core/record_feeder.h"

#include <climits>
#include <cstring>

#include "platform/trace/notepad_trace.h"

namespace viewer {

namespace {

constexpr size_t kHeaderBytes = sizeof(MEDIA_FRAME_HEADER);
constexpr size_t kChannelIndexByte = 19;
constexpr uint16_t kKeyFrame = 1;

}  // namespace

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
    // The recorder is the queue's only reader and reads while started, so room comes as soon
    // as it finishes the record it is on.
    if (uint8_t* end = m_queue.Reserve(static_cast<int>(kHeaderBytes), true, false)) {
        std::memset(end, 0, kHeaderBytes);
        m_queue.Commit(static_cast<int>(kHeaderBytes), 0);
    }
}

int CRecordFeeder::SwitchSource(int source, bool on) {
    if (!Started()) {
        return -1;
    }
    return m_recorder.SwitchSource(source, on);
}

bool CRecordFeeder::WaitIdle() {
    return Started() && m_queue.WaitEmpty();
}

bool CRecordFeeder::PushLocked(const uint8_t* record, size_t length) {
    if (record == nullptr || length < kHeaderBytes || length > INT_MAX) {
        return false;
    }
    uint8_t* room = m_queue.Reserve(static_cast<int>(length), false, false);
    if (room == nullptr) {
        return false;
    }
    std::memcpy(room, record, length);
    room[kChannelIndexByte] = 0;
    m_queue.Commit(static_cast<int>(length), 0);
    return true;
}

void CRecordFeeder::PushAudio(const uint8_t* record, size_t length) {
    std::lock_guard lock(m_pushMutex);
    if (!m_started) {
        return;
    }
    if (!PushLocked(record, length)) {
        platform::NotepadTrace("AviStream Audio Buffer Full\r\n");
    }
}

void CRecordFeeder::PushVideo(const uint8_t* record, size_t length) {
    std::lock_guard lock(m_pushMutex);
    if (!m_started || record == nullptr || length < kHeaderBytes) {
        return;
    }
    uint16_t kind = 0;
    std::memcpy(&kind, record + offsetof(MEDIA_FRAME_HEADER, kind), sizeof kind);
    if (!m_videoStarted && kind != kKeyFrame) {
        return;
    }
    m_videoStarted = PushLocked(record, length);
    if (!m_videoStarted) {
        platform::NotepadTrace("AviStream Video Buffer Full\r\n");
    }
}

}  // namespace viewer
