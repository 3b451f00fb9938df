#pragma once
// A 128-bit class or interface identity, written "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::com {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    friend bool operator==(const Guid&, const Guid&) = default;
};

// Upper-case hex in braces.
std::string GuidToString(const Guid& guid);
// Accepts the form with or without braces, either case; anything else is refused.
std::optional<Guid> ParseGuid(std::string_view text);
// For compile-time identities; text must be the braceless form.
Guid GuidFromLiteral(std::string_view text);

}  // namespace platform::com
