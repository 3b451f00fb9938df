/*
 * Maps the port-2999 protocol's codes to display texts: a board-type nibble to a board name, a
 * board name to the update dialog's kind number, and the result codes of network-setup and
 * update-step replies to what the single and multiple dialogs show. The functions keep no state
 * and can be called in any order.
 */
#include "discovery/broadcast_tables.h"

#include <cstdio>

#include "discovery/broadcast_messages.h"

namespace discovery {

std::string_view BoardTypeText(uint8_t nibble) {
    switch (nibble) {
        case 0x0:
            return "Olvik";
        case 0x1:
            return "Pesmar";
        case 0x2:
            return "Rundel";
        // Nibbles 3 and 4 both name Sabrik.
        case 0x3:
        case 0x4:
            return "Sabrik";
        default:
            return "Unknown";
    }
}

int BoardKindOfText(std::string_view text) {
    if (text == "Olvik") {
        return 1;
    }
    if (text == "Pesmar") {
        return 2;
    }
    // Rundel and Sabrik share kind 3, so nibbles 2, 3 and 4 all give kind 3 once passed through
    // BoardTypeText.
    if (text == "Rundel" || text == "Sabrik") {
        return 3;
    }
    return 0;
}

NetworkSetupResultTexts NetworkSetupResultText(uint8_t code) {
    switch (code) {
        case kResultAccepted:
            // An accepted setup opens no box in the single dialog; only the multiple dialog's row
            // shows that the result is being checked.
            return {std::nullopt, "Checking..."};
        case kSetupResultFailed:
            return {"Error: Unknown", "Error: Unknown"};
        case kSetupResultPermissionDenied:
            // The box text breaks its line before the hint, while the row text keeps it on one
            // line.
            return {kPermissionDeniedBox,
                    "Error: Permission denied. (Please, check your ID or Password.)"};
        case kSetupResultInvalidAddress:
            return {"Error: Invalid address.", "Error: Invalid address."};
        case kSetupResultInvalidWebPort:
            return {"Error: Invalid web port.", "Error: Invalid web port."};
        case kSetupResultInvalidStreamPort:
            return {"Error: Invalid stream port.", "Error: Invalid stream port."};
        default:
            // Any other code leaves both texts empty, so neither dialog shows anything.
            return {};
    }
}

std::optional<std::string> UpdateStepResultText(uint8_t subCommand, uint8_t code) {
    // Step replies number their codes apart from setup replies: permission denied is 4 here, the
    // value that means an invalid address in a setup reply.
    switch (code) {
        case kResultAccepted:
            return std::nullopt;
        case kStepResultReceiveFailed:
            return "Error: Receiving the update file.";
        case kStepResultUpdateFailed:
            return "Error: Updating.";
        case kResultPermissionDenied:
            return std::string(kPermissionDeniedBox);
        case kStepResultBlocksLost:
            return "Error: Lost file blocks.";
        default:
            break;
    }
    // A code outside the table is shown only after an update start; code 0x07, for example, gives
    // "Error: Unknown error (07)" after a start and nothing after any other sub-command.
    if (subCommand != kSubUpdateStart) {
        return std::nullopt;
    }
    char text[48];
    std::snprintf(text, sizeof text, "Error: Unknown error (%02X)", code);
    return text;
}

}  // namespace discovery
