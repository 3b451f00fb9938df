/*
 * Holds the plain rules behind the camera update and reboot dialog. They decide which file kind a
 * board takes and why a row refuses a file, what text and percentage a row shows for a worker's
 * state, when a worker counts as finished, and which addresses the Add dialog expands from a
 * range. Every function works only on its arguments and keeps no state, so they can be called in
 * any order.
 */
#include "finder/core/camera_setup_rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "finder/core/camera_instance.h"

namespace finder {

// Matches are exact and case-sensitive, so "olvik" falls through to 0 and is treated as taking any
// file.
int BoardFileKind(std::string_view boardType) {
    if (boardType == "Olvik")
        return 1;
    if (boardType == "Pesmar")
        return 2;
    if (boardType == "Rundel" || boardType == "Sabrik")
        return 3;
    return 0;
}

// With board kind 3 and file kind 1, this gives "Can't update, 'dat' only.". With board kind 1 and
// file kind 2, it gives "Can't update, 'zf2' only.". Kind 0 gives nothing, whatever the file is.
std::optional<std::string> KindRefusal(int boardKind, int fileKind) {
    static const char* const kNames[] = {"", "zif", "zf2", "dat"};
    if (boardKind == 0 || boardKind == fileKind)
        return std::nullopt;
    // This check keeps the kNames index within 1..3 before the lookup below.
    if (fileKind < 1 || fileKind > 3)
        return std::string("Can't update, unknown file kind.");
    // A newer board's row names the one kind it takes: naming the file's kind there read as if
    // the board took only that.
    const int named = boardKind == 3 ? boardKind : fileKind;
    return std::string("Can't update, '") + kNames[named] + "' only.";
}

std::string UnknownFileKindText(std::string_view fileName) {
    return "Can't update, the kind of '" + std::string(fileName) +
           "' is unknown. \n\n('zif', 'zf2' or 'dat' only.)";
}

// Comparison is by exact text through the set, so an empty list or all-distinct entries give
// false. The first repeat returns at once.
bool HasDuplicateAddress(const std::vector<std::string>& addresses) {
    std::set<std::string> seen;
    for (const std::string& a : addresses)
        if (!seen.insert(a).second)
            return true;
    return false;
}

// Codes 3 to 6 have no named constant here. Only the network case uses wsaError, which is appended
// in brackets.
std::string ErrorRowText(int error, int wsaError) {
    switch (error) {
        case kErrorUnknown:
            return "ERROR : Unknown Error.";
        case kErrorPermission:
            return "ERROR : Authentication failed.";
        case 3:
            return "ERROR : Invalid address.";
        case 4:
            return "ERROR : Receiving the file failed.";
        case 5:
            return "ERROR : Updating failed.";
        case 6:
            return "ERROR : File blocks lost.";
        case kErrorVersion:
            return "ERROR : Version is not supported.";
        case kErrorNetwork:
            return "ERROR : Network failed. (" + std::to_string(wsaError) + ")";
        default:
            return "ERROR.";
    }
}

// The ordinal prefix marks the second and third file: fileIndex 1 gives "2nd Updating...", and
// fileIndex 0 or any other value gives no prefix. Unlisted states return nothing, so the row keeps
// its text.
std::optional<std::string> UpdateRowStatus(int state, int fileIndex, int error, int wsaError) {
    const char* ordinal = fileIndex == 1 ? "2nd " : fileIndex == 2 ? "3rd " : "";
    switch (state) {
        case kStateError:
            return ErrorRowText(error, wsaError);
        case kStateTimeout:
            return "Timeout, There is no response.";
        case kStateConnecting:
            return "Connecting...";
        case kStateUpdateRequested:
            return "Request.";
        case kStateUploading:
            return "File Upload.";
        case kStateWriting:
            return std::string(ordinal) + "Updating...";
        case kStateAllDone:
            return "Update Complete.";
        case kStateFailed:
            return std::string(ordinal) + "Update failed.";
        case kStateFileDone:
            return std::string(ordinal) + "Update success.";
        default:
            return std::nullopt;
    }
}

// States 8 and 28 are the values the worker header names kStateLeftOut and kStateRefused. They end
// a row that the dialog itself set aside.
bool UpdateEnded(int state) {
    return state == kStateError || state == kStateTimeout || state == 8 || state == kStateAllDone ||
           state == kStateFailed || state == 28;
}

// The smaller of sent and total is used, so the bar never passes 100. For example, 150 of 200
// bytes gives 75, and 250 of 200 gives 100.
int UpdatePercent(int state, size_t bytesSent, size_t bytesTotal) {
    if (state == kStateAllDone)
        return 100;
    if (bytesTotal == 0)
        return 0;
    return static_cast<int>(std::min(bytesSent, bytesTotal) * 100 / bytesTotal);
}

// Only the last octet varies. For a start ending in 10 and last "12", the result is three
// addresses ending in 10, 11 and 12. When last is below the start's octet, the loop never runs and
// the list is empty.
std::vector<std::string> AddressRange(std::string_view start, std::string_view last) {
    in_addr address{};
    if (::inet_pton(AF_INET, std::string(start).c_str(), &address) != 1)
        return {};
    const uint32_t host = ntohl(address.s_addr);
    const int d = static_cast<int>(host & 0xFF);
    int e = 0;
    auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), e);
    // The whole text must parse as a number in 1..254; otherwise the range collapses to the start
    // address alone.
    if (ec != std::errc() || end != last.data() + last.size() || e < 1 || e > 254)
        e = d;
    std::vector<std::string> out;
    for (int b = d; b <= e; ++b) {
        // The upper three octets are kept in host order and the loop value is ORed into the low
        // byte, then converted back to network order.
        in_addr one{htonl((host & 0xFFFFFF00u) | static_cast<uint32_t>(b))};
        char text[INET_ADDRSTRLEN];
        out.emplace_back(::inet_ntop(AF_INET, &one, text, sizeof text));
    }
    return out;
}

}  // namespace finder
