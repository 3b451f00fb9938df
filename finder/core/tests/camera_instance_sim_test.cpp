// A camera worker's reply reader against the simulated fleet (tools/camsim/camfleet.py) on
// loopback: its own network change with the confirming find, and the replies of the UDP
// firmware steps. The test sends what the driving dialog would and hands every reply to the
// worker as its reader does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/broadcast_messages.h"
#include "finder/core/camera_instance.h"
#include "finder/core/update_sender.h"
#include "platform/net/socket_io.h"
#include "platform/net/unique_fd.h"
#include "testing/peer_process.h"
#include "testing/test_process.h"

namespace finder {
namespace {

// The one camera's MAC is used in the fleet's config, the worker and every request's auth. It is
// upper case here, while one case has the fleet report it in lower case.
const char kMac[] = "00:1A:2B:00:00:0A";

// Each case restarts the fleet with its own config and talks to it over a loopback UDP socket. No
// reader thread runs: Pump takes each reply from that socket and hands it to the worker by hand,
// so state changes happen only inside Pump.
class CameraInstanceSimTest : public ::testing::Test {
protected:
    // One camera at 198.51.100.11, static, with the fields given (JSON members) added.
    void StartFleet(const std::string& fields) {
        // The previous fleet goes before the new one starts, so each case gets a fresh process
        // reading its own config.
        m_fleet.reset();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The config file is named after the running test, so each test writes its own.
        std::string config = testing_support::TempPath(name + ".json");
        testing_support::WriteFile(config, std::string(R"({"cameras": [{"mac": ")") + kMac +
                                               R"(", "ip": "198.51.100.11")" +
                                               (fields.empty() ? "" : ", " + fields) + "}]}");
        m_fleet = std::make_unique<testing_support::PeerProcess>(
            "camfleet.py", std::vector<std::string>{"--config", config, "--lifetime", "60"});
        ASSERT_TRUE(m_fleet->Ready());
        m_to.sin_family = AF_INET;
        // Requests go to whatever port the fleet reported once it was ready, on 127.0.0.1.
        m_to.sin_port = htons(static_cast<uint16_t>(m_fleet->Port()));
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_socket.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The socket binds loopback with port 0, so the kernel picks a free port. Pump reads the
        // fleet's replies from this same socket, which sent the requests.
        ASSERT_EQ(::bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    }

    // This is true only when sendto took the whole datagram in one call.
    bool Send(std::span<const uint8_t> datagram) {
        return ::sendto(m_socket.Get(), datagram.data(), datagram.size(), 0,
                        reinterpret_cast<const sockaddr*>(&m_to),
                        sizeof m_to) == static_cast<ssize_t>(datagram.size());
    }

    // Hands the camera's replies to the worker until its state leaves `from`; false when none
    // moved it within the window.
    bool Pump(CCameraInstance& camera, int from, int windowMs = 10000) {
        // One deadline covers the whole wait, not each datagram. Each poll gets only the
        // milliseconds left, so replies that leave the state unchanged cannot stretch the window.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowMs);
        while (camera.m_nState.load() == from) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // When time has run out or poll reports anything but ready, Pump returns false and the
            // caller's ASSERT fails the case.
            if (left.count() <= 0 ||
                platform::WaitFor(m_socket.Get(), POLLIN, static_cast<int>(left.count())) !=
                    platform::WaitResult::kReady)
                return false;
            uint8_t buffer[1600];
            ssize_t n = ::recv(m_socket.Get(), buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            // The worker gets exactly the bytes received, as its own reader would pass them.
            camera.HandleReply({buffer, static_cast<size_t>(n)});
        }
        return true;
    }

    // A worker for the fleet's camera whose find requests go to the fleet.
    std::unique_ptr<CCameraInstance> Camera() {
        // The worker's current address, mask, gateway and mode match the fleet's camera. Its
        // m_broadcast sends through Send and counts into m_finds, so a test can tell whether a
        // confirming find went out.
        auto camera = std::make_unique<CCameraInstance>();
        camera->m_strMacAddress = kMac;
        camera->m_strIPAddress = "198.51.100.11";
        camera->m_strSubnetMask = "255.255.255.0";
        camera->m_strGateway = "198.51.100.1";
        camera->m_strIPMode = "Static";
        camera->m_broadcast = [this](std::span<const uint8_t> d) {
            ++m_finds;
            return Send(d);
        };
        return camera;
    }

    std::unique_ptr<testing_support::PeerProcess> m_fleet;
    platform::UniqueFd m_socket;
    sockaddr_in m_to{};
    // This counts the find requests the worker sent. The change test resets it for each case.
    int m_finds = 0;
};

// Each case sends the network setup request the dialog would and pumps until the state leaves
// "sent". An accepted change moves the worker to confirming and sends one find, whose reply is
// pumped in turn. A refusal ends the case with no find sent.
TEST_F(CameraInstanceSimTest, OwnNetworkChangeIsConfirmedByTheCamerasFindReply) {
    // In the dynamic case the fleet reports the MAC in lower case. The worker still takes the
    // reply as its own and keeps the address the camera reports, 198.51.100.11.
    struct Case {
        const char* name;
        const char* camera;  // fleet scenario
        const char* password;
        discovery::AddressSetting setting;
        const char* ip;
        const char* newMode;
        int state;  // after the change reply, and the confirmation when there is one
        int error;
        const char* address;  // the worker's address afterwards
        const char* mode;
    } cases[] = {
        {"static address confirmed", "", "brelk", discovery::AddressSetting::kStatic,
         "198.51.100.31", "Static", kStateChangeConfirmed, kErrorNone, "198.51.100.31", "Static"},
        {"dynamic takes what the camera reports", R"("mac_case": "lower")", "brelk",
         discovery::AddressSetting::kDynamic, "", "Dynamic", kStateChangeConfirmed, kErrorNone,
         "198.51.100.11", "Dynamic"},
        {"wrong password", "", "wrong", discovery::AddressSetting::kStatic, "198.51.100.31",
         "Static", kStateError, kErrorPermission, "198.51.100.11", "Static"},
        {"network address refused", "", "brelk", discovery::AddressSetting::kStatic, "198.51.100.0",
         "Static", kStateError, kErrorAddress, "198.51.100.11", "Static"},
        {"applied differently", R"("setup": "applied-differently")", "brelk",
         discovery::AddressSetting::kStatic, "198.51.100.31", "Static", kStateError, kErrorNone,
         "198.51.100.11", "Static"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartFleet(c.camera);
        m_finds = 0;
        auto camera = Camera();
        camera->m_strNewIPAddress = c.ip;
        // An empty ip, as in the dynamic case, also leaves the new mask and gateway empty; `*c.ip`
        // tests only the first character.
        camera->m_strNewSubnetMask = *c.ip ? "255.255.255.0" : "";
        camera->m_strNewGateway = *c.ip ? "198.51.100.1" : "";
        camera->m_strNewIPMode = c.newMode;
        discovery::NetworkSetupRequest request;
        request.auth = {kMac, "admin", c.password};
        request.addressSetting = c.setting;
        // Only a static request carries an address, mask and gateway.
        if (c.setting == discovery::AddressSetting::kStatic) {
            request.ipAddress = c.ip;
            request.subnetMask = "255.255.255.0";
            request.gateway = "198.51.100.1";
        }
        // As the dialog does before sending, the worker is put in the sent state with an 11-tick
        // countdown.
        camera->m_nState = kStateChangeSent;
        camera->ArmTimeout(11);
        ASSERT_TRUE(Send(*request.Build()));
        ASSERT_TRUE(Pump(*camera, kStateChangeSent));
        // Only an accepted change reaches confirming. Exactly one find must have gone out then,
        // and its reply is pumped until the state moves on again.
        if (camera->m_nState.load() == kStateConfirming) {
            EXPECT_EQ(m_finds, 1);
            ASSERT_TRUE(Pump(*camera, kStateConfirming));
        } else {
            EXPECT_EQ(m_finds, 0) << "no confirmation after a refusal";
        }
        EXPECT_EQ(camera->m_nState.load(), c.state);
        EXPECT_EQ(camera->m_nError.load(), c.error);
        EXPECT_EQ(camera->m_strIPAddress, c.address);
        EXPECT_EQ(camera->m_strIPMode, c.mode);
    }
}

// A camera that never answers the change leaves the worker to its countdown.
TEST_F(CameraInstanceSimTest, SilentCameraTimesTheChangeOut) {
    StartFleet(R"("setup": "silent")");
    auto camera = Camera();
    camera->m_nState = kStateChangeSent;
    camera->ArmTimeout(11);
    discovery::NetworkSetupRequest request;
    request.auth = {kMac, "admin", "brelk"};
    request.addressSetting = discovery::AddressSetting::kStatic;
    request.ipAddress = "198.51.100.31";
    request.subnetMask = "255.255.255.0";
    request.gateway = "198.51.100.1";
    ASSERT_TRUE(Send(*request.Build()));
    // A silent camera lets the 1.5 s pump see nothing, so it returns false and the state stays
    // put.
    EXPECT_FALSE(Pump(*camera, kStateChangeSent, 1500));
    // Ticks are counted by hand, not by the clock. With 11 armed, ten ticks leave the worker
    // waiting and the eleventh times it out.
    for (int i = 0; i < 10; ++i)
        camera->CountdownTick();
    EXPECT_EQ(camera->m_nState.load(), kStateChangeSent);
    camera->CountdownTick();
    EXPECT_EQ(camera->m_nState.load(), kStateTimeout);
    // No find goes out for a change that was never answered.
    EXPECT_EQ(m_finds, 0);
}

// Each case walks the UDP update in the dialog's order: start, then the blocks if the start was
// accepted and the case sends them, then the write. A refusal at any step stops the walk.
TEST_F(CameraInstanceSimTest, UdpUpdateStepsFollowTheCamerasReplies) {
    struct Case {
        const char* name;
        const char* camera;
        const char* password;
        bool sendBlocks;
        int endState;
        int error;
    } cases[] = {
        {"every step accepted", "", "brelk", true, kStateWriteAccepted, kErrorNone},
        {"wrong password at the start", "", "wrong", true, kStateError, kErrorPermission},
        {"a block lost", R"("drop_block": 2)", "brelk", true, kStateError, kErrorBlocksLost},
        {"write without the blocks", "", "brelk", false, kStateError, kErrorUpdating},
    };
    // The file is 3172 bytes of 'F', written once and reused by every case.
    const std::string firmware(3 * 1024 + 100, 'F');
    const std::string path = testing_support::TempPath("camera_instance_sim.fw");
    testing_support::WriteFile(path, firmware);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartFleet(c.camera);
        auto camera = Camera();
        // The sender's callback maps Send's bool to 0 or -1.
        CUpdateSender sender([this](std::span<const uint8_t> d) { return Send(d) ? 0 : -1; },
                             std::chrono::milliseconds(1));
        camera->m_nState = kStateUpdateStartSent;
        camera->ArmTimeout(10);
        ASSERT_EQ(sender.UpdateStart(path, kMac, "admin", c.password), 0);
        ASSERT_TRUE(Pump(*camera, kStateUpdateStartSent));
        // Blocks go out only after an accepted start. In the "write without the blocks" case they
        // are skipped, and the write goes straight after the start.
        if (camera->m_nState.load() == kStateUpdateStartAccepted && c.sendBlocks) {
            camera->m_nState = kStateBlocksSent;
            camera->ArmTimeout(10);
            ASSERT_EQ(sender.UpdateTransfer(kMac), 0);
            ASSERT_TRUE(Pump(*camera, kStateBlocksSent));
        }
        // The write follows accepted blocks, or directly follows the start when the case sends
        // none. After a wrong password the state is already an error and both steps are skipped.
        if (camera->m_nState.load() == kStateBlocksAccepted || !c.sendBlocks) {
            camera->m_nState = kStateWriteSent;
            camera->ArmTimeout(60);
            ASSERT_EQ(sender.UpdateWrite(kMac), 0);
            ASSERT_TRUE(Pump(*camera, kStateWriteSent));
        }
        EXPECT_EQ(camera->m_nState.load(), c.endState);
        EXPECT_EQ(camera->m_nError.load(), c.error);
        // Sixty ticks after the last reply must leave the end state alone. That holds even for the
        // 60-tick write wait, which shows each final reply disarmed the countdown.
        for (int i = 0; i < 60; ++i)
            camera->CountdownTick();
        EXPECT_EQ(camera->m_nState.load(), c.endState) << "the last reply ended the countdown";
    }
}

// Blocks for a camera that was never asked to take a file: it failed receiving it.
TEST_F(CameraInstanceSimTest, BlocksWithoutAStartAreReportedAsNotReceived) {
    StartFleet("");
    auto camera = Camera();
    const std::vector<uint8_t> data(100, 0x5A);
    camera->m_nState = kStateBlocksSent;
    camera->ArmTimeout(10);
    // A block request with valid credentials reaches a fleet that never got a start. The worker,
    // waiting for blocks, takes the refusal as a receiving error.
    ASSERT_TRUE(Send(*discovery::UpdateBlockRequest{{kMac, "admin", "brelk"}, 1, 1, data}.Build()));
    ASSERT_TRUE(Pump(*camera, kStateBlocksSent));
    EXPECT_EQ(camera->m_nState.load(), kStateError);
    EXPECT_EQ(camera->m_nError.load(), kErrorReceiving);
}

}  // namespace
}  // namespace finder
