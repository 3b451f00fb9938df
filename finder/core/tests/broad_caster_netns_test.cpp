// A real broadcast between two network namespaces joined by a veth pair (tools/netns/pair-run):
// the simulated fleet listens on 0.0.0.0:2999 on the other host. Skipped anywhere else, because
// nothing may broadcast from the machine's own namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/broad_caster.h"
#include "core/broadcast_messages.h"
#include "platform/ui/manual_dispatcher.h"
#include "recording_fakes.h"
#include "testing/netns_pair.h"
#include "testing/peer_process.h"

namespace finder {
namespace {

using namespace std::chrono_literals;

// The bool parameter picks how the simulated fleet answers the find: false leaves its replies
// unicast, true adds broadcast replies sent out of the peer's interface.
class BroadCasterNetnsTest : public testing_support::NetnsPairTest<::testing::TestWithParam<bool>> {
};

TEST_P(BroadCasterNetnsTest, BroadcastFindsThreeSimulatedCameras) {
    const bool broadcastReplies = GetParam();
    std::vector<std::string> args = {"--bind",  "0.0.0.0", "--port",     "2999",
                                     "--count", "3",       "--lifetime", "60"};
    if (broadcastReplies) {
        // In the broadcast case the peer's interface name comes from the environment, and the case
        // fails at once when it is missing rather than picking an interface itself.
        const char* peerInterface = std::getenv("CAMSUITE_PEER_INTERFACE");
        ASSERT_NE(peerInterface, nullptr);
        args.insert(args.end(), {"--broadcast-replies", "--broadcast-interface", peerInterface});
    }
    testing_support::PeerProcess fleet("camfleet.py", args);
    ASSERT_TRUE(fleet.Ready());

    platform::ManualDispatcher dispatcher;
    fakes::RecordingPrompt prompt;
    fakes::RecordingTarget target;
    CBroadCaster broadCaster(dispatcher, prompt);
    ASSERT_EQ(broadCaster.StartReceiver(), 0);
    // Inside the namespace pair only this host's end of the veth is expected to get a receiving
    // socket.
    EXPECT_EQ(broadCaster.SocketCount(), 1) << "one socket, on this host's end of the veth";
    broadCaster.SetReceiveHandle(&target);
    // A find request with default fields goes out as one broadcast. The prompt's first entry is
    // streamed only when the expectation fails, so front() is not reached on an empty list.
    ASSERT_EQ(broadCaster.BroadCast(*FindRequest{}.Build()), 0);
    EXPECT_TRUE(prompt.shown.empty()) << prompt.shown.front();

    // Each reply reaches the dispatcher as a queued task. The test waits up to 10 s for three of
    // them, then runs them on this thread so the target records the datagrams.
    ASSERT_TRUE(dispatcher.WaitForPending(3, 10s));
    dispatcher.RunPending();
    // A set makes the check independent of the order the three replies came in.
    std::set<std::string> macs;
    for (const auto& datagram : target.received) {
        auto reply = FindReply::Parse(datagram);
        ASSERT_TRUE(reply.Ok()) << ErrorText(reply.Error());
        macs.insert(reply->mac);
    }
    EXPECT_EQ(macs, (std::set<std::string>{"00:1A:2B:00:00:01", "00:1A:2B:00:00:02",
                                           "00:1A:2B:00:00:03"}));
    EXPECT_EQ(broadCaster.StopReceiver(), 0);
}

// The two instances are named Unicast and Broadcast after their parameter.
INSTANTIATE_TEST_SUITE_P(Replies, BroadCasterNetnsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Broadcast" : "Unicast"; });

}  // namespace
}  // namespace finder
