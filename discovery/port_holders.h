#pragma once
// Who else on this computer holds a UDP port. The kernel hands a unicast reply to only one of the
// sockets bound to a port, so a finder waiting for answers must say when another program shares
// its port: the answers may have gone there.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace discovery {

// One row of /proc/net/udp or /proc/net/udp6.
struct UdpSocketEntry {
    uint16_t localPort = 0;
    uint64_t inode = 0;
    bool operator==(const UdpSocketEntry&) const = default;
};

// The rows of such a table (heading included, as the kernel writes it); a row that does not read
// is skipped.
std::vector<UdpSocketEntry> ParseUdpTable(std::string_view text);

// The socket inode an /proc/PID/fd link names ("socket:[1234]"), or 0.
uint64_t SocketInodeOfLink(std::string_view link);

struct PortHolder {
    int pid = 0;
    std::string command;
    bool operator==(const PortHolder&) const = default;
};

// The sockets on a port besides one's own: the programs the system names, and how many sockets
// no readable process holds.
struct PortUse {
    std::vector<PortHolder> holders;
    size_t unnamed = 0;
    bool Empty() const { return holders.empty() && unnamed == 0; }
};

// What a finder tells the user about them; empty when nobody else holds the port.
std::string PortUseText(uint16_t port, const PortUse& use);

// Reads /proc/net/udp and /proc/net/udp6 (cheap): the inodes, ascending and each once, of the
// UDP sockets of this network namespace bound to port that are not in own.
std::vector<uint64_t> ForeignInodes(uint16_t port, std::span<const uint64_t> own);

// Names the processes holding the inodes, of those whose /proc/PID/fd this process may read; an
// inode no such process holds counts as unnamed. Costly: it reads every open file's link on the
// system, so a caller that asks often names the inodes only when they change.
PortUse Holders(std::span<const uint64_t> inodes);

// Keeps the newest warning a wait was given: another program may bind the port at any moment of
// the wait and leave it again, and the answers it took are still missing at the end.
void KeepPortWarning(std::string& kept, std::string now);

// Both: the foreign sockets on port, each mapped to its process where the system says.
PortUse ForeignPortUse(uint16_t port, std::span<const uint64_t> own);

}  // namespace discovery
