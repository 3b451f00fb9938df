// A real broadcast between two network namespaces joined by a veth pair (tools/netns/pair-run):
// the simulated fleet listens on 0.0.0.0:2999 on the other host. Skipped anywhere else, because
// nothing may broadcast from the machine's own namespace.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "discovery/broad_caster.h"
#include "discovery/broadcast_messages.h"
#include "platform/ui/manual_dispatcher.h"
#include "testing/netns_pair.h"
#include "testing/peer_process.h"
#include "testing/recording_fakes.h"

namespace discovery {
namespace {

using namespace std::chrono_literals;

struct NetnsCase {
    bool broadcastReplies;
    bool deviceBindingRefused;  // as on a kernel before 5.7 for a user without CAP_NET_RAW
};

void PrintTo(const NetnsCase& c, std::ostream* out) {
    *out << (c.broadcastReplies ? "broadcast" : "unicast") << " replies, "
         << (c.deviceBindingRefused ? "address-bound" : "tied") << " sockets";
}

class BroadCasterNetnsTest
    : public testing_support::NetnsPairTest<::testing::TestWithParam<NetnsCase>> {};

// This host looks like an ordinary PC (tools/netns/pair-run --nic): the cameras are behind eth0,
// and eth1 beside it reaches nobody. Nothing tells the broadcaster which link to use.
TEST_P(BroadCasterNetnsTest, BroadcastFindsThreeSimulatedCameras) {
    const NetnsCase c = GetParam();
    std::vector<std::string> args = {"--bind",  "0.0.0.0", "--port",     "2999",
                                     "--count", "3",       "--lifetime", "60"};
    if (c.broadcastReplies) {
        const char* peerInterface = std::getenv("CAMSUITE_PEER_INTERFACE");
        ASSERT_NE(peerInterface, nullptr);
        args.insert(args.end(), {"--broadcast-replies", "--broadcast-interface", peerInterface});
    }
    testing_support::PeerProcess fleet("camfleet.py", args);
    ASSERT_TRUE(fleet.Ready());

    platform::ManualDispatcher dispatcher;
    testing_support::RecordingPrompt prompt;
    testing_support::RecordingTarget target;
    BroadCasterOptions options;
    if (c.deviceBindingRefused) {
        options.bindToDevice = [](int, const std::string&) { return EPERM; };
    }
    CBroadCaster broadCaster(dispatcher, prompt, options);
    ASSERT_EQ(broadCaster.StartReceiver(), 0);
    EXPECT_EQ(broadCaster.SocketCount(), 2) << "one socket on eth0, one on eth1; none on lo";
    EXPECT_EQ(broadCaster.AddressBound(), c.deviceBindingRefused);
    broadCaster.SetReceiveHandle(&target);
    ASSERT_EQ(broadCaster.BroadCast(*FindRequest{}.Build()), 0);
    EXPECT_TRUE(prompt.shown.empty()) << prompt.shown.front();

    ASSERT_TRUE(dispatcher.WaitForPending(3, 10s));
    dispatcher.RunPending();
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

INSTANTIATE_TEST_SUITE_P(Replies, BroadCasterNetnsTest,
                         ::testing::Values(NetnsCase{false, false}, NetnsCase{true, false},
                                           NetnsCase{false, true}, NetnsCase{true, true}),
                         [](const auto& info) {
                             return std::string(info.param.broadcastReplies ? "Broadcast"
                                                                            : "Unicast") +
                                    (info.param.deviceBindingRefused ? "ToAddressBoundSockets"
                                                                     : "ToTiedSockets");
                         });

// The guard itself: this namespace passes; the peer's, which pair-run made too but which is not
// this process's, does not, and neither does a name pair-run never gave.
TEST(NetnsGuardTest, OnlyTheNamespacePairRunMadeForThisProcessPasses) {
    if (!testing_support::ClaimsNetnsPair()) {
        GTEST_SKIP() << "run through tools/netns/pair-run";
    }
    const char* own = std::getenv("CAMSUITE_NETNS_NAME");
    const char* peer = std::getenv("CAMSUITE_PEER_NETNS");
    ASSERT_NE(own, nullptr);
    ASSERT_NE(peer, nullptr);
    const std::string ownName = own;
    EXPECT_TRUE(testing_support::InsideNetnsPair());
    for (const std::string& name : {std::string(peer), std::string("camsuite-none"),
                                    std::string("camsuite-x/../") + ownName, std::string()}) {
        ::setenv("CAMSUITE_NETNS_NAME", name.c_str(), 1);
        EXPECT_FALSE(testing_support::InsideNetnsPair()) << name;
    }
    ::setenv("CAMSUITE_NETNS_NAME", ownName.c_str(), 1);
    ::setenv("CAMSUITE_NETNS", "0", 1);
    EXPECT_FALSE(testing_support::InsideNetnsPair());
    ::setenv("CAMSUITE_NETNS", "1", 1);
}

// Outside, claiming the pair in the environment is not enough.
TEST(NetnsGuardTest, AClaimOutsideThePairDoesNotPass) {
    if (testing_support::ClaimsNetnsPair()) {
        GTEST_SKIP() << "inside tools/netns/pair-run";
    }
    ::setenv("CAMSUITE_NETNS", "1", 1);
    ::setenv("CAMSUITE_NETNS_NAME", "camsuite-claimed", 1);
    EXPECT_FALSE(testing_support::InsideNetnsPair());
    ::unsetenv("CAMSUITE_NETNS");
    ::unsetenv("CAMSUITE_NETNS_NAME");
}

}  // namespace
}  // namespace discovery
