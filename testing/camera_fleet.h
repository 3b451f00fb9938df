#pragma once
// Simulated cameras answering finds by broadcast on the other host of a veth pair
// (tools/netns/pair-run), as both products' finders meet them.
#include <cstdlib>
#include <string>
#include <vector>

namespace testing_support {

// camfleet.py's command line for the cameras of config on the other host of the pair, answering
// finds by broadcast on the pair's link until lifetime (seconds) runs out.
inline std::vector<std::string> BroadcastFleetArguments(const std::string& config,
                                                        const char* lifetime) {
    std::vector<std::string> args{"--bind", "0.0.0.0", "--port", "2999", "--config", config};
    args.insert(args.end(), {"--lifetime", lifetime, "--broadcast-replies", "--broadcast-interface",
                             std::getenv("CAMSUITE_PEER_INTERFACE")});
    return args;
}

}  // namespace testing_support
