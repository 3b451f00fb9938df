/*
 * Makes every missing folder of a path, level by level, and records a readable reason at the first
 * level that fails. MakePath first turns the path into an absolute, lexically normal form with one
 * trailing '/' through AbsoluteDirectory and AbsolutePath. It then creates each prefix that ends
 * before a '/'. A failure goes through SetErrorFromCode, which joins the trimmed system text and
 * the failing prefix into m_error.
 */
#include "control/core/disk_object.h"

#include <filesystem>
#include <system_error>

#include "platform/storage/file_system.h"

namespace control {
namespace {

// Strips spaces, tabs, CR and LF from both ends; text made only of these becomes empty.
std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

int CDiskObject::MakePath(const std::string& path) {
    m_error.clear();
    if (path.empty()) {
        m_error = "CDiskObject internal error";
        return 0;
    }
    std::string folder = path;
    AbsoluteDirectory(folder);
    // Each level from the root down; "/" itself always exists.
    std::string reached;
    // Starting at 1 skips the root's '/'; for "/a/b/" the loop makes "/a", then "/a/b", and ends
    // when start reaches the size, 5.
    size_t start = 1;
    while (start < folder.size()) {
        const size_t slash = folder.find('/', start);
        reached = folder.substr(0, slash);
        start = slash + 1;
        // A nonzero result is taken as an errno value, and the path reached so far names the
        // failing level.
        const int error = platform::MakeFolder(reached);
        if (error != 0) {
            SetErrorFromCode(error, reached);
            return 0;
        }
    }
    return 1;
}

void CDiskObject::AbsoluteDirectory(std::string& path) {
    AbsolutePath(path);
    // The trailing '/' lets MakePath's loop find a separator after the last level too.
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
}

void CDiskObject::AbsolutePath(std::string& path) {
    if (path.empty()) {
        return;
    }
    // lexically_normal works on the text alone; with current directory "/home/x", "a/./b/../c"
    // becomes "/home/x/a/c".
    std::filesystem::path full(path);
    if (full.is_relative()) {
        std::error_code error;
        const std::filesystem::path current = std::filesystem::current_path(error);
        // Without a readable current directory the path stays relative and unnormalised.
        if (error) {
            return;
        }
        full = current / full;
    }
    path = full.lexically_normal().string();
}

void CDiskObject::SetErrorFromCode(int code, const std::string& path) {
    // Trimming drops any line end the system text carries, so the message reads "text path".
    m_error = Trim(platform::ErrnoText(code)) + " " + path;
}

}  // namespace control
