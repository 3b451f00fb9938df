#include "platform/storage/file_name.h"

namespace platform {
namespace {

bool IsControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

bool IsRefused(char c, std::string_view refused) {
    return c == '/' || refused.find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> FileNameProblem(std::string_view name, size_t maxBytes,
                                           std::string_view what, std::string_view refused) {
    const std::string subject(what);
    if (name.empty()) {
        return subject + " is empty";
    }
    if (name.size() > maxBytes) {
        return subject + " is longer than " + std::to_string(maxBytes) + " bytes";
    }
    if (name == "." || name == "..") {
        return subject + " \"" + std::string(name) + "\" names a folder";
    }
    for (const char c : name) {
        if (IsRefused(c, refused)) {
            return subject + " contains '" + c + "'";
        }
    }
    for (const char c : name) {
        if (IsControl(c)) {
            return subject + " contains a control character";
        }
    }
    return std::nullopt;
}

std::string CleanFileName(std::string_view name, size_t maxBytes, std::string_view refused) {
    std::string clean(name.substr(0, maxBytes));
    // A cut inside a character would leave a byte sequence no name was typed with.
    if (clean.size() < name.size()) {
        size_t end = clean.size();
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
            --end;
        }
        clean.resize(end);
    }
    for (char& c : clean) {
        if (IsControl(c) || IsRefused(c, refused)) {
            c = '_';
        }
    }
    if (FileNameProblem(clean, maxBytes, "", refused)) {
        return {};
    }
    return clean;
}

}  // namespace platform
