/*
 * Writes one recording through platform::AviFile under a temporary "<pid>-<serial>" name, then
 * gives it its final name, and finishes files that a process left unfinished. A recorder calls
 * Create, adds its streams, writes, and calls Close. Close duplicates the file descriptor, which
 * keeps the open file, and the flock lock on it, alive after m_avi closes. Sync, ReleaseLock and
 * then MoveToFinal or Discard work through that kept lock. RecoverUnfinished lists the temporary
 * names in a folder and passes each one to RecoverOne. RecoverOne takes the lock, repairs the file
 * and moves it to the stem stored inside it. WaitingFiles is a set shared by the whole process:
 * ReleaseLock adds to it and RecoverOne reads it, so a released file is not recovered by its own
 * process.
 */
#include "media/avi_record_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/avi/avi_formats.h"
#include "platform/avi/avi_repair.h"
#include "platform/net/unique_fd.h"
#include "platform/storage/file_name.h"
#include "platform/storage/stored_file.h"
#include "platform/trace/notepad_trace.h"

namespace media {

namespace {

// Used for two limits: the number of temporary names Create tries, and the highest " (n)" that
// MoveNoReplaceNumbered tries.
constexpr int kNameTries = 1000;
// What MoveNoReplaceNumbered may add to a stem, at its longest.
constexpr std::string_view kLongestNumberedEnd = " (1000).avi";
// As a typed name: no folder separator of either kind.
constexpr std::string_view kRefusedInNames = "\\";
// For a stored name that has nothing left to name a file with.
constexpr char kFallbackStem[] = "recording";

// Tries "stem.avi", then "stem (2).avi" and so on up to "stem (1000).avi". It moves on only while
// the move fails with EEXIST. A return of 0 means path holds the name taken. Any other return is
// the error from the last try, and path then holds the name that failed.
int MoveNoReplaceNumbered(const std::string& from, const std::string& stem, std::string& path) {
    int error = EEXIST;
    for (int n = 1; n <= kNameTries && error == EEXIST; ++n) {
        path = n == 1 ? stem + ".avi" : stem + " (" + std::to_string(n) + ").avi";
        error = platform::MoveNoReplace(from, path);
    }
    return error;
}

// name is prefix + "<digits>-<digits>" + suffix.
bool IsTempName(const std::string& name, const std::string& prefix, const std::string& suffix) {
    // The middle part must have at least one character. Example with prefix "rec" and suffix
    // ".tmp": "rec1234-7.tmp" matches. "rec12-.tmp" fails because the part after the dash is
    // empty. "rec1-2-3.tmp" fails because "2-3" contains a dash.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return false;
    }
    const std::string middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t dash = middle.find('-');
    const auto digits = [](const std::string& s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return dash != std::string::npos && digits(middle.substr(0, dash)) &&
           digits(middle.substr(dash + 1));
}

// The stored name made one file's name in folder, with room for the " (n)" a taken name gets.
std::string FinalStem(const std::string& folder, const std::string& stored) {
    // pathconf returns -1 when there is no limit or on error, and 255 is then used. Any limit is
    // capped at 255. Taking away the 11 bytes of " (1000).avi" leaves at most 244 bytes for the
    // stem.
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t longest = std::min<size_t>(nameMax > 0 ? static_cast<size_t>(nameMax) : 255, 255) -
                           kLongestNumberedEnd.size();
    std::string stem = platform::CleanFileName(stored, longest, kRefusedInNames);
    // A stored name that cleans down to nothing still gives the file a usable name.
    return stem.empty() ? std::string(kFallbackStem) : stem;
}

// The closed files of this process that wait for their flush without holding their lock.
class WaitingFiles {
public:
    // A function-local static, so the whole process shares one set, built on first use.
    static WaitingFiles& Instance() {
        static WaitingFiles files;
        return files;
    }
    void Add(const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_paths.insert(path);
    }
    void Remove(const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_paths.erase(path);
    }
    bool Has(const std::string& path) {
        std::lock_guard lock(m_mutex);
        return m_paths.contains(path);
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_paths;
};

// Finishes one left file; its final path, or empty.
std::string RecoverOne(const std::string& folder, const std::string& path) {
    // A file that this process closed and then released (ReleaseLock) holds no flock lock. Without
    // this check, a recovery running in the same process could take it.
    if (WaitingFiles::Instance().Has(path)) {
        return {};
    }
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. The S_ISREG check below
    // then rejects anything that is not a regular file.
    const platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    struct stat open {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &open) != 0 || !S_ISREG(open.st_mode)) {
        return {};
    }
    // A writer holds its file locked until it closes it.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        return {};
    }
    // Another recovery may have moved it between the listing and the lock.
    struct stat named {};
    // The name must still point to the same device and inode as the descriptor that was opened and
    // locked.
    if (::stat(path.c_str(), &named) != 0 || named.st_ino != open.st_ino ||
        named.st_dev != open.st_dev) {
        return {};
    }
    // A second name elsewhere makes it another folder's file too: repairing it here would
    // change that one.
    if (named.st_nlink != 1) {
        platform::NotepadTrace("Unfinished record file with other links left as it is : %s\r\n",
                               path.c_str());
        return {};
    }
    const auto stemBytes = platform::ReadAviData(fd.Get(), AviRecordFile::kStemChunk);
    // Without the stored stem there is no name to finish the file under, so it stays under its
    // temporary name.
    if (!stemBytes) {
        platform::NotepadTrace("Unfinished record file left as it is : %s\r\n", path.c_str());
        return {};
    }
    // One read of the file, which may be gigabytes, both decides and repairs.
    const platform::AviRepair repair =
        platform::RepairAvi(fd.Get(), platform::WithoutPicture::kLeave);
    if (repair.scanned && repair.pictures == 0) {
        // No picture, no recording. Ours with nothing past its headers holds nothing to lose;
        // anything else (part of a frame, sound alone) is left for someone to look at.
        if (repair.moviBytes == 0) {
            ::unlink(path.c_str());
            platform::NotepadTrace("Empty record file removed : %s\r\n", path.c_str());
        } else {
            platform::NotepadTrace(
                "Unfinished record file without a picture left as it is : %s\r\n", path.c_str());
        }
        return {};
    }
    // A repair that did not succeed leaves the file as it was, under its temporary name, and
    // traces the errno it gave.
    if (!repair.valid) {
        platform::NotepadTrace("Unfinished record file %s : %s\r\n", path.c_str(),
                               std::strerror(repair.error));
        return {};
    }
    // A file whose index could not be rebuilt is still moved to its final name, so its pictures
    // are kept.
    if (!repair.indexed) {
        platform::NotepadTrace("Unfinished record file %s kept without index : %s\r\n",
                               path.c_str(), std::strerror(repair.error));
    }
    const std::string stem = FinalStem(folder, std::string(stemBytes->begin(), stemBytes->end()));
    std::string final;
    // folder always ends in '/', so folder + stem is a full path without the ".avi" extension.
    const int error = MoveNoReplaceNumbered(path, folder + stem, final);
    if (error != 0) {
        platform::NotepadTrace("Unfinished record file kept as %s : %s\r\n", path.c_str(),
                               std::strerror(error));
        return {};
    }
    platform::NotepadTrace("Unfinished record file finished : %s\r\n", final.c_str());
    return final;
}

}  // namespace

std::vector<std::string> AviRecordFile::RecoverUnfinished(const std::string& pathPrefix,
                                                          const char* suffix) {
    const size_t slash = pathPrefix.rfind('/');
    // Example: "/rec/cam1_" gives folder "/rec/" and prefix "cam1_". A prefix with no slash uses
    // "./" as the folder.
    const std::string folder = slash == std::string::npos ? "./" : pathPrefix.substr(0, slash + 1);
    const std::string prefix =
        slash == std::string::npos ? pathPrefix : pathPrefix.substr(slash + 1);
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (IsTempName(entry->d_name, prefix, suffix)) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    // readdir returns names in no set order. Sorting means that, for a given set of names, files
    // that carry the same stem get the same " (n)" numbers on every run.
    std::sort(names.begin(), names.end());
    std::vector<std::string> finished;
    for (const std::string& name : names) {
        std::string path = RecoverOne(folder, folder + name);
        if (!path.empty()) {
            finished.push_back(std::move(path));
        }
    }
    return finished;
}

bool AviRecordFile::SetFinalStem(const std::string& stem) {
    return m_avi.WriteData(kStemChunk,
                           {reinterpret_cast<const uint8_t*>(stem.data()), stem.size()});
}

bool AviRecordFile::Create(const std::string& pathPrefix, const char* suffix) {
    // Releases any lock still held from the previous recording before a new file is made.
    m_finishing.Reset();
    for (int i = 0; i < kNameTries; ++i) {
        char name[64];
        // The serial goes up on every try, including failed ones, so each try uses a new name.
        std::snprintf(name, sizeof name, "%d-%u%s", static_cast<int>(::getpid()), m_tempSerial++,
                      suffix);
        m_tempPath = pathPrefix + name;
        if (m_avi.Create(m_tempPath)) {
            m_videoStream = m_audioStream = -1;
            m_audioRate = m_audioSamples = 0;
            return true;
        }
        // Only a name that is already taken leads to another try. Any other error ends the tries.
        if (m_avi.LastError() != EEXIST) {
            break;
        }
    }
    return false;
}

bool AviRecordFile::CreateVideoStream(uint32_t tag, uint16_t width, uint16_t height,
                                      std::span<const uint8_t> bitmap) {
    platform::AviStreamInfo info;
    info.fccType = platform::MakeFourCC("vids");
    info.fccHandler = tag;
    info.scale = 1;
    // A scale of 1 and a rate of 1000 mean 1000 samples per second. For example, a frame written
    // at index 2500 plays 2.5 s in.
    info.rate = 1000;
    info.suggestedBufferSize = 0x100000;
    info.quality = 0xFFFFFFFF;
    info.frameRight = static_cast<int16_t>(width);
    info.frameBottom = static_cast<int16_t>(height);
    const int stream = m_avi.CreateStream(info);
    if (stream < 0 || !m_avi.SetFormat(stream, bitmap)) {
        return false;
    }
    m_videoStream = stream;
    return true;
}

bool AviRecordFile::CreateAudioStream(uint32_t rate, uint32_t suggestedBufferSize) {
    const std::vector<uint8_t> wave = platform::AviPcmFormat(rate, 1, 16);
    platform::AviStreamInfo info;
    info.fccType = platform::MakeFourCC("auds");
    // A sample here is one 2-byte block. For 8000 Hz this gives rate 16000 and scale 2, which is
    // 8000 samples per second.
    info.scale = kBlockAlign;
    info.rate = rate * kBlockAlign;
    info.suggestedBufferSize = suggestedBufferSize;
    info.quality = 0xFFFFFFFF;
    info.sampleSize = kBlockAlign;
    const int stream = m_avi.CreateStream(info);
    if (stream < 0 || !m_avi.SetFormat(stream, wave)) {
        return false;
    }
    m_audioStream = stream;
    m_audioRate = rate;
    return true;
}

bool AviRecordFile::WriteVideo(uint32_t index, std::span<const uint8_t> payload, bool key) {
    return m_avi.Write(m_videoStream, index, 1, payload, key ? platform::kAviKeyFrame : 0);
}

bool AviRecordFile::WriteAudio(std::span<const uint8_t> pcm, uint32_t flags) {
    // Example: 320 bytes count as 160 samples. An odd trailing byte is not counted.
    const auto samples = static_cast<uint32_t>(pcm.size() / kBlockAlign);
    if (!m_avi.Write(m_audioStream, m_audioSamples, samples, pcm, flags)) {
        return false;
    }
    // The sample position moves forward only after a successful write, so the next write after a
    // failure starts at the same sample.
    m_audioSamples += samples;
    return true;
}

uint64_t AviRecordFile::WriteSilence(uint64_t bytes) {
    return platform::WriteAviSilence(m_avi, m_audioStream, m_audioSamples, bytes, kBlockAlign);
}

AviRecordFile::~AviRecordFile() {
    // The file is still in the waiting set only if it was released and Sync has not locked it
    // again.
    if (m_released) {
        WaitingFiles::Instance().Remove(m_tempPath);
    }
}

bool AviRecordFile::WriteOut() {
    return m_avi.WriteOut();
}

void AviRecordFile::Close() {
    if (m_avi.IsOpen()) {
        // The duplicate shares the open file description, so the flock lock stays held after m_avi
        // closes its own descriptor.
        m_finishing.Reset(::fcntl(m_avi.Descriptor(), F_DUPFD_CLOEXEC, 0));
    }
    // Closes without sync; the flush to disk is left to Sync.
    if (!m_avi.Close(/*sync=*/false)) {
        platform::NotepadTrace("Record file close : %s\r\n", std::strerror(m_avi.LastError()));
    }
    m_videoStream = m_audioStream = -1;
    m_audioRate = m_audioSamples = 0;
}

int AviRecordFile::Sync() {
    if (m_finishing.Get() < 0) {
        // After ReleaseLock, the file is reached again by its path, which may now be gone (ENOENT)
        // or held by someone else.
        platform::UniqueFd fd(::open(m_tempPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (fd.Get() < 0) {
            return errno;
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            // A failed non-blocking lock means another holder has the file. It is reported as
            // EBUSY so callers can tell it apart from other errors.
            return errno == EWOULDBLOCK ? EBUSY : errno;
        }
        m_finishing = std::move(fd);
        // The file is locked again by this process, so the waiting set no longer needs to protect
        // it.
        WaitingFiles::Instance().Remove(m_tempPath);
        m_released = false;
    }
    return ::fsync(m_finishing.Get()) == 0 ? 0 : errno;
}

void AviRecordFile::ReleaseLock() {
    if (m_finishing.Get() >= 0) {
        // Still this process's: no recovery here takes it meanwhile.
        WaitingFiles::Instance().Add(m_tempPath);
        m_released = true;
        m_finishing.Reset();
    }
}

void AviRecordFile::Discard() {
    if (m_avi.IsOpen()) {
        m_avi.Close(/*sync=*/false);
    }
    ::unlink(m_tempPath.c_str());
    m_finishing.Reset();
}

int AviRecordFile::MoveToFinal(const std::string& stem, std::string& path) {
    const int error = MoveNoReplaceNumbered(m_tempPath, stem, path);
    // The lock is dropped once the move has been tried, whether or not it succeeded.
    m_finishing.Reset();
    return error;
}

}  // namespace media
