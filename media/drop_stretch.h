#pragma once
// Frames a recorder loses in a row (a full queue, the wait for the next key frame), told once
// per stretch in the trace: how many, from which frame time to which, and why the first was
// lost. A frame kept again, or the end of the recording, ends the stretch.
#include <cstdint>

namespace media {

class DropStretch {
public:
    // what: the frames' kind as the trace names it ("video", "sound").
    explicit DropStretch(const char* what) : m_what(what) {}
    ~DropStretch() = default;
    DropStretch(const DropStretch&) = delete;
    DropStretch& operator=(const DropStretch&) = delete;

    // A frame of time timeMs lost; true when it begins a stretch, whose cause why is then.
    bool Drop(uint64_t timeMs, const char* why);
    // Traces the stretch, if one is open, and closes it.
    void End();
    bool Open() const { return m_count > 0; }

private:
    const char* const m_what;
    const char* m_why = "";
    uint64_t m_count = 0;
    uint64_t m_first = 0;
    uint64_t m_last = 0;
};

}  // namespace media
