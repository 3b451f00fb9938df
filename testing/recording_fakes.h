#pragma once
// Message boxes, browsers and receive targets that only remember what they were given.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/broad_caster.h"
#include "platform/ui/prompt.h"
#include "platform/ui/url_opener.h"

namespace testing_support {

class RecordingPrompt final : public platform::Prompt {
public:
    void Show(std::string_view text) override { shown.emplace_back(text); }
    std::vector<std::string> shown;
};

class RecordingUrlOpener final : public platform::UrlOpener {
public:
    bool Open(std::string_view url) override {
        opened.emplace_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

class RecordingTarget final : public discovery::ReceiveTarget {
public:
    void OnReceiveData(std::span<const uint8_t> datagram) override {
        received.emplace_back(datagram.begin(), datagram.end());
    }
    void OnReceiveFrom(std::span<const uint8_t> datagram, in_addr source) override {
        sources.push_back(source);
        OnReceiveData(datagram);
    }
    std::vector<std::vector<uint8_t>> received;
    // Where each datagram came from, for those the broadcaster handed over with it.
    std::vector<in_addr> sources;
};

}  // namespace testing_support
