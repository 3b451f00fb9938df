#pragma once
// The port-2999 protocol's tables: board types of a find reply and the texts the dialogs show for
// result codes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace discovery {

// Result codes.
inline constexpr uint8_t kResultAccepted = 1;
inline constexpr uint8_t kSetupResultFailed = 2;
inline constexpr uint8_t kSetupResultPermissionDenied = 3;
inline constexpr uint8_t kSetupResultInvalidAddress = 4;
inline constexpr uint8_t kSetupResultInvalidWebPort = 5;
inline constexpr uint8_t kSetupResultInvalidStreamPort = 6;
// Reboot, reset, update-ready and update-step replies.
inline constexpr uint8_t kResultPermissionDenied = 4;
inline constexpr uint8_t kStepResultReceiveFailed = 2;
inline constexpr uint8_t kStepResultUpdateFailed = 3;
inline constexpr uint8_t kStepResultBlocksLost = 5;

inline constexpr std::string_view kPermissionDeniedBox =
    "Error: Permission denied. \n (Please, check your ID or Password.)";
inline constexpr std::string_view kResetFailedText = "Reset : Failed.";

// "Olvik", "Pesmar", "Rundel", "Sabrik" or "Unknown", from the high nibble of a find reply's
// byte 8.
std::string_view BoardTypeText(uint8_t nibble);
// The board kind the update dialog derives from a board text: 1 to 3, 0 for any other text.
int BoardKindOfText(std::string_view text);

struct NetworkSetupResultTexts {
    std::optional<std::string_view> singleBox;    // the single dialog's message box
    std::optional<std::string_view> multipleRow;  // the multiple dialog's row status
};
NetworkSetupResultTexts NetworkSetupResultText(uint8_t code);

// The single dialog's message for an update-step reply: nothing for success, and for a code
// outside the table only after an update start (sub-command 3).
std::optional<std::string> UpdateStepResultText(uint8_t subCommand, uint8_t code);

}  // namespace discovery
