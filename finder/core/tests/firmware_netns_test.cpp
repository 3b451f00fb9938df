// Three simulated cameras on the other host of a veth pair (tools/netns/pair-run) updated at
// once over HTTP, one failing midway, then rebooted by broadcast and found again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/broad_caster.h"
#include "core/broadcast_messages.h"
#include "core/buffer_pool.h"
#include "core/camera_instance.h"
#include "core/camera_reply_router.h"
#include "core/firmware_body.h"
#include "core/md5.h"
#include "platform/ui/manual_dispatcher.h"
#include "recording_fakes.h"
#include "testing/peer_process.h"
#include "testing/test_process.h"

namespace finder {
namespace {

using namespace std::chrono_literals;

struct Camera {
    const char* mac;
    const char* ip;
    int kind;
    const char* scenario;
};

const Camera kCameras[] = {
    {"00:1A:2B:00:00:11", "198.51.100.11", 1, "ok"},
    {"00:1A:2B:00:00:12", "198.51.100.12", 3, "ok"},
    {"00:1A:2B:00:00:13", "198.51.100.13", 1, "reset-mid-body"},
};

std::string Firmware(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    bytes.back() = 'E';
    return bytes;
}

class FirmwareNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* inside = std::getenv("CAMSUITE_NETNS");
        const char* peer = std::getenv("CAMSUITE_PEER_NETNS");
        if (inside == nullptr || peer == nullptr)
            GTEST_SKIP() << "run through tools/netns/pair-run";
        // The cameras' own addresses on the other host's end of the link.
        for (const Camera& c : kCameras) {
            std::string add = std::string("/usr/sbin/ip -n ") + peer + " addr add " + c.ip +
                              "/24 dev " + std::getenv("CAMSUITE_PEER_INTERFACE");
            ASSERT_EQ(std::system(add.c_str()), 0) << add;
        }
    }

    // Runs the GUI thread's queue until done() holds.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return testing_support::WaitUntil(
            [&] {
                m_dispatcher.RunPending();
                return done();
            },
            limit);
    }

    platform::ManualDispatcher m_dispatcher;
};

TEST_F(FirmwareNetnsTest, ThreeCamerasUpdatedAtOnceRebootAndComeBack) {
    std::string fleetConfig = R"({"cameras": [)";
    std::string pagesConfig = R"({"cameras": [)";
    for (const Camera& c : kCameras) {
        const char* sep = &c == kCameras ? "" : ",";
        fleetConfig += sep + std::string(R"({"mac": ")") + c.mac + R"(", "ip": ")" + c.ip +
                       R"(", "boot_hello_ms": 300})";
        pagesConfig += sep + std::string(R"({"ip": ")") + c.ip + R"(", "kind": )" +
                       std::to_string(c.kind) + R"(, "scenario": ")" + c.scenario + R"("})";
    }
    fleetConfig += "]}";
    pagesConfig += "]}";
    std::string fleetPath = testing_support::TempPath("firmware_netns_fleet.json");
    std::string pagesPath = testing_support::TempPath("firmware_netns_pages.json");
    std::string logPath = testing_support::TempPath("firmware_netns_pages.log");
    testing_support::WriteFile(fleetPath, fleetConfig);
    testing_support::WriteFile(pagesPath, pagesConfig);
    testing_support::WriteFile(logPath, "");
    testing_support::PeerProcess fleet(
        "camfleet.py",
        {"--bind", "0.0.0.0", "--port", "2999", "--config", fleetPath, "--lifetime", "120",
         "--broadcast-replies", "--broadcast-interface", std::getenv("CAMSUITE_PEER_INTERFACE")});
    ASSERT_TRUE(fleet.Ready());
    testing_support::PeerProcess pages(
        "camfw.py", {"--config", pagesPath, "--port", "80", "--log", logPath, "--lifetime", "120"});
    ASSERT_TRUE(pages.Ready());

    fakes::RecordingPrompt prompt;
    CBroadCaster broadCaster(m_dispatcher, prompt);
    ASSERT_EQ(broadCaster.StartReceiver(), 0);
    std::unique_ptr<CBufferPool> pool = CBufferPool::Create();
    ASSERT_TRUE(pool);
    CameraReplyRouter router(*pool);
    broadCaster.SetReceiveHandle(&router);

    FirmwareTiming timing;
    timing.headPauseMs = 10;
    timing.firstPollDelayMs = 100;
    timing.pollGapMs = 100;
    timing.loginSettleMs = 10;
    const std::string file = Firmware(2 * 1024 * 1024 + 5);
    std::vector<std::unique_ptr<CCameraInstance>> cameras;
    for (const Camera& c : kCameras) {
        auto camera = std::make_unique<CCameraInstance>(nullptr, timing);
        camera->m_nIndex = static_cast<int>(cameras.size());
        camera->m_strMacAddress = c.mac;
        camera->m_strIPAddress = c.ip;
        camera->m_nExtType = c.kind;
        camera->m_nUpdateMethod = 2;
        camera->m_nPort = 80;
        camera->m_nState = kStateReady;
        auto body = BuildFirmwareBody(static_cast<FirmwareKind>(c.kind), "fw.bin", file);
        ASSERT_TRUE(body.Ok());
        camera->m_files[0] = std::make_shared<const std::string>(std::move(body).Value());
        ASSERT_EQ(camera->start(), 0);
        router.Add(*camera);
        cameras.push_back(std::move(camera));
    }
    for (auto& camera : cameras)
        ASSERT_EQ(camera->FileUpdateStart(), 0);
    ASSERT_TRUE(Pump(
        [&] {
            for (auto& camera : cameras)
                if (camera->SenderRunning())
                    return false;
            return true;
        },
        120s));

    const std::string log = testing_support::ReadFile(logPath);
    const std::string received = "\"md5\": \"" + Md5::Hex(Md5::Of(file)) + "\"";
    for (size_t i = 0; i < cameras.size(); ++i) {
        const bool fails = std::string(kCameras[i].scenario) != "ok";
        EXPECT_EQ(cameras[i]->m_nState.load(), fails ? kStateFailed : kStateAllDone)
            << kCameras[i].ip;
        const std::string line =
            std::string("{\"ip\": \"") + kCameras[i].ip + "\", \"event\": \"file\"";
        size_t at = log.find(line);
        EXPECT_EQ(at != std::string::npos, !fails) << log;
        if (at != std::string::npos) {
            EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(received), std::string::npos);
        }
    }
    EXPECT_EQ(cameras[2]->m_nError.load(), kErrorNetwork);

    // Reboot each camera by broadcast: accepted, then its hello once it is up again.
    for (auto& camera : cameras) {
        camera->m_nState = kStateRebootSent;
        camera->ArmTimeout(20);
        auto request = RebootRequest{{camera->m_strMacAddress, "admin", "brelk"}}.Build();
        ASSERT_TRUE(request.Ok());
        ASSERT_EQ(broadCaster.BroadCast(request.Value()), 0);
    }
    ASSERT_TRUE(Pump(
        [&] {
            for (auto& camera : cameras)
                if (camera->m_nState.load() != kStateRebooted)
                    return false;
            return true;
        },
        30s))
        << cameras[0]->m_nState.load() << " " << cameras[1]->m_nState.load() << " "
        << cameras[2]->m_nState.load();

    fakes::RecordingTarget list;
    broadCaster.SetReceiveHandle(&list);
    ASSERT_EQ(broadCaster.BroadCast(*FindRequest{}.Build()), 0);
    std::set<std::string> found;
    Pump(
        [&] {
            for (const auto& datagram : list.received)
                if (auto reply = FindReply::Parse(datagram))
                    found.insert(reply->mac);
            return found.size() == 3;
        },
        10s);
    EXPECT_EQ(found, (std::set<std::string>{kCameras[0].mac, kCameras[1].mac, kCameras[2].mac}));
    broadCaster.SetReceiveHandle(nullptr);
    for (auto& camera : cameras)
        EXPECT_EQ(camera->stop(), 0);
    EXPECT_EQ(broadCaster.StopReceiver(), 0);
}

}  // namespace
}  // namespace finder
