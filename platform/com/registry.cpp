/*
 * Keeps the class registry in memory as a map from lower-cased key path to the key's spelling and
 * values. The map is loaded from and saved to a line-based text file. Set and DeleteTree change
 * only the map, so a change reaches disk only through Save. RegistryLock serialises a
 * load-change-save cycle between processes with flock on a separate lock file.
 */
#include "platform/com/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::com {

namespace {

std::string Lower(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return r;
}

bool HasLineBreakOrNul(std::string_view s) {
    // The explicit length 3 keeps the NUL in the set; a plain literal would stop at it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Keys are backslash paths without empty parts.
bool ValidKey(std::string_view key) {
    // A ']' would end the header early on reload, and a leading, trailing or doubled backslash
    // would create an empty path part.
    if (key.empty() || HasLineBreakOrNul(key) || key.find(']') != std::string_view::npos ||
        key.front() == '\\' || key.back() == '\\' || key.find("\\\\") != std::string_view::npos) {
        return false;
    }
    return true;
}

bool ValidName(std::string_view name) {
    // A name starting with '[' or ';' would read back as a header or a comment, and an '=' would
    // split the line in the wrong place.
    return !name.empty() && !HasLineBreakOrNul(name) && name.find('=') == std::string_view::npos &&
           name.front() != '[' && name.front() != ';';
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried; a zero-byte write counts as failure so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string RegistryFile::DefaultPath() {
    if (const char* p = std::getenv("CAMSUITE_REGISTRY"); p && *p) {
        return p;
    }
    if (const char* p = std::getenv("XDG_DATA_HOME"); p && *p == '/') {
        return std::string(p) + "/camsuite/registry";
    }
    if (const char* p = std::getenv("HOME"); p && *p == '/') {
        return std::string(p) + "/.local/share/camsuite/registry";
    }
    return {};
}

bool RegistryFile::Load() {
    m_keys.clear();
    if (m_path.empty()) {
        return false;
    }
    std::ifstream in(m_path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // Only a file that is truly absent counts as an empty registry; a file that exists but
        // cannot be opened fails.
        return !std::filesystem::exists(m_path, ec) && !ec;
    }
    std::string line;
    Key* current = nullptr;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']') {
                // Any malformed line discards everything read so far, so a later Save cannot write
                // back a truncated registry.
                m_keys.clear();
                return false;
            }
            const std::string key = line.substr(1, line.size() - 2);
            if (!ValidKey(key)) {
                m_keys.clear();
                return false;
            }
            // Headers that differ only in case land on the same key, and the later spelling wins.
            current = &m_keys[Lower(key)];
            current->name = key;
            continue;
        }
        const auto eq = line.find('=');
        if (current == nullptr || eq == std::string::npos || eq == 0) {
            m_keys.clear();
            return false;
        }
        // The line splits at the first '=', so a value may itself contain '='; a repeated name
        // keeps the last value.
        current->values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (in.bad()) {
        m_keys.clear();
        return false;
    }
    return true;
}

bool RegistryFile::Save() const {
    namespace fs = std::filesystem;
    if (m_path.empty()) {
        return false;
    }
    std::error_code ec;
    const fs::path target(m_path);
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
    }
    std::ostringstream text;
    text << "; camsuite class registry\n";
    for (const auto& [lower, key] : m_keys) {
        text << '\n' << '[' << key.name << "]\n";
        for (const auto& [name, value] : key.values) {
            text << name << '=' << value << '\n';
        }
    }
    // mkstemp rewrites the trailing XXXXXX in place, which is why temp is mutable; putting the
    // file beside the target keeps the rename on one file system.
    std::string temp = m_path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    // The data is synced before the rename, so the real path never names a partly written file.
    const bool written = WriteAll(fd, text.str()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), m_path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> RegistryFile::Get(std::string_view key, std::string_view name) const {
    const auto k = m_keys.find(Lower(key));
    if (k == m_keys.end()) {
        return std::nullopt;
    }
    const auto v = k->second.values.find(std::string(name));
    if (v == k->second.values.end()) {
        return std::nullopt;
    }
    return v->second;
}

bool RegistryFile::KeyExists(std::string_view key) const {
    return m_keys.count(Lower(key)) != 0;
}

bool RegistryFile::Set(std::string_view key, std::string_view name, std::string_view value) {
    if (!ValidKey(key) || !ValidName(name) || HasLineBreakOrNul(value)) {
        return false;
    }
    // Every parent exists too, as in a tree.
    for (size_t pos = key.find('\\'); pos != std::string_view::npos;
         pos = key.find('\\', pos + 1)) {
        // For the key CLSID\{x}\InprocServer32 this creates CLSID and CLSID\{x} as empty keys if
        // they are missing, keeping the first spelling.
        Key& parent = m_keys[Lower(key.substr(0, pos))];
        if (parent.name.empty()) {
            parent.name = std::string(key.substr(0, pos));
        }
    }
    Key& k = m_keys[Lower(key)];
    if (k.name.empty()) {
        k.name = std::string(key);
    }
    k.values[std::string(name)] = std::string(value);
    return true;
}

bool RegistryFile::DeleteTree(std::string_view key) {
    const std::string lower = Lower(key);
    // The trailing backslash stops a delete of CLSID\A from also removing a sibling such as
    // CLSID\AB.
    const std::string prefix = lower + "\\";
    bool any = false;
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        if (it->first == lower || it->first.compare(0, prefix.size(), prefix) == 0) {
            it = m_keys.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

RegistryLock::RegistryLock(const std::string& registryPath) {
    namespace fs = std::filesystem;
    if (registryPath.empty()) {
        return;
    }
    std::error_code ec;
    const fs::path target(registryPath);
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
    }
    m_fd = ::open((registryPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0) {
        // Blocks until the lock is free and retries on signals; any other error leaves Held false.
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                break;
            }
        }
    }
}

RegistryLock::~RegistryLock() {
    if (m_fd >= 0) {
        ::close(m_fd);  // releases the lock
    }
}

std::optional<Guid> ResolveClass(const RegistryStore& store, std::string_view progIdOrClsid) {
    if (const auto g = ParseGuid(progIdOrClsid)) {
        if (store.KeyExists("CLSID\\" + GuidToString(*g))) {
            return g;
        }
        return std::nullopt;
    }
    // A ProgID containing a backslash could address a deeper key, so it is refused.
    if (progIdOrClsid.empty() || progIdOrClsid.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    const auto text = store.Get(std::string(progIdOrClsid) + "\\CLSID", "@");
    if (!text) {
        return std::nullopt;
    }
    return ParseGuid(*text);
}

std::optional<std::string> InprocServerPath(const RegistryStore& store, const Guid& clsid) {
    return store.Get("CLSID\\" + GuidToString(clsid) + "\\InprocServer32", "@");
}

}  // namespace platform::com
