#pragma once
// `CDiskObject`: makes a folder path level by level and keeps a readable reason when it cannot.
// Paths are POSIX paths ('/' separators; a backslash is an ordinary character). Relative paths
// are taken from the current directory, which is only read, never changed: other threads of
// the host resolve paths against it at the same time.
#include <string>

namespace control {

class CDiskObject {
public:
    // 1 when every level of path is a folder afterwards; 0 with the error text set otherwise:
    // "CDiskObject internal error" for an empty path, else the system's text for the failing
    // level and that level's path ("Not a directory /a/file" when a file is in the way).
    int MakePath(const std::string& path);

    // Absolute and lexically normal ("." and ".." steps resolved, doubled '/' merged), with
    // one trailing '/'.
    static void AbsoluteDirectory(std::string& path);
    // Absolute and lexically normal; a relative path is joined to the current directory. Left
    // as it is when empty or when the current directory cannot be read.
    static void AbsolutePath(std::string& path);

    // The system's text for an errno value, a blank, then path.
    void SetErrorFromCode(int code, const std::string& path);

    // Empty after a call that succeeded.
    const std::string& GetErrorText() const { return m_error; }

private:
    std::string m_error;
};

}  // namespace control
