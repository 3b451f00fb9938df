// Requests built here and replies read here, against the simulated camera fleet
// (tools/camsim/camfleet.py), which packs the protocol on its own. Loopback unicast only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/broadcast_messages.h"
#include "discovery/broadcast_tables.h"
#include "platform/net/socket_io.h"
#include "platform/net/unique_fd.h"
#include "testing/peer_process.h"

namespace discovery {
namespace {

using Clock = std::chrono::steady_clock;

// Camera B's MAC is lowercase while A and C are uppercase, so lookups and FromCamera are exercised
// across letter case.
const char kCameraA[] = "00:1A:2B:00:00:0A";
const char kCameraB[] = "00:1a:2b:00:00:0b";
const char kCameraC[] = "00:1A:2B:00:00:0C";

// Three cameras: static, dynamic and one that does not report its mode, with full-width texts
// on the second.
const char kThreeCameras[] = R"({"cameras": [
  {"mac": "00:1A:2B:00:00:0A", "board": 0, "firmware": "v2.0.1", "ip": "198.51.100.11",
   "mask": "255.255.255.0", "gateway": "198.51.100.1", "mode": "static",
   "web_port": 80, "stream_port": 554},
  {"mac": "00:1a:2b:00:00:0b", "board": 4, "firmware": "firmware-version-20c",
   "ip": "198.051.100.0012", "mask": "255.255.255.128", "gateway": "198.51.100.129",
   "mode": "dynamic", "web_port": 3080, "stream_port": 3554},
  {"mac": "00:1A:2B:00:00:0C", "board": 9, "firmware": "v0", "ip": "198.51.100.13",
   "mask": "255.255.0.0", "gateway": "0.0.0.0", "mode": null,
   "web_port": 65535, "stream_port": 1}
]})";

// Builds credentials for the given MAC with the user and password the fleet accepts; the refusal
// cases change one of these fields.
AuthFields Admin(const std::string& mac) {
    return AuthFields{mac, "admin", "brelk"};
}

class CamFleetTest : public ::testing::Test {
protected:
    // One camera with its scenario fields, as a JSON object's members.
    static std::string OneCamera(const std::string& scenario) {
        // Scenario fields are appended after a comma inside the single camera object; an empty
        // scenario adds nothing, so the JSON stays well formed.
        return std::string(R"({"cameras": [{"mac": "00:1A:2B:00:00:0A", "ip": "198.51.100.11",)"
                           R"( "mask": "255.255.255.0", "gateway": "198.51.100.1",)"
                           R"( "web_port": 80, "stream_port": 554)") +
               (scenario.empty() ? "" : ", " + scenario) + "}]}";
    }

    // Writes the config to a temp file named after the current test and starts the fleet script on
    // it with a 60 s lifetime. It then aims at the fleet's reported port on loopback. Table tests
    // call this once per case, replacing the previous fleet object and socket.
    void Start(const std::string& config) {
        std::string path = testing_support::TempPath(
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".json");
        testing_support::WriteFile(path, config);
        m_configPath = path;
        m_fleet = std::make_unique<testing_support::PeerProcess>(
            "camfleet.py", std::vector<std::string>{"--config", path, "--lifetime", "60"});
        ASSERT_TRUE(m_fleet->Ready());
        m_fleetAddress.sin_family = AF_INET;
        m_fleetAddress.sin_port = htons(static_cast<uint16_t>(m_fleet->Port()));
        m_fleetAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

        // The local address leaves port 0, so the kernel picks a free port, and replies to sends
        // from this socket arrive on it.
        m_socket.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(m_socket.Valid());
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    }

    // Fails with the build error text when the request could not be built, and requires the whole
    // datagram to go out in one sendto.
    void Send(const Result<Datagram, BuildError>& built) {
        ASSERT_TRUE(built.Ok()) << ErrorText(built.Error());
        ASSERT_EQ(
            ::sendto(m_socket.Get(), built->data(), built->size(), 0,
                     reinterpret_cast<const sockaddr*>(&m_fleetAddress), sizeof m_fleetAddress),
            static_cast<ssize_t>(built->size()));
    }

    // Datagrams from the fleet until count have come or windowMs has passed.
    std::vector<Datagram> Receive(size_t count, int windowMs) {
        std::vector<Datagram> received;
        auto deadline = Clock::now() + std::chrono::milliseconds(windowMs);
        // Stops at count datagrams, at the deadline, on any poll result but ready, or on a receive
        // error. The time left is recomputed each turn, so the whole call stays within windowMs.
        while (received.size() < count) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // duration_cast truncates, so under a millisecond left counts as none.
            if (left.count() <= 0 ||
                platform::WaitFor(m_socket.Get(), POLLIN, static_cast<int>(left.count())) !=
                    platform::WaitResult::kReady) {
                break;
            }
            // recvfrom drops whatever part of a datagram exceeds these 1600 bytes.
            uint8_t buffer[1600];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            ssize_t n = ::recvfrom(m_socket.Get(), buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) {
                break;
            }
            // Every datagram must come from the fleet's own port on loopback; one from elsewhere
            // fails the test but is still collected.
            EXPECT_EQ(from.sin_port, m_fleetAddress.sin_port);
            EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
            received.emplace_back(buffer, buffer + n);
        }
        return received;
    }

    // The one find reply of a camera, asked for by its MAC.
    std::optional<FindReply> FindOne(const std::string& mac) {
        // Receive stops after one datagram, so any further reply stays queued on the socket for
        // the next Receive.
        Send(FindRequest{mac}.Build());
        std::vector<Datagram> replies = Receive(1, 3000);
        if (replies.size() != 1) {
            return std::nullopt;
        }
        auto reply = FindReply::Parse(replies[0]);
        EXPECT_TRUE(reply.Ok()) << ErrorText(reply.Error());
        // Returns nullopt when nothing arrives within 3 s, and also when parsing fails, which
        // fails the test as well.
        return reply ? std::optional<FindReply>(*reply) : std::nullopt;
    }

    void TearDown() override {
        if (!m_configPath.empty()) {
            std::remove(m_configPath.c_str());
        }
    }

    std::unique_ptr<testing_support::PeerProcess> m_fleet;
    std::string m_configPath;
    platform::UniqueFd m_socket;
    sockaddr_in m_fleetAddress{};
};

TEST_F(CamFleetTest, FindAnswersEveryCameraWithItsFields) {
    Start(kThreeCameras);
    // A find with no MAC answers every camera, so three replies are awaited.
    Send(FindRequest{}.Build());
    std::map<std::string, FindReply> byMac;
    for (const Datagram& datagram : Receive(3, 3000)) {
        auto reply = FindReply::Parse(datagram);
        ASSERT_TRUE(reply.Ok()) << ErrorText(reply.Error());
        // Keying by the received MAC makes the lookups below also check that each camera reports
        // its MAC in its configured letter case.
        byMac[reply->mac] = *reply;
    }
    ASSERT_EQ(byMac.size(), 3u);

    const FindReply& a = byMac.at(kCameraA);
    EXPECT_EQ(BoardTypeText(a.boardNibble), "Olvik");
    EXPECT_EQ(a.firmwareVersion, "v2.0.1");
    EXPECT_EQ(a.ipAddress, "198.51.100.11");
    EXPECT_EQ(a.subnetMask, "255.255.255.0");
    EXPECT_EQ(a.gateway, "198.51.100.1");
    EXPECT_EQ(a.addressMode, AddressMode::kStatic);
    EXPECT_EQ(a.webPort, 80);
    EXPECT_EQ(a.streamPort, 554);

    const FindReply& b = byMac.at(kCameraB);
    EXPECT_EQ(BoardTypeText(b.boardNibble), "Sabrik");
    EXPECT_EQ(b.firmwareVersion, "firmware-version-20c");
    // The address text is passed through as configured, leading zeros included.
    EXPECT_EQ(b.ipAddress, "198.051.100.0012");
    EXPECT_EQ(b.subnetMask, "255.255.255.128");
    EXPECT_EQ(b.addressMode, AddressMode::kDynamic);
    EXPECT_EQ(b.webPort, 3080);
    EXPECT_EQ(b.streamPort, 3554);

    const FindReply& c = byMac.at(kCameraC);
    // Board 9 has no name in the table, so it shows as "Unknown"; the null mode in the config
    // becomes kNotReported.
    EXPECT_EQ(BoardTypeText(c.boardNibble), "Unknown");
    EXPECT_EQ(c.addressMode, AddressMode::kNotReported);
    // Ports at both ends of the 16-bit range survive the round trip.
    EXPECT_EQ(c.webPort, 65535);
    EXPECT_EQ(c.streamPort, 1);
}

TEST_F(CamFleetTest, FindByMacAnswersThatCameraInAnyCase) {
    Start(kThreeCameras);
    // Each filter uses the other letter case from the configured MAC. Waiting for two replies
    // shows that exactly one camera answers.
    for (const char* filter : {"00:1a:2b:00:00:0a", "00:1A:2B:00:00:0B"}) {
        Send(FindRequest{filter}.Build());
        std::vector<Datagram> replies = Receive(2, 500);
        ASSERT_EQ(replies.size(), 1u) << filter;
        EXPECT_TRUE(FindReply::Parse(replies[0])->FromCamera(filter));
    }
    Send(FindRequest{"00:1A:2B:00:00:0D"}.Build());
    // An unknown MAC gets no datagram at all, not an error reply.
    EXPECT_TRUE(Receive(1, 300).empty());
}

TEST_F(CamFleetTest, FindScenarios) {
    // The duplicate case sends two replies whose MACs differ in case only; lengths 123 and 125 are
    // both rejected as kWrongLength.
    const struct {
        const char* name;
        const char* scenario;
        size_t replies;
        std::optional<ParseError> error;
    } cases[] = {
        {"duplicate in the other case",
         R"("find_replies": 2, "duplicate_other_case": true)",
         2,
         {}},
        {"123 bytes", R"("find_length": 123)", 1, ParseError::kWrongLength},
        {"125 bytes", R"("find_length": 125)", 1, ParseError::kWrongLength},
        {"silent", R"("silent": true)", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(OneCamera(c.scenario));
        Send(FindRequest{}.Build());
        // Awaiting one more datagram than expected lets the size check catch an extra reply, at
        // the cost of a full 500 ms window per case.
        std::vector<Datagram> replies = Receive(c.replies + 1, 500);
        ASSERT_EQ(replies.size(), c.replies);
        std::vector<std::string> macs;
        for (const Datagram& datagram : replies) {
            auto reply = FindReply::Parse(datagram);
            // A reply of the wrong length must fail with the listed error, and is not checked
            // further.
            if (c.error) {
                ASSERT_FALSE(reply.Ok());
                EXPECT_EQ(reply.Error(), *c.error);
                continue;
            }
            ASSERT_TRUE(reply.Ok());
            EXPECT_TRUE(reply->FromCamera(kCameraA));
            macs.push_back(reply->mac);
        }
        // Both spellings pass FromCamera(kCameraA), so FromCamera ignores letter case; the
        // inequality confirms that two spellings were really sent.
        if (c.replies == 2) {
            EXPECT_NE(macs[0], macs[1]) << "the duplicate differs in letter case only";
        }
    }
}

TEST_F(CamFleetTest, LateReplyComesAfterItsDelay) {
    Start(OneCamera(R"("delay_ms": 700)"));
    Send(FindRequest{}.Build());
    // With a 700 ms delay the first 300 ms window must stay empty; the reply then falls about 400
    // ms into the second window.
    EXPECT_TRUE(Receive(1, 300).empty());
    std::vector<Datagram> replies = Receive(1, 3000);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(FindReply::Parse(replies[0]).Ok());
}

TEST_F(CamFleetTest, NetworkSetupIsAppliedAndFoundAgain) {
    Start(kThreeCameras);
    // Camera A is addressed in lowercase, yet its reply must still identify it.
    Send(NetworkSetupRequest{Admin("00:1a:2b:00:00:0a"), AddressSetting::kStatic, "198.51.100.21",
                             "255.255.255.128", "198.51.100.126", 8080, 8554}
             .Build());
    // Waiting for two replies would expose an answer from a camera that was not addressed.
    std::vector<Datagram> replies = Receive(2, 1000);
    ASSERT_EQ(replies.size(), 1u) << "only the addressed camera answers";
    auto reply = NetworkSetupReply::Parse(replies[0]);
    ASSERT_TRUE(reply.Ok()) << ErrorText(reply.Error());
    EXPECT_EQ(reply->result, kResultAccepted);
    EXPECT_EQ(reply->kind, kKindNetworkSetup);
    EXPECT_TRUE(reply->FromCamera(kCameraA));

    // The new settings are confirmed by a fresh find, not only by the accepted reply.
    auto found = FindOne(kCameraA);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ipAddress, "198.51.100.21");
    EXPECT_EQ(found->subnetMask, "255.255.255.128");
    EXPECT_EQ(found->gateway, "198.51.100.126");
    EXPECT_EQ(found->addressMode, AddressMode::kStatic);
    EXPECT_EQ(found->webPort, 8080);
    EXPECT_EQ(found->streamPort, 8554);
}

TEST_F(CamFleetTest, NetworkSetupResults) {
    // Mask and gateway are fixed here. An empty port leaves that port as it was, e.g. "switch to
    // static" keeps camera B's 3080 and 3554.
    auto request = [](AuthFields auth, AddressSetting setting, std::string ip,
                      std::optional<uint16_t> web, std::optional<uint16_t> stream) {
        return NetworkSetupRequest{auth, setting, ip, "255.255.255.0", "198.51.100.1", web, stream};
    };
    // Each row holds a request, the expected result code, and the address, mode and ports a later
    // find must report. Refused rows expect camera A unchanged, e.g. a stream port equal to its
    // web port 80 is refused as kSetupResultInvalidStreamPort.
    const struct {
        const char* name;
        NetworkSetupRequest request;
        uint8_t result;
        std::string ip;
        AddressMode mode;
        uint16_t web;
        uint16_t stream;
    } cases[] = {
        {"web port only", request(Admin(kCameraB), AddressSetting::kUnchanged, "", 3081, {}), 1,
         "198.051.100.0012", AddressMode::kDynamic, 3081, 3554},
        {"switch to static",
         request(Admin(kCameraB), AddressSetting::kStatic, "198.51.100.40", {}, {}), 1,
         "198.51.100.40", AddressMode::kStatic, 3080, 3554},
        {"switch to dynamic", request(Admin(kCameraA), AddressSetting::kDynamic, "", {}, 3554), 1,
         "198.51.100.11", AddressMode::kDynamic, 80, 3554},
        {"wrong password",
         request({kCameraA, "admin", "brelK"}, AddressSetting::kStatic, "198.51.100.40", 81, {}),
         kSetupResultPermissionDenied, "198.51.100.11", AddressMode::kStatic, 80, 554},
        {"wrong user", request({kCameraA, "root", "brelk"}, AddressSetting::kUnchanged, "", 81, {}),
         kSetupResultPermissionDenied, "198.51.100.11", AddressMode::kStatic, 80, 554},
        {"network address",
         request(Admin(kCameraA), AddressSetting::kStatic, "198.51.100.0", {}, {}),
         kSetupResultInvalidAddress, "198.51.100.11", AddressMode::kStatic, 80, 554},
        {"not an address", request(Admin(kCameraA), AddressSetting::kStatic, "198.51.100", 81, {}),
         kSetupResultInvalidAddress, "198.51.100.11", AddressMode::kStatic, 80, 554},
        {"web port 0", request(Admin(kCameraA), AddressSetting::kUnchanged, "", 0, {}),
         kSetupResultInvalidWebPort, "198.51.100.11", AddressMode::kStatic, 80, 554},
        {"stream port on the web port",
         request(Admin(kCameraA), AddressSetting::kUnchanged, "", {}, 80),
         kSetupResultInvalidStreamPort, "198.51.100.11", AddressMode::kStatic, 80, 554},
    };
    // Restarting the fleet from the three-camera config for each case keeps one case's changes out
    // of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(kThreeCameras);
        Send(c.request.Build());
        std::vector<Datagram> replies = Receive(1, 3000);
        ASSERT_EQ(replies.size(), 1u);
        auto reply = NetworkSetupReply::Parse(replies[0]);
        ASSERT_TRUE(reply.Ok());
        EXPECT_EQ(reply->result, c.result);
        // The reply must come from the camera named in the request's own credentials.
        EXPECT_TRUE(reply->FromCamera(c.request.auth.mac));

        auto found = FindOne(c.request.auth.mac);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->ipAddress, c.ip);
        EXPECT_EQ(found->addressMode, c.mode);
        EXPECT_EQ(found->webPort, c.web);
        EXPECT_EQ(found->streamPort, c.stream);
    }
}

// Without a reply the dialogs confirm by finding the camera again and comparing.
TEST_F(CamFleetTest, SilentOrDifferentSetupShowsOnlyInTheFind) {
    // In these scenarios the camera either changes its address without answering, or answers
    // accepted but ends at another address. It may also neither answer nor change, or vanish so
    // that even the later find goes unanswered.
    const struct {
        const char* scenario;
        size_t replies;
        const char* ip;  // null: the find goes unanswered too
    } cases[] = {
        {R"("setup": "applied-silent")", 0, "198.51.100.30"},
        {R"("setup": "applied-differently")", 1, "198.51.100.31"},
        {R"("setup": "silent")", 0, "198.51.100.11"},
        {R"("setup": "vanish")", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        Start(OneCamera(c.scenario));
        Send(NetworkSetupRequest{
            Admin(kCameraA),
            AddressSetting::kStatic,
            "198.51.100.30",
            "255.255.255.0",
            "198.51.100.1",
            {},
            {}}.Build());
        // One datagram beyond the expected count is awaited, so an unexpected reply is caught.
        std::vector<Datagram> replies = Receive(c.replies + 1, 500);
        ASSERT_EQ(replies.size(), c.replies);
        if (c.replies == 1) {
            EXPECT_EQ(NetworkSetupReply::Parse(replies[0])->result, kResultAccepted);
        }
        auto found = FindOne(kCameraA);
        // Only the vanished camera may leave FindOne empty; in every other case the address it
        // reports decides the outcome.
        ASSERT_EQ(found.has_value(), c.ip != nullptr);
        if (found) {
            EXPECT_EQ(found->ipAddress, c.ip);
        }
    }
}

TEST_F(CamFleetTest, RebootIsFollowedByABootHello) {
    // The boot hello is due 400 ms after the reboot, so it follows the accepted reply and lands
    // inside the second 3 s window.
    Start(OneCamera(R"("boot_hello_ms": 400)"));
    Send(RebootRequest{Admin("00:1a:2b:00:00:0a")}.Build());
    std::vector<Datagram> replies = Receive(1, 3000);
    ASSERT_EQ(replies.size(), 1u);
    auto accepted = RebootReply::Parse(replies[0]);
    ASSERT_TRUE(accepted.Ok());
    EXPECT_EQ(accepted->result, kResultAccepted);
    EXPECT_EQ(accepted->kind, kKindReboot);
    EXPECT_TRUE(accepted->FromCamera(kCameraA));

    // The hello is a separate datagram; after it the camera must answer finds again.
    replies = Receive(1, 3000);
    ASSERT_EQ(replies.size(), 1u);
    auto hello = BootHello::Parse(replies[0]);
    ASSERT_TRUE(hello.Ok()) << ErrorText(hello.Error());
    EXPECT_TRUE(hello->FromCamera(kCameraA));
    EXPECT_TRUE(FindOne(kCameraA));
}

TEST_F(CamFleetTest, RefusedRebootSendsNoHello) {
    Start(OneCamera(R"("boot_hello_ms": 100)"));
    Send(RebootRequest{{kCameraA, "admin", "wrong"}}.Build());
    // The 800 ms window covers a hello due at 100 ms, so its absence is meaningful.
    std::vector<Datagram> replies = Receive(2, 800);
    ASSERT_EQ(replies.size(), 1u);
    auto refused = RebootReply::Parse(replies[0]);
    ASSERT_TRUE(refused.Ok());
    EXPECT_EQ(refused->result, kResultPermissionDenied);
    // The refusal must not parse as a hello, so the two message types cannot be mistaken for each
    // other.
    EXPECT_FALSE(BootHello::Parse(replies[0]).Ok());
}

// One find request draws two datagrams: the find reply first, then the update-ready reply.
TEST_F(CamFleetTest, UpdateReadyReplyAfterAFind) {
    // The cases are a plain ready reply, one marked unsupported, and a 33-byte one rejected as
    // kWrongLength.
    const struct {
        const char* scenario;
        std::optional<ParseError> error;
        bool notSupported;
    } cases[] = {
        {R"("update_ready": {"port": 4321})", {}, false},
        {R"("update_ready": {"port": 4321, "unsupported": true})", {}, true},
        {R"("update_ready": {"port": 4321, "length": 33})", ParseError::kWrongLength, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        Start(OneCamera(c.scenario));
        Send(FindRequest{}.Build());
        std::vector<Datagram> replies = Receive(2, 3000);
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_TRUE(FindReply::Parse(replies[0]).Ok());
        auto ready = UpdateReadyReply::Parse(replies[1]);
        if (c.error) {
            ASSERT_FALSE(ready.Ok());
            EXPECT_EQ(ready.Error(), *c.error);
            continue;
        }
        ASSERT_TRUE(ready.Ok());
        EXPECT_EQ(ready->notSupported, c.notSupported);
        // Even a not-supported reply carries an accepted result and the TCP port.
        EXPECT_EQ(ready->result, kResultAccepted);
        EXPECT_EQ(ready->tcpPort, 4321);
        EXPECT_TRUE(ready->FromCamera(kCameraA));
    }
}

TEST_F(CamFleetTest, DatagramFirmwareTransfer) {
    // Split must cut these 2049 bytes into three datagrams.
    std::vector<uint8_t> file(2049);
    for (size_t i = 0; i < file.size(); ++i) {
        // i × 13 + 1 wraps at 256, e.g. byte 20 is 261 mod 256 = 5, so blocks differ in content.
        file[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    const struct {
        const char* scenario;
        uint8_t blocksResult;
        uint8_t writeResult;
    } cases[] = {
        {"", kResultAccepted, kResultAccepted},
        {R"("drop_block": 2)", kStepResultBlocksLost, kStepResultUpdateFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        Start(OneCamera(c.scenario));
        // Reads exactly one reply and checks its sub-command and sender; it returns nullopt when
        // nothing arrives within 3 s or parsing fails.
        auto step = [&](uint8_t sub) -> std::optional<UpdateStepReply> {
            std::vector<Datagram> replies = Receive(1, 3000);
            if (replies.size() != 1) {
                return std::nullopt;
            }
            auto reply = UpdateStepReply::Parse(replies[0]);
            EXPECT_TRUE(reply.Ok());
            EXPECT_EQ(reply->header.subCommand, sub);
            EXPECT_TRUE(reply->FromCamera(kCameraA));
            return reply ? std::optional<UpdateStepReply>(*reply) : std::nullopt;
        };
        // The start request gives the camera the file's total length before any block is sent.
        Send(UpdateStartRequest{Admin(kCameraA), static_cast<uint32_t>(file.size())}.Build());
        auto started = step(kSubUpdateStart);
        ASSERT_TRUE(started);
        EXPECT_EQ(started->result, kResultAccepted);

        auto blocks = UpdateBlockRequest::Split(Admin(kCameraA), file);
        ASSERT_TRUE(blocks.Ok());
        ASSERT_EQ(blocks->size(), 3u);
        // Blocks go back to back with no reply per block; one step reply covers them all.
        for (const Datagram& block : *blocks) {
            Send(block);
        }
        auto received = step(kSubUpdateBlock);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->result, c.blocksResult);

        // Write is requested even after lost blocks, so the camera must refuse to write the
        // incomplete file.
        Send(UpdateWriteRequest{Admin(kCameraA)}.Build());
        auto written = step(kSubUpdateWrite);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->result, c.writeResult);
    }
}

}  // namespace
}  // namespace discovery
