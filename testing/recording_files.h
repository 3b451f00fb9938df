#pragma once
// The files a test finds in a record folder. A page call that ends a recording returns before
// the file is finished: it keeps its temporary name until it is whole.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testing_support {

// The folder's files with this extension, sorted (recordings sort by their times).
inline std::vector<std::string> FilesIn(const std::string& folder, const std::string& extension) {
    std::vector<std::string> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.path().extension() == extension) {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The recordings that are whole, under their own names.
inline std::vector<std::string> FinishedRecordings(const std::string& folder) {
    std::vector<std::string> files = FilesIn(folder, ".avi");
    std::erase_if(files, [](const std::string& f) {
        return std::filesystem::path(f).filename().string().starts_with("QofTemp-");
    });
    return files;
}

}  // namespace testing_support
