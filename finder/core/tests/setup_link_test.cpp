// The link over a real broadcaster on loopback: a dialog's request starts the receiver, and the
// end of its wait lets the port go for the other finders on this computer.
#include "finder/core/setup_link.h"

#include <gtest/gtest.h>

#include "discovery/broadcast_messages.h"
#include "platform/ui/manual_dispatcher.h"
#include "testing/loopback_camera.h"
#include "testing/recording_fakes.h"

namespace finder {
namespace {

TEST(BroadCasterLinkTest, SendStartsTheReceiverAndClearingTheTargetStopsIt) {
    testing_support::LoopbackCamera camera;
    platform::ManualDispatcher dispatcher;
    testing_support::RecordingPrompt prompt;
    testing_support::RecordingTarget target;
    discovery::CBroadCaster broadCaster(dispatcher, prompt,
                                        testing_support::LoopbackOptions(camera.Port()));
    BroadCasterLink link(broadCaster);

    link.SetReceiveHandle(&target);
    EXPECT_FALSE(broadCaster.IsRunning()) << "a target alone holds no port";
    const auto request = discovery::FindRequest{}.Build();
    ASSERT_TRUE(request);
    ASSERT_TRUE(link.Send(*request));
    EXPECT_TRUE(broadCaster.IsRunning());
    EXPECT_EQ(broadCaster.SocketCount(), 1);
    EXPECT_TRUE(camera.Receive(5000)) << "the request went out";

    link.SetReceiveHandle(nullptr);
    EXPECT_FALSE(broadCaster.IsRunning()) << "the port is still held after the wait";
    EXPECT_EQ(broadCaster.SocketCount(), 0);

    ASSERT_TRUE(link.Send(*request)) << "the next request starts the receiver again";
    EXPECT_TRUE(broadCaster.IsRunning());
    link.SetReceiveHandle(nullptr);
    EXPECT_FALSE(broadCaster.IsRunning());
    EXPECT_TRUE(prompt.shown.empty());
}

}  // namespace
}  // namespace finder
