// Three simulated cameras on the other host of a veth pair (tools/netns/pair-run) updated at
// once over HTTP, one failing midway, then rebooted by broadcast and found again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "discovery/broad_caster.h"
#include "discovery/broadcast_messages.h"
#include "discovery/buffer_pool.h"
#include "discovery/md5.h"
#include "finder/core/camera_instance.h"
#include "finder/core/camera_reply_router.h"
#include "finder/core/firmware_body.h"
#include "finder/core/tests/firmware_fleet.h"
#include "platform/ui/manual_dispatcher.h"
#include "testing/netns_pair.h"
#include "testing/peer_process.h"
#include "testing/recording_fakes.h"
#include "testing/test_process.h"

namespace finder {
namespace {

using namespace std::chrono_literals;

using fakes::Firmware;
using fakes::FleetCamera;

// Two page kinds and both board values appear among the three cameras. The third is scripted to
// reset its connection mid-body, so it alone is expected to fail while the other two finish.
const FleetCamera kCameras[] = {
    {"00:1A:2B:00:00:11", "198.51.100.11", 1, "ok"},
    {"00:1A:2B:00:00:12", "198.51.100.12", 3, "ok", 2},
    {"00:1A:2B:00:00:13", "198.51.100.13", 1, "reset-mid-body"},
};

// The fixture base provides the veth pair. m_dispatcher stands in for the GUI thread's queue, and
// nothing drains it unless Pump runs it.
class FirmwareNetnsTest : public testing_support::NetnsPairTest<> {
protected:
    // Runs the GUI thread's queue until done() holds.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return testing_support::WaitUntil(
            [&] {
                // Pending posts run before done() is checked, so the predicate sees state changes
                // that arrive through the dispatcher.
                m_dispatcher.RunPending();
                return done();
            },
            limit);
    }

    platform::ManualDispatcher m_dispatcher;
};

TEST_F(FirmwareNetnsTest, ThreeCamerasUpdatedAtOnceRebootAndComeBack) {
    fakes::FirmwareFleet fleet(kCameras, "firmware_netns");
    // Ready() also covers the address assignments in the peer namespace, so false means the
    // cameras cannot be reached at all.
    ASSERT_TRUE(fleet.Ready());

    testing_support::RecordingPrompt prompt;
    discovery::CBroadCaster broadCaster(m_dispatcher, prompt);
    ASSERT_EQ(broadCaster.StartReceiver(), 0);
    std::unique_ptr<discovery::CBufferPool> pool = discovery::CBufferPool::Create();
    ASSERT_TRUE(pool);
    CameraReplyRouter router(*pool);
    // Replies the broadcaster receives go to the router, and each camera is added to it in the
    // loop below.
    broadCaster.SetReceiveHandle(&router);

    FirmwareTiming timing;
    timing.headPauseMs = 10;
    timing.firstPollDelayMs = 100;
    timing.pollGapMs = 100;
    timing.loginSettleMs = 10;
    // Two MiB plus five bytes, so the size is not a power of two.
    const std::string file = Firmware(2 * 1024 * 1024 + 5);
    std::vector<std::unique_ptr<CCameraInstance>> cameras;
    for (const FleetCamera& c : kCameras) {
        auto camera = std::make_unique<CCameraInstance>(nullptr, timing);
        camera->m_nIndex = static_cast<int>(cameras.size());
        camera->m_strMacAddress = c.mac;
        camera->m_strIPAddress = c.ip;
        camera->m_nExtType = c.kind;
        camera->m_nUpdateMethod = 2;
        camera->m_nPort = 80;
        camera->m_nState = kStateReady;
        // The body is built with the kind the camera's page parses, taken from its FleetCamera
        // row.
        auto body = BuildFirmwareBody(static_cast<FirmwareKind>(c.kind), "fw.bin", file);
        ASSERT_TRUE(body.Ok());
        camera->m_files[0] = std::make_shared<const std::string>(std::move(body).Value());
        ASSERT_EQ(camera->start(), 0);
        router.Add(*camera);
        cameras.push_back(std::move(camera));
    }
    // Every upload is started before any is awaited, so the three transfers run at the same time.
    for (auto& camera : cameras)
        ASSERT_EQ(camera->FileUpdateStart(), 0);
    // The senders run on their own threads while Pump drains the dispatcher for their posts. 120 s
    // bounds the whole batch.
    ASSERT_TRUE(Pump(
        [&] {
            for (auto& camera : cameras)
                if (camera->SenderRunning())
                    return false;
            return true;
        },
        120s));

    // The fleet log records the digest of the file each camera parsed out of the body. A match
    // shows the multipart framing came back to exactly the original bytes.
    const std::string received =
        "\"md5\": \"" + discovery::Md5::Hex(discovery::Md5::Of(file)) + "\"";
    for (size_t i = 0; i < cameras.size(); ++i) {
        // Only the reset-mid-body camera fails. It must end failed, with a network error and no
        // file line.
        const bool fails = std::string(kCameras[i].scenario) != "ok";
        EXPECT_EQ(cameras[i]->m_nState.load(), fails ? kStateFailed : kStateAllDone)
            << kCameras[i].ip;
        const std::string line = fleet.FileLine(kCameras[i].ip);
        // The whole log is printed on a mismatch, to show what each camera did receive.
        EXPECT_EQ(!line.empty(), !fails) << fleet.Log();
        if (!line.empty()) {
            EXPECT_NE(line.find(received), std::string::npos);
        }
    }
    EXPECT_EQ(cameras[2]->m_nError.load(), kErrorNetwork);

    // Reboot each camera by broadcast: accepted, then its hello once it is up again.
    for (auto& camera : cameras) {
        // State and timeout are set before the request goes out, so a reply that arrives at once
        // already finds the camera waiting for it.
        camera->m_nState = kStateRebootSent;
        camera->ArmTimeout(20);
        auto request =
            discovery::RebootRequest{{camera->m_strMacAddress, "admin", "brelk"}}.Build();
        ASSERT_TRUE(request.Ok());
        ASSERT_EQ(broadCaster.BroadCast(request.Value()), 0);
    }
    // Every camera must reach kStateRebooted, including the one whose upload failed. The three
    // states are printed if the wait times out.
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

    testing_support::RecordingTarget list;
    // The router is swapped out, so find replies are only recorded and no longer reach the
    // cameras.
    broadCaster.SetReceiveHandle(&list);
    ASSERT_EQ(broadCaster.BroadCast(*discovery::FindRequest{}.Build()), 0);
    std::set<std::string> found;
    // The wait is not asserted; the comparison below reports which MACs were missing.
    Pump(
        [&] {
            for (const auto& datagram : list.received)
                if (auto reply = discovery::FindReply::Parse(datagram))
                    found.insert(reply->mac);
            return found.size() == 3;
        },
        10s);
    EXPECT_EQ(found, (std::set<std::string>{kCameras[0].mac, kCameras[1].mac, kCameras[2].mac}));
    // The handle is cleared before the cameras stop and the receiver ends, so nothing more is
    // delivered to list.
    broadCaster.SetReceiveHandle(nullptr);
    for (auto& camera : cameras)
        EXPECT_EQ(camera->stop(), 0);
    EXPECT_EQ(broadCaster.StopReceiver(), 0);
}

}  // namespace
}  // namespace finder
