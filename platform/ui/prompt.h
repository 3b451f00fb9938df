#pragma once
// Message boxes, so that code which shows them can run headless.
#include <string_view>

namespace platform {

class Prompt {
public:
    virtual ~Prompt() = default;
    // An information box with an OK button; returns when it is closed.
    virtual void Show(std::string_view text) = 0;
};

}  // namespace platform
