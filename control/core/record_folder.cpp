/*
 * Finds the Documents folder from the environment, the user-dirs file or the home folder, names
 * the program's config folder and file under the config home, and reads and writes single
 * key=value entries of that INI file. InitialRecordFolder combines these: it starts from the
 * Documents folder and prefers a usable RecPath from the [Path] section when the config folder
 * exists. Failures come back as an empty string, nullopt, false or a problem text.
 */
#include "control/core/record_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/storage/file_system.h"

namespace control {

namespace {

std::string Env(const char* name) {
    // An unset variable and an empty one both come back empty, and callers treat both as absent.
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (home.empty()) {
        // Asked once more through the account, as a session without HOME still has a user.
        if (const passwd* account = ::getpwuid(::getuid());
            account != nullptr && account->pw_dir != nullptr) {
            home = account->pw_dir;
        }
    }
    return platform::WithoutTrailingSlashes(home);
}

std::string ConfigHome() {
    std::string config = Env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored and ~/.config used instead; with no home folder
    // either, the result is empty and no config path is built from it.
    if (!config.empty() && config.front() == '/') {
        return config;
    }
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

std::string Trim(const std::string& text) {
    // Spaces, tabs and a CR left by CRLF line endings are dropped; a line of only those becomes
    // empty.
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return {};
    }
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" as the user-dirs file writes it.
std::string DocumentsFromUserDirs(const std::string& home) {
    const std::string configHome = ConfigHome();
    if (configHome.empty()) {
        return {};
    }
    std::ifstream file(configHome + "/user-dirs.dirs");
    std::string line;
    while (std::getline(file, line)) {
        line = Trim(line);
        const std::string prefix = "XDG_DOCUMENTS_DIR=";
        // The first XDG_DOCUMENTS_DIR line decides, even when its value ends up empty.
        if (line.rfind(prefix, 0) != 0) {
            continue;
        }
        std::string value = line.substr(prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // Only a leading $HOME is expanded: "$HOME/Documents" with home /home/u gives
        // /home/u/Documents; any other variable stays literal and is later refused as not
        // absolute.
        if (value.rfind("$HOME", 0) == 0) {
            value = home.empty() ? std::string() : home + value.substr(5);
        }
        return value;
    }
    return {};
}

bool IsSection(const std::string& line, std::string* name) {
    // A header is the whole trimmed line in brackets; "[ Path ]" names the section Path.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') {
        return false;
    }
    *name = Trim(line.substr(1, line.size() - 2));
    return true;
}

}  // namespace

DocumentsPlace DocumentsFolderPlace() {
    const std::string home = HomeFolder();
    std::string documents = Env("XDG_DOCUMENTS_DIR");
    // Sources are tried in order: the environment, user-dirs.dirs, then Documents under the home
    // folder.
    if (documents.empty()) {
        documents = DocumentsFromUserDirs(home);
    }
    if (documents.empty() && !home.empty()) {
        documents = home + "/Documents";
    }
    documents = platform::WithoutTrailingSlashes(documents);
    if (documents.empty()) {
        return {{}, "there is no home folder to find the Documents folder in"};
    }
    if (documents.front() != '/') {
        return {{}, "the Documents folder is not an absolute path: " + documents};
    }
    // A folder equal to the home folder itself is refused like a missing one.
    if (documents == home) {
        return {{}, "the user's folder settings name no Documents folder"};
    }
    return {documents, {}};
}

std::string ConfigFolder() {
    const std::string configHome = ConfigHome();
    return configHome.empty() ? std::string() : configHome + "/Kestrin";
}

std::string ConfigFile() {
    const std::string folder = ConfigFolder();
    return folder.empty() ? std::string() : folder + "/config.ini";
}

bool UsableRecordFolder(const std::string& folder) {
    // Absolute, at most kRecordFolderMax bytes, on one line since WriteIniValue stores it as a
    // single line, and without a trailing slash except for the root itself.
    return !folder.empty() && folder.front() == '/' && folder.size() <= kRecordFolderMax &&
           folder.find_first_of("\r\n") == std::string::npos &&
           (folder.size() == 1 || folder.back() != '/');
}

std::string RecordSubfolder(const std::string& recordFolder, const char* name) {
    if (!UsableRecordFolder(recordFolder)) {
        return {};
    }
    // The root avoids a doubled slash: "/" and "Video" give "/Video", while "/data/rec" gives
    // "/data/rec/Video".
    return recordFolder == "/" ? "/" + std::string(name) : recordFolder + "/" + name;
}

std::optional<std::string> ReadIniValue(const std::string& path, const std::string& section,
                                        const std::string& key) {
    // A missing or unreadable file yields no lines and answers nullopt. Keys before the first
    // header belong to the section named "", and the first match wins.
    std::ifstream file(path);
    std::string line;
    std::string current;
    while (std::getline(file, line)) {
        line = Trim(line);
        std::string name;
        if (IsSection(line, &name)) {
            current = name;
            continue;
        }
        const size_t equals = line.find('=');
        if (current == section && equals != std::string::npos &&
            Trim(line.substr(0, equals)) == key) {
            return Trim(line.substr(equals + 1));
        }
    }
    return std::nullopt;
}

bool WriteIniValue(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value) {
    // A line break in the value would split the entry across lines.
    if (value.find_first_of("\r\n") != std::string::npos) {
        return false;
    }
    std::vector<std::string> lines;
    {
        std::ifstream file(path);
        std::string line;
        while (std::getline(file, line)) {
            lines.push_back(line);
        }
    }
    const std::string entry = key + "=" + value;
    bool inSection = false;
    bool done = false;
    size_t sectionEnd = std::string::npos;  // after the section's last line
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        const std::string line = Trim(lines[i]);
        std::string name;
        if (IsSection(line, &name)) {
            // A section named again later is entered again and sectionEnd moves to its header, so
            // a missing key lands in the last section of that name.
            inSection = name == section;
            if (inSection) {
                sectionEnd = i + 1;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        const size_t equals = line.find('=');
        if (equals != std::string::npos && Trim(line.substr(0, equals)) == key) {
            lines[i] = entry;
            done = true;
        } else if (!line.empty()) {
            sectionEnd = i + 1;
        }
    }
    if (!done) {
        if (sectionEnd == std::string::npos) {
            // With no such section a header is appended at the end and the entry follows it.
            lines.push_back("[" + section + "]");
            sectionEnd = lines.size();
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), entry);
    }
    // Every line, replaced or not, is written to path.tmp and renamed over path, so a failed write
    // leaves the old file in place; rename replaces the target in one step.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        for (const std::string& line : lines) {
            out << line << '\n';
        }
        out.flush();
        if (!out) {
            out.close();
            ::unlink(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::string InitialRecordFolder(std::string* problem) {
    DocumentsPlace place = DocumentsFolderPlace();
    // A Documents folder that is found but unusable as a record folder is reported through problem
    // and not returned.
    if (!place.folder.empty() && !UsableRecordFolder(place.folder)) {
        place = {{},
                 "the Documents folder's path is longer than " + std::to_string(kRecordFolderMax) +
                     " bytes or holds a line break"};
    }
    const std::string folder = place.folder;
    // problem is always overwritten, with an empty text when a folder was found.
    if (problem != nullptr) {
        *problem = place.problem;
    }
    // Without a Documents folder the configured RecPath is not consulted either.
    if (folder.empty()) {
        return {};
    }
    const std::string config = ConfigFile();
    // The config file is read only when the config folder exists, and an unusable RecPath also
    // falls back to the Documents folder.
    if (!platform::IsFolder(ConfigFolder())) {
        return folder;
    }
    const std::optional<std::string> configured = ReadIniValue(config, "Path", "RecPath");
    if (configured && UsableRecordFolder(*configured)) {
        return *configured;
    }
    return folder;
}

}  // namespace control
