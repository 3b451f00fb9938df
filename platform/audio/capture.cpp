/*
 * Accepts 8- or 16-bit formats at 1000 to 192000 Hz whose chunk holds a nonzero, whole number of
 * samples.
 */
#include "platform/audio/capture.h"

namespace platform::audio {

bool IsCaptureFormat(const CaptureFormat& format) {
    return (format.bitsPerSample == 8 || format.bitsPerSample == 16) && format.sampleRate >= 1000 &&
           format.sampleRate <= 192000 && format.chunkBytes > 0 &&
           format.chunkBytes % (format.bitsPerSample / 8) == 0;
}

}  // namespace platform::audio
