// Runs only inside the network namespace that tools/netns/in-netns makes: nothing sent to the
// group can leave it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "streaming/rtp/rtp_session.h"
#include "streaming/rtp/tests/rtp_test_packets.h"
#include "streaming/rtp/udp_transmitter.h"

namespace streaming::rtp {
namespace {

using testing_support::MakeRtp;

// True only when the variable is set to exactly "1". When it is unset or has any other value, the
// tests skip.
bool InNamespace() {
    const char* flag = std::getenv("CAMSUITE_NETNS");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

// Waits up to 50 ms per round and lets Poll add whatever has arrived, stopping once count packets
// are collected or boundMs has passed, so it can return fewer than count.
std::vector<RawPacket> Receive(UdpTransmitter& transmitter, size_t count, int boundMs) {
    std::vector<RawPacket> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        transmitter.WaitForIncomingData(50);
        transmitter.Poll(out);
    }
    return out;
}

TEST(UdpMulticast, JoinedGroupReceivesAndLeftGroupDoesNot) {
    if (!InNamespace()) {
        GTEST_SKIP() << "multicast runs only inside tools/netns/in-netns";
    }
    in_addr group{};
    ASSERT_EQ(::inet_pton(AF_INET, "239.255.42.42", &group), 1);

    UdpTransmitter receiver;
    ASSERT_EQ(receiver.Open(40000), kRtpOk);
    ASSERT_TRUE(receiver.JoinMulticastGroup(group));
    UdpTransmitter sender;
    ASSERT_EQ(sender.Open(40100), kRtpOk);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr = group;
    destination.sin_port = htons(40000);
    ASSERT_TRUE(sender.AddDestination(destination));

    const auto rtp = MakeRtp(1, 0, 0x1234);
    const std::vector<uint8_t> rtcp = {0x80, 0xC9, 0x00, 0x01, 0, 0, 0x12, 0x34};
    ASSERT_TRUE(sender.SendRtp(rtp));
    ASSERT_TRUE(sender.SendRtcp(rtcp));
    auto received = Receive(receiver, 2, 2000);
    ASSERT_EQ(received.size(), 2u);
    for (const RawPacket& packet : received) {
        // Each packet is compared with the RTP or RTCP bytes its rtcp flag says it carries, and
        // the check after the loop requires one of each.
        const auto& expected = packet.rtcp ? rtcp : rtp;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), packet.data.Bytes().begin(),
                               packet.data.Bytes().end()));
    }
    EXPECT_NE(received[0].rtcp, received[1].rtcp);

    ASSERT_TRUE(receiver.LeaveMulticastGroup(group));
    ASSERT_TRUE(sender.SendRtp(rtp));
    // After leaving the group, the receiver must get nothing within 300 ms.
    EXPECT_TRUE(Receive(receiver, 1, 300).empty());
}

TEST(UdpMulticast, SharingReceiversOfOneGroupBothReceive) {
    if (!InNamespace()) {
        GTEST_SKIP() << "multicast runs only inside tools/netns/in-netns";
    }
    in_addr group{};
    ASSERT_EQ(::inet_pton(AF_INET, "239.255.42.43", &group), 1);
    UdpTransmitterParams shared;
    shared.portBase = 41000;
    // shareAddress lets both transmitters bind the same port base.
    shared.shareAddress = true;
    UdpTransmitter first;
    UdpTransmitter second;
    ASSERT_EQ(first.Open(shared), kRtpOk);
    ASSERT_EQ(second.Open(shared), kRtpOk);
    UdpTransmitter exclusive;
    // A plain Open of that same port does not share it and fails with a socket error.
    EXPECT_EQ(exclusive.Open(shared.portBase), kRtpErrSocket);  // unicast never shares
    ASSERT_TRUE(first.JoinMulticastGroup(group));
    ASSERT_TRUE(second.JoinMulticastGroup(group));

    UdpTransmitter sender;
    ASSERT_EQ(sender.Open(41100), kRtpOk);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr = group;
    destination.sin_port = htons(shared.portBase);
    ASSERT_TRUE(sender.AddDestination(destination));
    const auto rtp = MakeRtp(9, 0, 0x4321);
    ASSERT_TRUE(sender.SendRtp(rtp));
    // Each sharing receiver gets its own copy of the one datagram.
    EXPECT_EQ(Receive(first, 1, 2000).size(), 1u);
    EXPECT_EQ(Receive(second, 1, 2000).size(), 1u);
}

}  // namespace
}  // namespace streaming::rtp
