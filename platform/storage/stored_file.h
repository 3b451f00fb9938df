#pragma once
// Files the programs keep for the user: the XDG data folder, a bounded whole-file read, and a
// save that readers see either complete or not at all.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// $XDG_DATA_HOME when it is absolute, else $HOME/.local/share; nothing when neither is usable.
std::optional<std::string> UserDataFolder();

// Makes path and its missing parents with mode (less the umask). 0 when path is a folder
// afterwards, else the errno (ENOTDIR when something else is in the way).
int MakeFolders(const std::string& path, mode_t mode);

struct FileRead {
    int error = 0;      // 0, or the errno of the open or read (EFBIG: over the bound)
    std::string bytes;  // what was read, only when error is 0
};

// The whole file, refused with EFBIG rather than read past maxBytes.
FileRead ReadWholeFile(const std::string& path, size_t maxBytes);

// Writes bytes to a fresh temporary file beside path (created with mode), syncs it and renames
// it onto path, so a crash mid-save leaves the old file whole. With replace false an existing
// path is left alone and EEXIST returned. 0 or the errno; the temporary file never stays.
int SaveFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                       bool replace = true);

// Renames from to to unless to exists (EEXIST then); 0 or the errno. File systems without a
// no-replace rename get a hard link and an unlink, which refuse an existing name the same way.
int MoveNoReplace(const std::string& from, const std::string& to);

}  // namespace platform
