/*
 * Lists the process's network interfaces with their loopback and veth flags, and reads the allowed
 * veth names from the environment. It then decides whether a broadcast may go out.
 * BroadcastRefusal takes both lists as arguments instead of gathering them itself.
 */
#include "core/broadcast_guard.h"

#include <arpa/inet.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/net/unique_fd.h"

namespace finder {
namespace {

// Asks for the driver name through the ethtool ioctl. The interface counts as veth only when the
// ioctl succeeds and the name is exactly veth, because strncmp stops at the terminator. The
// bounded copy leaves the zeroed ifreq's last name byte as terminator.
bool IsVeth(int fd, const char* name) {
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_data = reinterpret_cast<char*>(&info);
    return ::ioctl(fd, SIOCETHTOOL, &request) == 0 &&
           std::strncmp(info.driver, "veth", sizeof info.driver) == 0;
}

bool IsLoopback(int fd, const char* name) {
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    return ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_LOOPBACK) != 0;
}

const NetworkInterface* Find(const std::vector<NetworkInterface>& present,
                             const std::string& name) {
    auto it = std::find_if(present.begin(), present.end(),
                           [&](const NetworkInterface& i) { return i.name == name; });
    return it == present.end() ? nullptr : &*it;
}

}  // namespace

std::vector<NetworkInterface> PresentInterfaces() {
    std::vector<NetworkInterface> present;
    platform::UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    struct if_nameindex* names = ::if_nameindex();
    if (!probe.Valid() || names == nullptr) {
        if (names != nullptr) {
            ::if_freenameindex(names);
        }
        return present;
    }
    // The list ends at an entry with index zero. Each interface costs two ioctls on the probe
    // socket.
    for (struct if_nameindex* n = names; n->if_index != 0 && n->if_name != nullptr; ++n) {
        present.push_back(
            {n->if_name, IsLoopback(probe.Get(), n->if_name), IsVeth(probe.Get(), n->if_name)});
    }
    ::if_freenameindex(names);
    return present;
}

std::vector<std::string> AllowedBroadcastInterfaces() {
    std::vector<std::string> allowed;
    const char* value = std::getenv(kBroadcastInterfacesVariable);
    std::string text = value != nullptr ? value : "";
    // Splits on commas and spaces and drops empty pieces. For "veth0, veth1" the loop yields veth0
    // at 0..5, then an empty piece at 6 that is skipped, then veth1 from 7 to the end. An unset
    // variable gives an empty list.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(", ", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            allowed.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return allowed;
}

std::optional<std::string> BroadcastRefusal(in_addr_t destination,
                                            const std::vector<std::string>& socketInterfaces,
                                            const std::vector<NetworkInterface>& present,
                                            const std::vector<std::string>& allowed) {
    // If the interfaces cannot be listed, every destination is refused, loopback included.
    if (present.empty()) {
        return std::string("Broadcast refused: the network interfaces cannot be listed.");
    }
    // The top byte of the host-order address marks a 127.x.y.z destination. Such a destination
    // only needs each socket interface to be a listed loopback one, and an empty socket list
    // passes.
    if ((ntohl(destination) >> 24) == 127) {
        for (const std::string& name : socketInterfaces) {
            const NetworkInterface* found = Find(present, name);
            if (found == nullptr || !found->loopback) {
                return "Broadcast refused: a loopback destination through interface '" + name +
                       "', which is not loopback.";
            }
        }
        return std::nullopt;
    }
    // Other destinations ignore the sockets and need the whole namespace to hold only loopback
    // links and listed veths. One extra link refuses every broadcast.
    for (const NetworkInterface& i : present) {
        bool allowedVeth =
            i.veth && std::find(allowed.begin(), allowed.end(), i.name) != allowed.end();
        if (!i.loopback && !allowedVeth) {
            return "Broadcast refused: interface '" + i.name +
                   "' is neither loopback nor a veth named in " + kBroadcastInterfacesVariable +
                   ".";
        }
    }
    return std::nullopt;
}

}  // namespace finder
