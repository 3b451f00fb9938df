/*
 * Helpers shared by the recorder tests. Frames are built as a raw MEDIA_FRAME_HEADER followed by
 * the payload: video with the given fourcc and size, audio as a mu-law tone or given bytes.
 * NoticeLog gathers the recorder's callbacks under a mutex and condition variable, so the test
 * thread can wait for a given count of one notice type. ReadRecordings then parses every .avi left
 * in a folder and splits its movi chunks into video payloads and 16-bit audio samples for the
 * checks.
 */
#include "control/core/tests/recorder_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "media/codec_g711.h"
#include "stream_records.h"

namespace control::testing {

// Unset SYSTEMTIME fields stay zero, so the result is one fixed millisecond value for tests to
// build timestamps on.
uint64_t BaseTime() {
    media::SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 5;
    t.wDay = 6;
    t.wHour = 7;
    t.wMinute = 8;
    t.wSecond = 9;
    return media::CTimeZoneClock::SystemTimeToMs(t);
}

namespace {

// The header's bytes are copied as they are and the payload appended, so a frame is sizeof header
// plus the payload; both callers set length to the payload size.
Frame WithHeader(const MEDIA_FRAME_HEADER& h, const std::vector<uint8_t>& payload) {
    Frame frame(sizeof h);
    std::memcpy(frame.data(), &h, sizeof h);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

}  // namespace

Frame VideoFrame(uint32_t fourcc, bool key, uint16_t width, uint16_t height, uint64_t pts,
                 const std::vector<uint8_t>& payload) {
    MEDIA_FRAME_HEADER h{};
    // kind is 1 for a key frame and 0 otherwise; video frames carry medium 2 where audio frames
    // carry 1.
    h.kind = key ? 1 : 0;
    h.medium = 2;
    h.fourcc = fourcc;
    h.length = static_cast<uint32_t>(payload.size());
    h.heightOrFormat = height;
    h.widthOrRate = width;
    h.timestamp = pts;
    return WithHeader(h, payload);
}

Frame AudioFrame(uint16_t rate, uint64_t pts, size_t count) {
    std::vector<uint8_t> payload(count);
    for (size_t i = 0; i < count; ++i) {
        // A 440 Hz sine at amplitude 8000, one mu-law byte per sample, so count bytes hold count
        // samples at rate.
        const double s = 8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate);
        payload[i] = media::LinearToMuLaw(static_cast<int16_t>(std::lround(s)));
    }
    return AudioFrame(rate, pts, payload);
}

Frame AudioFrame(uint16_t rate, uint64_t pts, const std::vector<uint8_t>& payload) {
    MEDIA_FRAME_HEADER h{};
    h.kind = 1;  // mu-law
    h.medium = 1;
    h.fourcc = media::MakeAudioFourCC("g711");
    h.length = static_cast<uint32_t>(payload.size());
    h.heightOrFormat = 16;
    h.widthOrRate = rate;
    h.timestamp = pts;
    return WithHeader(h, payload);
}

void NoticeLog::OnRecordStarted(uint32_t id) {
    Add({AviRecorder::kNoticeStarted, id, {}, 0, 0});
}

void NoticeLog::OnRecordFileDone(uint32_t id, const std::string& path) {
    Add({AviRecorder::kNoticeFileDone, id, path, 0, 0});
}

void NoticeLog::OnRecordProgress(uint32_t id, uint64_t bytes, uint32_t percentage) {
    Add({AviRecorder::kNoticeProgress, id, {}, bytes, percentage});
}

void NoticeLog::OnRecordEnded(uint32_t id, uint64_t bytes, uint32_t percentage,
                              const std::string& folder) {
    Add({AviRecorder::kNoticeEnded, id, folder, bytes, percentage});
}

void NoticeLog::Add(const Notice& notice) {
    std::lock_guard lock(m_mutex);
    m_notices.push_back(notice);
    // Notifying after each push wakes every WaitFor, and each one counts again.
    m_cv.notify_all();
}

std::vector<Notice> NoticeLog::All() {
    std::lock_guard lock(m_mutex);
    return m_notices;
}

std::vector<Notice> NoticeLog::OfType(uint32_t type) {
    std::lock_guard lock(m_mutex);
    std::vector<Notice> found;
    for (const Notice& n : m_notices) {
        if (n.type == type) {
            found.push_back(n);
        }
    }
    return found;
}

// Returns false if fewer than count notices of the type arrive within 30 seconds; the predicate is
// checked again on every wakeup, so spurious wakeups do no harm.
bool NoticeLog::WaitFor(uint32_t type, size_t count) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(30), [&] {
        return static_cast<size_t>(
                   std::count_if(m_notices.begin(), m_notices.end(),
                                 [&](const Notice& n) { return n.type == type; })) >= count;
    });
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be read gives an empty list instead of throwing. Names are sorted so
    // files are read in a fixed order.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<RecordedFile> ReadRecordings(const std::string& folder) {
    std::vector<RecordedFile> files;
    for (const std::string& name : FolderNames(folder)) {
        if (name.size() < 4 || name.substr(name.size() - 4) != ".avi") {
            continue;
        }
        RecordedFile f;
        f.path = folder + "/" + name;
        std::ifstream in(f.path, std::ios::binary);
        testing_support::RiffFile riff(
            std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
        const auto view = testing_support::ReadAvi(riff);
        // A file ReadAvi cannot parse fails the test but is skipped, so the other files are still
        // read.
        EXPECT_TRUE(view.has_value()) << name;
        if (!view) {
            continue;
        }
        f.avi = *view;
        // Chunk offsets in movi are counted from moviBase; the further +8 on each chunk skips its
        // four-byte id and four-byte size to reach the data.
        const uint64_t moviBase = riff.Root()->Find("movi")->offset + 8;
        uint32_t videoIndex = 0;
        for (const auto& c : f.avi.movi) {
            // 00dc chunks of zero size still advance videoIndex, so videoIndices keeps each
            // payload's place among all video chunks.
            if (c.id == "00dc") {
                if (c.size > 0) {
                    f.videoIndices.push_back(videoIndex);
                    const auto at = static_cast<ptrdiff_t>(moviBase + c.offset + 8);
                    f.videoPayloads.emplace_back(riff.Bytes().begin() + at,
                                                 riff.Bytes().begin() + at + c.size);
                }
                ++videoIndex;
            } else if (c.id == "01wb") {
                // Audio bytes are taken two at a time as 16-bit samples; an odd last byte is
                // dropped.
                for (uint32_t i = 0; i + 1 < c.size; i += 2) {
                    const uint64_t at = moviBase + c.offset + 8 + i;
                    f.pcm.push_back(static_cast<int16_t>(riff.U16(at)));
                }
            }
        }
        files.push_back(std::move(f));
    }
    return files;
}

}  // namespace control::testing
