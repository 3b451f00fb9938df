#pragma once
// Simulated cameras on the other host of a veth pair (tools/netns/pair-run): the fleet answering
// on port 2999 and their firmware pages on port 80, each at its own address, with a log of every
// file a camera received.
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "testing/camera_fleet.h"
#include "testing/peer_process.h"

namespace finder::fakes {

struct FleetCamera {
    const char* mac;
    const char* ip;
    int kind;  // the closing delimiter the camera's page expects
    const char* scenario;
    int board = 0;  // the find reply's board nibble: 0 Olvik, 2 Rundel
    int replyMs = 0;
};

// Bytes that no firmware-looking pattern or short read would hide.
inline std::string Firmware(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    bytes.back() = 'E';
    return bytes;
}

class FirmwareFleet {
public:
    // name keeps the scratch files of two fleets apart.
    FirmwareFleet(std::span<const FleetCamera> cameras, const std::string& name) {
        const char* peer = std::getenv("CAMSUITE_PEER_NETNS");
        const char* link = std::getenv("CAMSUITE_PEER_INTERFACE");
        std::string fleetConfig = R"({"cameras": [)";
        std::string pagesConfig = R"({"cameras": [)";
        for (const FleetCamera& c : cameras) {
            // Replaced, not added: a second fleet in one run finds the addresses there.
            std::string add = std::string("/usr/sbin/ip -n ") + peer + " addr replace " + c.ip +
                              "/24 dev " + link;
            m_addressed = m_addressed && std::system(add.c_str()) == 0;
            const char* sep = &c == cameras.data() ? "" : ",";
            fleetConfig += sep + std::string(R"({"mac": ")") + c.mac + R"(", "ip": ")" + c.ip +
                           R"(", "board": )" + std::to_string(c.board) +
                           R"(, "boot_hello_ms": 300})";
            pagesConfig += sep + std::string(R"({"ip": ")") + c.ip + R"(", "kind": )" +
                           std::to_string(c.kind) + R"(, "scenario": ")" + c.scenario +
                           R"(", "reply_ms": )" + std::to_string(c.replyMs) + "}";
        }
        m_fleetPath = testing_support::TempPath(name + "_fleet.json");
        m_pagesPath = testing_support::TempPath(name + "_pages.json");
        m_logPath = testing_support::TempPath(name + "_pages.log");
        testing_support::WriteFile(m_fleetPath, fleetConfig + "]}");
        testing_support::WriteFile(m_pagesPath, pagesConfig + "]}");
        testing_support::WriteFile(m_logPath, "");
        m_fleet = std::make_unique<testing_support::PeerProcess>(
            "camfleet.py", testing_support::BroadcastFleetArguments(m_fleetPath, "120"));
        m_pages = std::make_unique<testing_support::PeerProcess>(
            "camfw.py", std::vector<std::string>{"--config", m_pagesPath, "--port", "80", "--log",
                                                 m_logPath, "--lifetime", "120"});
    }
    ~FirmwareFleet() {
        m_pages.reset();
        m_fleet.reset();
        for (const std::string& path : {m_fleetPath, m_pagesPath, m_logPath})
            std::remove(path.c_str());
    }

    bool Ready() const { return m_addressed && m_fleet->Ready() && m_pages->Ready(); }

    // The log line of the file the camera at ip received, or "" when it received none.
    std::string FileLine(const std::string& ip) const {
        const std::string log = testing_support::ReadFile(m_logPath);
        const size_t at = log.find("{\"ip\": \"" + ip + "\", \"event\": \"file\"");
        return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
    }
    std::string Log() const { return testing_support::ReadFile(m_logPath); }

private:
    bool m_addressed = true;
    std::string m_fleetPath, m_pagesPath, m_logPath;
    std::unique_ptr<testing_support::PeerProcess> m_fleet;
    std::unique_ptr<testing_support::PeerProcess> m_pages;
};

}  // namespace finder::fakes
