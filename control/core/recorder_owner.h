#pragma once
// What the AVI recorder tells its owner, on the recorder's writer thread. id is the settings'
// reserved3 word the recording was started with; texts are UTF-8 and valid during the call only.
#include <cstdint>
#include <string>

namespace control {

class RecorderOwner {
public:
    virtual ~RecorderOwner() = default;
    // The writer thread has started.
    virtual void OnRecordStarted(uint32_t id) = 0;
    // A finished file was moved to its final name.
    virtual void OnRecordFileDone(uint32_t id, const std::string& path) = 0;
    // The first frame of each new second of recording; bytes against the progress base.
    virtual void OnRecordProgress(uint32_t id, uint64_t bytes, uint32_t percentage) = 0;
    // Recording ended on its own: the disk ran low, a file could not be made or written, or the
    // folder is gone.
    virtual void OnRecordEnded(uint32_t id, uint64_t bytes, uint32_t percentage,
                               const std::string& folder) = 0;
};

}  // namespace control
