#pragma once
// One recording file as both recorders write it: made under a unique temporary name, a video
// stream indexed in ms and a 16-bit mono PCM stream with its gaps filled by silence, and once
// finished moved to the first free " (n)" form of its final name, never over an existing file.
// The final name travels inside the file, so a recording its program never finished (killed,
// crashed, power lost) is finished and named the same way by RecoverUnfinished.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/avi/avi_file.h"
#include "platform/net/unique_fd.h"

namespace media {

class AviRecordFile {
public:
    static constexpr uint32_t kBlockAlign = 2;  // 16-bit mono PCM

    AviRecordFile() = default;
    ~AviRecordFile();
    AviRecordFile(const AviRecordFile&) = delete;
    AviRecordFile& operator=(const AviRecordFile&) = delete;

    // Creates the first free `pathPrefix` + "<pid>-<serial>" + `suffix`; false leaves nothing.
    bool Create(const std::string& pathPrefix, const char* suffix);
    // The final name (no folder, no ".avi") a recovery gives the file if it is never finished;
    // kept current on disk with the file's headers.
    bool SetFinalStem(const std::string& stem);
    // Finishes every file of the `pathPrefix` + "<pid>-<serial>" + `suffix` form in its folder
    // that no writer holds any more: repaired (index rebuilt, torn tail cut) and moved to the
    // stem it carries as MoveToFinal moves. The paths taken.
    static std::vector<std::string> RecoverUnfinished(const std::string& pathPrefix,
                                                      const char* suffix);
    bool IsOpen() const { return m_avi.IsOpen(); }
    bool Broken() const { return m_avi.Broken(); }
    int LastError() const { return m_avi.LastError(); }
    // The temporary file is still where it was made.
    bool IsInPlace() const { return m_avi.IsAt(m_tempPath); }
    const std::string& TempPath() const { return m_tempPath; }

    // Time scale 1/1000: a video sample index is a time in ms.
    bool CreateVideoStream(uint32_t tag, uint16_t width, uint16_t height,
                           std::span<const uint8_t> bitmap);
    bool CreateAudioStream(uint32_t rate, uint32_t suggestedBufferSize);
    bool HasVideo() const { return m_videoStream >= 0; }
    bool HasAudio() const { return m_audioStream >= 0; }
    uint32_t AudioRate() const { return m_audioRate; }
    uint32_t AudioSamples() const { return m_audioSamples; }
    // How long the sound written lasts, in ms; 0 without sound.
    uint64_t AudioMs() const {
        return m_audioRate > 0 ? uint64_t{m_audioSamples} * 1000 / m_audioRate : 0;
    }
    // Video samples on disk or on their way there (a failed write takes back what it lost).
    uint32_t VideoSamples() const { return m_avi.StreamLength(m_videoStream); }

    bool WriteVideo(uint32_t index, std::span<const uint8_t> payload, bool key);
    // Appends at the next sample; bytes whole blocks.
    bool WriteAudio(std::span<const uint8_t> pcm, uint32_t flags);
    // Appends silent samples; the bytes written.
    uint64_t WriteSilence(uint64_t bytes);

    // Hands the frames written so far to the kernel with headers that count them, no flush to
    // the disk; false when the file is not open or a write failed.
    bool WriteOut();
    // Writes what is left, the headers and the index, and closes the file (a failure is traced)
    // without flushing it to the disk, which Sync does; forgets its streams. The file stays
    // locked until MoveToFinal, Discard or ReleaseLock, so no recovery takes it before it has
    // its name.
    void Close();
    // Flushes the closed file to the disk: 0 or the errno. A file whose lock was released is
    // opened again and locked first; EBUSY when another holds it (a recovery), ENOENT when it
    // is gone.
    int Sync();
    // Lets go of the closed file's descriptor and lock: a close that waits costs no open file.
    void ReleaseLock();
    // Removes the temporary file, closing an open one unflushed.
    void Discard();
    // Moves the closed temporary file to `stem` + ".avi", or the first free " (n)" form; 0 with
    // `path` the name taken, or the error.
    int MoveToFinal(const std::string& stem, std::string& path);

    // The header chunk holding the final name.
    static constexpr uint32_t kStemChunk = platform::MakeFourCC("Qstm");

private:
    platform::AviFile m_avi;
    // The closed file's lock, held until it has its final name or is gone.
    platform::UniqueFd m_finishing;
    bool m_released = false;  // by ReleaseLock, until Sync takes the file again
    std::string m_tempPath;
    uint32_t m_tempSerial = 0;
    int m_videoStream = -1;
    int m_audioStream = -1;
    uint32_t m_audioRate = 0;
    uint32_t m_audioSamples = 0;
};

}  // namespace media
