#pragma once
// What the recorder tests share: frames with their 48-byte header, an owner that keeps every
// notice, and the AVI files a recording left in its folder, read back.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "control/core/avi_recorder.h"
#include "testing/riff_reader.h"

namespace control::testing {

using Frame = std::vector<uint8_t>;

// 2024-05-06 07:08:09.000 UTC as a time value.
uint64_t BaseTime();

Frame VideoFrame(uint32_t fourcc, bool key, uint16_t width, uint16_t height, uint64_t pts,
                 const std::vector<uint8_t>& payload);
// mu-law G.711 at rate, count bytes of a sine.
Frame AudioFrame(uint16_t rate, uint64_t pts, size_t count);
// mu-law G.711 at rate with these bytes.
Frame AudioFrame(uint16_t rate, uint64_t pts, const std::vector<uint8_t>& muLaw);

struct Notice {
    uint32_t type = 0;
    uint32_t id = 0;
    std::string text;  // type 2: the path; type 4: the folder
    uint64_t bytes = 0;
    uint32_t percentage = 0;
};

class NoticeLog final : public RecorderOwner {
public:
    RecorderOwner* Owner() { return this; }
    std::vector<Notice> All();
    std::vector<Notice> OfType(uint32_t type);
    // Waits (generously) until a notice of type has come; false if none did.
    bool WaitFor(uint32_t type, size_t count = 1);

private:
    void OnRecordStarted(uint32_t id) override;
    void OnRecordFileDone(uint32_t id, const std::string& path) override;
    void OnRecordProgress(uint32_t id, uint64_t bytes, uint32_t percentage) override;
    void OnRecordEnded(uint32_t id, uint64_t bytes, uint32_t percentage,
                       const std::string& folder) override;
    void Add(const Notice& notice);
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Notice> m_notices;
};

struct RecordedFile {
    std::string path;
    testing_support::AviView avi;
    // Sample index of each video chunk with data, in order.
    std::vector<uint32_t> videoIndices;
    std::vector<std::vector<uint8_t>> videoPayloads;  // of the same chunks
    std::vector<int16_t> pcm;
};

// Every .avi file of folder (names sorted), each parsed; a file that does not parse fails the
// calling test.
std::vector<RecordedFile> ReadRecordings(const std::string& folder);
std::vector<std::string> FolderNames(const std::string& folder);

}  // namespace control::testing
