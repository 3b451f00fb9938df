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
#include <unordered_set>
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
    // Across every MAC, of the replies whose sender is known: how many other cameras' replies
    // named this camera's listed address, the first few of their MAC texts, and how many hosts
    // sent replies naming it (both counted up to 10, as a mark says "more than 9").
    size_t sharingCount = 0;
    std::vector<std::string> sharingMacs;
    size_t addressSenders = 0;

    bool SourceDiffers() const { return !differingSource.empty(); }
    // How many different addresses the replies for this MAC named.
    size_t AddressCount() const { return namedAddresses.size(); }
};

// Why a list doubts a camera's replies, or "" for no doubt: "(reply came from 198.51.100.9)";
// then "(conflict: 2 addresses, the other 198.51.100.99)" when the replies named different
// addresses (the others than the listed one named), or "(2 senders named this address)" when
// different hosts answered naming the listed one, for this MAC or another, or "(2 cameras hold
// this address, the other 00:1A:2B:00:00:0B)" when another MAC answered from it: two cameras on
// one address break each other's streams.
std::string FoundCameraMark(const FoundCamera& camera);

// The question a list asks before it uses a doubtful row for `action` ("Connect", "Change"):
// the password typed next would go where the doubt is.
std::string DoubtQuestion(std::string_view address, std::string_view mark, std::string_view action);

// What a list shows for a doubtful camera in a column of its own, under kDoubtColumnTitle, so the
// doubt is seen without widening the address; the mark says why.
inline constexpr char kDoubtColumnTitle[] = "Reply";
inline constexpr char kDoubtWord[] = "Doubtful";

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
        // Other listed rows whose marks changed with this reply: show them again too.
        std::vector<size_t> remarked;
    };

    explicit FoundCameraTable(FoundCameraLimits limits = {}) : m_limits(limits) {}

    // source: where the datagram came from, when the transport knows.
    Added Add(const FindReply& reply, std::optional<in_addr> source);
    void Clear();
    // The camera of this MAC answered a network change from the address it now holds: its row
    // is that answer alone, the doubts about its earlier answers gone, and the rows it left and
    // joined are marked again. Returns every row whose mark changed, its own too.
    std::vector<size_t> Readdress(std::string_view mac, const std::string& address);

    const std::vector<FoundCamera>& Cameras() const { return m_cameras; }
    size_t Size() const { return m_cameras.size(); }
    // Replies for cameras past the bound since the last Clear.
    size_t Unlisted() const { return m_unlisted; }
    // kMoreCamerasAnswered once any camera was left out, else "".
    std::string OverflowLine() const;
    // The doubtful cameras by the address listed for them, each with its mark, for a status
    // line: "In doubt: 198.51.100.11 (conflict: 2 addresses, the other 198.51.100.99)."; "" for
    // none.
    std::string DoubtLine() const;
    // The status at the end of a search: "3 device(s) found.", then the overflow and doubt lines,
    // then extra (a warning about the search) when there is one.
    std::string EndOfSearchLine(std::string_view extra = {}) const;
    const FoundCameraLimits& Limits() const { return m_limits; }

private:
    // A reply that named an address: the MAC it gave (as a key) and where it came from.
    struct Namer {
        std::string macKey;
        std::string source;
    };
    // Every distinct namer of one address with a known sender, and what they add up to.
    struct AddressNamers {
        std::vector<Namer> namers;
        std::unordered_set<std::string> pairs;  // macKey + ' ' + source
        std::vector<std::string> macKeys;       // distinct, first first
        std::unordered_set<std::string> macSet;
        std::unordered_set<std::string> sources;
        std::vector<size_t> listed;  // the rows listed at this address among them
    };
    // What the marks of the rows at an address say of it: counts as far as a mark gives them,
    // and the MACs it may name.
    struct Shared {
        size_t macs = 0;
        size_t sources = 0;
        std::vector<std::string> firstMacs;
        bool operator==(const Shared&) const = default;
    };
    static Shared SharedOf(const AddressNamers& at);
    // Notes a reply of `row`'s camera; true when the marks of the rows at the address may change.
    bool NoteNamer(const std::string& address, const std::string& macKey, const std::string& source,
                   size_t row);
    // The row's shared-address fields from what its listed address was named by.
    void RefreshShared(size_t row);
    // Refreshes every row listed at the address; those whose marks changed, but `except`, are
    // added to `changed`.
    void RefreshListedAt(const std::string& address, size_t except, std::vector<size_t>& changed);

    FoundCameraLimits m_limits;
    std::vector<FoundCamera> m_cameras;
    // Row by MAC in lower case, so each reply is one look-up however long the list.
    std::unordered_map<std::string, size_t> m_rowByMac;
    // Every listed camera's replies by the address they named.
    std::unordered_map<std::string, AddressNamers> m_namersByAddress;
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
