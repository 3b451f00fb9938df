#pragma once
// Frames as the channel feeds the recorder: a 320x240 video frame and a mono audio block behind
// their headers (timestamps in milliseconds); a recording started and its finished files.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/avi/avi_file.h"
#include "stream_records.h"
#include "viewer/core/record_feeder.h"

namespace viewer {

inline MEDIA_FRAME_HEADER VideoHeader(uint32_t fourcc, bool key, uint64_t time, size_t length) {
    MEDIA_FRAME_HEADER h{};
    h.kind = key ? 1 : 2;
    h.medium = 2;
    h.fourcc = fourcc;
    h.length = static_cast<uint32_t>(length);
    h.widthOrRate = 320;
    h.heightOrFormat = 240;
    h.timestamp = time;
    return h;
}

inline MEDIA_FRAME_HEADER AudioHeader(uint64_t time, size_t length,
                                      uint32_t fourcc = platform::MakeFourCC("PCMU"),
                                      uint16_t format = 16, uint16_t rate = 8000,
                                      uint16_t channels = 1) {
    MEDIA_FRAME_HEADER h{};
    h.kind = 1;
    h.medium = 1;
    h.fourcc = fourcc;
    h.length = static_cast<uint32_t>(length);
    h.heightOrFormat = format;
    h.widthOrRate = rate;
    h.channels = channels;
    h.timestamp = time;
    return h;
}

// The finished files' paths, handed over on the thread that finishes them.
class DoneFiles {
public:
    // The recorder made from options reports here; this outlives it.
    void Collect(RecorderOptions& options) {
        options.fileDone = [this](const std::string& path) {
            std::lock_guard lock(m_mutex);
            m_paths.push_back(path);
        };
    }
    std::vector<std::string> Paths() const {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_paths.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_paths;
};

// Starts feeder and switches the manual source on, recording into folder.
inline void BeginRecording(CRecordFeeder& feeder, const std::string& folder) {
    ASSERT_EQ(feeder.Start(), 1);
    feeder.SetFolder(folder);
    feeder.SetSources(true, false, false);
    ASSERT_EQ(feeder.SwitchSource(0, true), 1);
}

}  // namespace viewer
