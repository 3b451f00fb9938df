#pragma once
// Where recordings and snapshots land: the record folder, which starts as the user's Documents
// folder and may be replaced by a folder the user chose, kept as "RecPath" in section "Path" of
// Kestrin/config.ini under the user's configuration folder. Paths are POSIX paths.
#include <cstddef>
#include <optional>
#include <string>

namespace control {

// The longest record folder taken, in bytes: with the sub-folder and file names added the paths
// stay well inside what the file system takes.
inline constexpr size_t kRecordFolderMax = 255;

inline constexpr char kRecordingsFolderName[] = "AVI Files";
inline constexpr char kSnapshotsFolderName[] = "BMP Files";

// Where the user's settings put the Documents folder, made or not: $XDG_DOCUMENTS_DIR, else the
// one in $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else ~/Documents; home is $HOME,
// else the password database's. No folder, with the problem said, without a home folder, for a
// relative path, and for the home folder itself (which the user-dirs convention means "none").
struct DocumentsPlace {
    std::string folder;
    std::string problem;  // why there is no folder; empty when there is one
};
DocumentsPlace DocumentsFolderPlace();
// $XDG_CONFIG_HOME/Kestrin, else ~/.config/Kestrin; empty without a home folder.
std::string ConfigFolder();
std::string ConfigFile();

// An absolute path of at most kRecordFolderMax bytes, no line break (it must survive the
// configuration file) and no trailing '/' except the root's own.
bool UsableRecordFolder(const std::string& folder);
// name under the record folder; empty when the record folder is not usable, so nothing ever
// lands at the root of the file system for want of a folder.
std::string RecordSubfolder(const std::string& recordFolder, const char* name);

// The value of key in [section] of an INI file, surrounding blanks removed.
std::optional<std::string> ReadIniValue(const std::string& path, const std::string& section,
                                        const std::string& key);
// Sets key in [section], keeping every other line; written to a temporary file first and moved
// over path, so a failed write leaves the old file. False when anything failed.
bool WriteIniValue(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value);

// The record folder the control starts with: the configured one when the configuration file
// names a usable folder, else the Documents folder, which the first recording or snapshot makes
// when it does not exist yet. Empty, with the problem said, when there is no Documents folder
// to use.
std::string InitialRecordFolder(std::string* problem = nullptr);

}  // namespace control
