#pragma once
// Keeps the finder's broadcasts off networks that were not made for it: a broadcast may only go
// out where the process sees nothing but loopback and veth links it was told it may use.
#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

namespace finder {

// The namespace scripts name the veth links the finder may broadcast on here, separated by
// commas or spaces.
inline constexpr char kBroadcastInterfacesVariable[] = "CAMSUITE_BROADCAST_INTERFACES";

struct NetworkInterface {
    std::string name;
    bool loopback = false;
    bool veth = false;
};

// Every interface of the process's network namespace; empty when they cannot be listed.
std::vector<NetworkInterface> PresentInterfaces();
// The names in kBroadcastInterfacesVariable.
std::vector<std::string> AllowedBroadcastInterfaces();

// Why sending to destination (network order) through sockets on the named interfaces is refused,
// or nothing when it is allowed. A loopback destination needs every socket on a loopback
// interface; any other destination needs a namespace holding only loopback and allowed veths.
std::optional<std::string> BroadcastRefusal(in_addr_t destination,
                                            const std::vector<std::string>& socketInterfaces,
                                            const std::vector<NetworkInterface>& present,
                                            const std::vector<std::string>& allowed);

}  // namespace finder
