#pragma once
// Finishing an AVI file its writer never closed (a program killed or crashed mid-recording):
// the index rebuilt from the movi chunks, a torn last chunk cut off, the stream lengths, frame
// count and sizes made those of what is there. Only files of AviFile's layout (RIFF AVI, hdrl,
// header-area chunks, then movi) are taken.
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

struct AviRepair {
    bool scanned = false;    // of AviFile's layout and every whole chunk read: the counts hold
    bool valid = false;      // the file is a whole AVI now
    bool indexed = false;    // and has its idx1
    int error = 0;           // errno of what failed; EINVAL: not an AVI of this layout
    uint32_t chunks = 0;     // movi chunks kept
    uint32_t pictures = 0;   // of them, video chunks that hold a picture (not empty fillers)
    uint64_t moviBytes = 0;  // bytes the file holds past the movi list's own header
};

// What RepairAvi does with a file of AviFile's layout that holds no picture.
enum class WithoutPicture { kRepair, kLeave };

// fd open for reading and writing. A finished file comes out as it was. A file left for having
// no picture is only read (scanned, not valid), so a caller decides on one read of the file.
AviRepair RepairAvi(int fd, WithoutPicture withoutPicture = WithoutPicture::kRepair);

// The bytes of a header-area chunk (AviFile::WriteData); nothing when fd holds none.
std::optional<std::vector<uint8_t>> ReadAviData(int fd, uint32_t chunkId);

}  // namespace platform
