#pragma once
// A frame as a camera channel hands it on: the 48-byte header, then its payload.
#include <cstdint>
#include <cstring>
#include <vector>

#include "stream_records.h"

namespace testing_support {

inline std::vector<uint8_t> FrameRecord(const MEDIA_FRAME_HEADER& header,
                                        const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> record(sizeof header);
    std::memcpy(record.data(), &header, sizeof header);
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}

}  // namespace testing_support
