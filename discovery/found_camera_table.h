#pragma once
// The cameras a Find heard, keyed by MAC, as both finders list them. Any host on the LAN can
// answer a find, for any MAC and naming any address, so the table never lets a reply's contents
// or its arrival order decide alone: it keeps where each reply came from beside the address it
// names, marks a row whose reply came from elsewhere, marks a MAC that answered with different
// addresses, and holds no more than a bound of cameras.
#include <netinet/in.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "discovery/broadcast_messages.h"

namespace discovery {

struct FoundCameraLimits {
    // Enough for any real LAN segment; a flood of forged MACs stops here.
    size_t maxCameras = 1024;
};

// One camera of the list: the first reply for its MAC, and what every reply for it said.
struct FoundCamera {
    FindReply reply;
    // The dotted source address of the first reply; empty where the transport did not say.
    std::string sourceAddress;
    // Every distinct address the replies for this MAC named, and came from, first one first.
    std::vector<std::string> namedAddresses;
    std::vector<std::string> sourceAddresses;
    // The first source that was not the address its reply named; empty for none.
    std::string differingSource;

    bool SourceDiffers() const { return !differingSource.empty(); }
    bool Conflict() const { return namedAddresses.size() > 1 || sourceAddresses.size() > 1; }
    // How many addresses answered for this MAC.
    size_t AddressCount() const;
};

// The line a list shows for a camera with something wrong about its replies, or "" for none:
// "(reply came from 198.51.100.9)", "(conflict: 2 addresses)", or both.
std::string FoundCameraMark(const FoundCamera& camera);

// The line under a list that could not hold every camera that answered.
inline constexpr char kMoreCamerasAnswered[] = "More cameras answered than are listed.";

class FoundCameraTable {
public:
    enum class Outcome {
        kAdded,      // a new row at the end
        kMarked,     // a listed row's marks changed: show it again
        kDuplicate,  // nothing new
        kOverflow,   // a new MAC past the bound: not listed
    };
    struct Added {
        Outcome outcome;
        size_t row = 0;  // for kAdded and kMarked
    };

    explicit FoundCameraTable(FoundCameraLimits limits = {}) : m_limits(limits) {}

    // source: where the datagram came from, when the transport knows.
    Added Add(const FindReply& reply, std::optional<in_addr> source);
    void Clear();

    const std::vector<FoundCamera>& Cameras() const { return m_cameras; }
    size_t Size() const { return m_cameras.size(); }
    // Replies for cameras past the bound since the last Clear.
    size_t Unlisted() const { return m_unlisted; }
    // kMoreCamerasAnswered once any camera was left out, else "".
    std::string OverflowLine() const;
    const FoundCameraLimits& Limits() const { return m_limits; }

private:
    FoundCameraLimits m_limits;
    std::vector<FoundCamera> m_cameras;
    // Row by MAC in lower case, so each reply is one look-up however long the list.
    std::unordered_map<std::string, size_t> m_rowByMac;
    size_t m_unlisted = 0;
};

// The dotted text of an address.
std::string DottedAddress(in_addr address);

// What a find reply says about a network change asked of one camera.
enum class ChangeConfirmation {
    kNotThisCamera,  // another MAC, or a reply that did not come from the address it names
    kOtherAddress,   // the camera, at an address other than the one asked for
    kConfirmed,      // the camera, at the address asked for
};

// askedAddress empty: the camera was asked for a dynamic address, so any address it names is
// the one it got.
ChangeConfirmation CheckChangeConfirmation(const FindReply& reply, std::string_view changedMac,
                                           std::string_view askedAddress,
                                           std::optional<in_addr> source);

}  // namespace discovery
