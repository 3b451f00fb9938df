#pragma once
// Hands a web address to the desktop's browser; no shell is involved.
#include <string_view>

namespace platform {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool Open(std::string_view url) = 0;
};

}  // namespace platform
