// The datagram firmware transfer against the simulated fleet (tools/camsim/camfleet.py) on
// loopback: the camera logs the digest of the file it put together from the blocks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "discovery/broadcast_messages.h"
#include "discovery/md5.h"
#include "finder/core/update_sender.h"
#include "platform/net/socket_io.h"
#include "platform/net/unique_fd.h"
#include "testing/peer_process.h"
#include "testing/test_process.h"

namespace finder {
namespace {

// The simulated camera's MAC, which every request in the simulated tests targets.
const char kMac[] = "00:1A:2B:00:00:0A";

// Each case starts its own fleet process and socket through Start, which must run before Sender or
// StepResult.
class UpdateSenderSimTest : public ::testing::Test {
protected:
    // With scenario `"drop_block": 3` the config becomes one camera object holding mac, ip and
    // "drop_block": 3. An empty scenario adds no key.
    void Start(const std::string& scenario) {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string config = testing_support::TempPath(name + ".json");
        testing_support::WriteFile(config, std::string(R"({"cameras": [{"mac": ")") + kMac +
                                               R"(", "ip": "198.51.100.11")" +
                                               (scenario.empty() ? "" : ", " + scenario) + "}]}");
        m_log = testing_support::TempPath(name + ".log");
        // Emptying the log matters because every case in one test uses the same log name, and a
        // digest logged by an earlier case would otherwise still be found.
        testing_support::WriteFile(m_log, "");
        m_fleet = std::make_unique<testing_support::PeerProcess>(
            "camfleet.py",
            std::vector<std::string>{"--config", config, "--log", m_log, "--lifetime", "60"});
        // Port is read only after the fleet reports it is ready.
        ASSERT_TRUE(m_fleet->Ready());
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(static_cast<uint16_t>(m_fleet->Port()));
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The local port is left at zero so the kernel picks one. The camera's replies come back
        // to this socket because it is the source of the requests.
        m_socket.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    }

    // Sender turns sendto into the 0 or -1 result that CUpdateSender expects. A short send counts
    // as a failure.
    CUpdateSender::Send Sender() {
        return [this](std::span<const uint8_t> d) {
            ++m_sent;
            return ::sendto(m_socket.Get(), d.data(), d.size(), 0,
                            reinterpret_cast<const sockaddr*>(&m_to),
                            sizeof m_to) == static_cast<ssize_t>(d.size())
                       ? 0
                       : -1;
        };
    }

    // The result byte of the camera's reply to the step with this sub-command; -1 for none.
    int StepResult(uint8_t sub, int windowMs = 10000) {
        // Replies are read until one carries the wanted sub-command, and replies to other steps
        // are skipped. A timeout, a failed wait or a failed recv gives -1.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowMs);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 ||
                platform::WaitFor(m_socket.Get(), POLLIN, static_cast<int>(left.count())) !=
                    platform::WaitResult::kReady)
                return -1;
            uint8_t buffer[1600];
            ssize_t n = ::recv(m_socket.Get(), buffer, sizeof buffer, 0);
            if (n <= 0)
                return -1;
            auto reply = discovery::UpdateStepReply::Parse({buffer, static_cast<size_t>(n)});
            if (reply && reply->header.subCommand == sub)
                return reply->result;
        }
    }

    std::string File(size_t size) {
        std::string bytes(size, '\0');
        // The bytes vary with position, so a block placed wrongly changes the digest. The sizes
        // cover a short last block (5*1024+17) and an exact multiple of 1024.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
        std::string path = testing_support::TempPath(
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".fw");
        testing_support::WriteFile(path, bytes);
        // The camera logs this digest only if it put the same bytes together from the blocks.
        m_fileMd5 = discovery::Md5::Hex(discovery::Md5::Of(bytes));
        return path;
    }

    std::unique_ptr<testing_support::PeerProcess> m_fleet;
    std::string m_log;
    std::string m_fileMd5;
    platform::UniqueFd m_socket;
    sockaddr_in m_to{};
    int m_sent = 0;
};

// Success is result 1 at every step. The dropped block gives 1, 5, 3 and no logged digest. The
// wrong password stops at start result 4, and the later steps are not tried.
TEST_F(UpdateSenderSimTest, StepsEndInTheCameraResult) {
    struct Case {
        const char* scenario;
        const char* password;
        size_t fileSize;
        int startResult;
        int blockResult;
        int writeResult;
        bool fileLogged;
    } cases[] = {
        {"", "brelk", 5 * 1024 + 17, 1, 1, 1, true},
        {"", "brelk", 3 * 1024, 1, 1, 1, true},
        // A block the camera never got is reported, and nothing is written.
        {R"("drop_block": 3)", "brelk", 5 * 1024 + 17, 1, 5, 3, false},
        {"", "wrong", 2000, 4, -1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " " + c.password);
        Start(c.scenario);
        std::string path = File(c.fileSize);
        // A 2 ms gap between blocks keeps each case short.
        CUpdateSender sender(Sender(), std::chrono::milliseconds(2));
        ASSERT_EQ(sender.UpdateStart(path, kMac, "admin", c.password), 0);
        ASSERT_EQ(StepResult(0x03), c.startResult);
        if (c.startResult == 1) {
            ASSERT_EQ(sender.UpdateTransfer(kMac), 0);
            EXPECT_EQ(StepResult(0x04), c.blockResult);
            // The blocks go out on the sender's thread, so the test waits for it to finish before
            // checking AllBlocksSent and Progress.
            ASSERT_TRUE(testing_support::WaitUntil([&] { return !sender.Transferring(); }));
            EXPECT_TRUE(sender.AllBlocksSent());
            EXPECT_EQ(sender.Progress(), 100);
            EXPECT_EQ(sender.UpdateWrite(kMac), 0);
            EXPECT_EQ(StepResult(0x05), c.writeResult);
        }
        std::string log = testing_support::ReadFile(m_log);
        EXPECT_EQ(log.find("\"md5\": \"" + m_fileMd5 + "\"") != std::string::npos, c.fileLogged)
            << log;
        // The fleet is ended here, so the next case's Start launches a fresh one.
        m_fleet.reset();
    }
}

// Each case, whether a refused MAC, an empty file, an oversized file or an unreadable path, must
// fail all three steps without sending anything.
TEST(UpdateSenderTest, RefusesWhatNoCameraShouldBeSent) {
    int sent = 0;
    // The counter accepts every send, so only the sender's own refusal can keep sent at zero.
    auto count = [&](std::span<const uint8_t>) { return ++sent, 0; };
    std::string good = testing_support::TempPath("update_sender_good.fw");
    testing_support::WriteFile(good, "firmware");
    std::string empty = testing_support::TempPath("update_sender_empty.fw");
    testing_support::WriteFile(empty, "");
    // One block past what a 16-bit block number counts.
    std::string huge = testing_support::TempPath("update_sender_huge.fw");
    testing_support::WriteFile(huge, "");
    // truncate grows the file to its size without writing the bytes.
    ASSERT_EQ(::truncate(huge.c_str(), 65535 * 1024 + 1), 0);
    struct Case {
        const char* path;
        const char* mac;
    } cases[] = {
        {good.c_str(), "00:00:00:00:00:00"},
        {good.c_str(), "ff:ff:ff:ff:ff:ff"},
        {good.c_str(), ""},
        {empty.c_str(), kMac},
        {huge.c_str(), kMac},
        {"/nonexistent/fw.zif", kMac},
    };
    for (const Case& c : cases) {
        CUpdateSender sender(count);
        EXPECT_EQ(sender.UpdateStart(c.path, c.mac, "admin", "brelk"), -1) << c.path << c.mac;
        EXPECT_EQ(sender.UpdateTransfer(c.mac), -1);
        EXPECT_EQ(sender.UpdateWrite(c.mac), -1);
    }
    EXPECT_EQ(sent, 0);
    // After a good start, a transfer to another MAC is refused, and Stop gives -1 because no
    // thread was ever started.
    CUpdateSender sender(count);
    ASSERT_EQ(sender.UpdateStart(good, kMac, "admin", "brelk"), 0);
    EXPECT_EQ(sender.UpdateTransfer("00:1A:2B:00:00:0B"), -1);
    EXPECT_EQ(sender.Stop(), -1);
}

}  // namespace
}  // namespace finder
