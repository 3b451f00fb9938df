#pragma once
// The class registry: a tree of keys holding named text values, kept in a text file under the
// user's data folder. Readers see either the old file or the new one, never half of one; one
// writer at a time.
//
// File form: "[key\path]" opens a key, "name=value" lines follow ("@" is the key's default
// value), ';' starts a comment line. Key names compare case-insensitively.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/guid.h"

namespace platform::com {

// What registration writes through; tests put a failing one in front of the file.
class RegistryStore {
public:
    virtual ~RegistryStore() = default;
    virtual std::optional<std::string> Get(std::string_view key, std::string_view name) const = 0;
    virtual bool KeyExists(std::string_view key) const = 0;
    // False for a name or value that cannot be stored (line breaks, '=' in a name, ...).
    virtual bool Set(std::string_view key, std::string_view name, std::string_view value) = 0;
    // Removes key and every key under it; false when there was none.
    virtual bool DeleteTree(std::string_view key) = 0;
};

class RegistryFile final : public RegistryStore {
public:
    // $CAMSUITE_REGISTRY, else $XDG_DATA_HOME/camsuite/registry, else
    // $HOME/.local/share/camsuite/registry; empty when none of them is set.
    static std::string DefaultPath();

    explicit RegistryFile(std::string path) : m_path(std::move(path)) {}

    // A missing file is an empty registry; an unreadable or malformed one is refused (so a
    // rewrite never drops what it could not read).
    bool Load();
    // Writes a temporary file beside the real one, syncs it and renames it over; makes the
    // folder when missing.
    bool Save() const;

    std::optional<std::string> Get(std::string_view key, std::string_view name) const override;
    bool KeyExists(std::string_view key) const override;
    bool Set(std::string_view key, std::string_view name, std::string_view value) override;
    bool DeleteTree(std::string_view key) override;

    const std::string& Path() const { return m_path; }

private:
    struct Key {
        std::string name;  // as first written
        std::map<std::string, std::string> values;
    };
    std::string m_path;
    std::map<std::string, Key> m_keys;  // by lower-cased path
};

// Holds an exclusive lock beside the registry file while alive, for a load-change-save cycle.
class RegistryLock {
public:
    explicit RegistryLock(const std::string& registryPath);
    ~RegistryLock();
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The class registered under ProgID text or "{CLSID}"; the library registered for clsid.
std::optional<Guid> ResolveClass(const RegistryStore& store, std::string_view progIdOrClsid);
std::optional<std::string> InprocServerPath(const RegistryStore& store, const Guid& clsid);

}  // namespace platform::com
