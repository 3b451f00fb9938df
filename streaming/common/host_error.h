#pragma once
// How a core Error reaches a host: the code and text of the exported GetError calls. Only here
// are the steps turned into the fixed texts the hosts know.
#include <cstdint>
#include <optional>
#include <string>

#include "streaming/common/error.h"

namespace streaming {

// The two libraries report the same failures with slightly different texts.
enum class HostDialect : uint8_t { kTolvane, kMirrasol };

struct HostError {
    unsigned long code = 0;
    std::string text;
    bool operator==(const HostError&) const = default;
};

// The code and text a host reads for error; none when the failure is not one a host is told of
// (an unreadable reply, a TEARDOWN, an HTTP send): its previous error then stays in place.
std::optional<HostError> ForHost(const Error& error, HostDialect dialect = HostDialect::kTolvane);

}  // namespace streaming
