#include "streaming/rtp/receive_filter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace streaming::rtp {
namespace {

constexpr uint32_t kAnnounced = 0x5EC0CA11;
constexpr uint32_t kOther = 0x0000BEEF;
constexpr uint32_t kStale = 0x57A1E000;
constexpr DropReason kTaken = DropReason::kNone;
constexpr DropReason kAddress = DropReason::kAddress;
constexpr DropReason kType = DropReason::kPayloadType;
constexpr DropReason kSsrc = DropReason::kSsrc;

in_addr Address(const char* text) {
    in_addr address{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1) << text;
    return address;
}

// "a.b.c.d:port"; null: a connection.
std::optional<sockaddr_in> Sender(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    const std::string value = text;
    const size_t colon = value.find(':');
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_addr = Address(value.substr(0, colon).c_str());
    sender.sin_port = htons(static_cast<uint16_t>(std::stoi(value.substr(colon + 1))));
    return sender;
}

RtpHeader Header(uint8_t payloadType, uint32_t ssrc) {
    RtpHeader header;
    header.payloadType = payloadType;
    header.ssrc = ssrc;
    return header;
}

// What a stream over UDP from the camera at 10.0.0.9 is told: PT 96, locked SSRC.
ReceiveFilterParams Unicast(std::optional<uint32_t> announced = std::nullopt,
                            const char* named = nullptr) {
    ReceiveFilterParams params;
    params.cameraAddress = Address("10.0.0.9");
    if (named != nullptr) {
        params.namedSource = Address(named);
    }
    params.payloadType = 96;
    params.lockSsrc = true;
    params.announcedSsrc = announced;
    return params;
}

ReceiveFilterParams Multicast(const char* named) {
    ReceiveFilterParams params = Unicast();
    params.cameraAddress.reset();
    if (named != nullptr) {
        params.namedSource = Address(named);
    }
    return params;
}

struct Arrival {
    const char* from;  // null: over the connection
    bool rtcp;
    uint8_t payloadType;
    uint32_t ssrc;
    DropReason expected;
};

struct Case {
    const char* name;
    ReceiveFilterParams params;
    std::vector<Arrival> arrivals;
    std::optional<uint32_t> streamSsrc;  // at the end
};

TEST(ReceiveFilter, DecidesByAddressPayloadTypeAndSsrc) {
    const Case cases[] = {
        {"the camera's address, any port; no other address",
         Unicast(),
         {{"10.0.0.9:6970", false, 96, kAnnounced, kTaken},
          {"10.0.0.66:6970", false, 96, kAnnounced, kAddress},
          {"10.0.0.9:40000", false, 96, kAnnounced, kTaken},
          {"10.0.0.8:6970", false, 96, kAnnounced, kAddress}},
         kAnnounced},
        {"an address dropped does not choose the SSRC",
         Unicast(),
         {{"10.0.0.66:6970", false, 96, kOther, kAddress},
          {"10.0.0.9:6970", false, 96, kAnnounced, kTaken}},
         kAnnounced},
        {"source= names a sender besides the connection's address",
         Unicast(std::nullopt, "10.0.0.20"),
         {{"10.0.0.20:6970", false, 96, kAnnounced, kTaken},
          {"10.0.0.9:6970", false, 96, kAnnounced, kTaken},
          {"10.0.0.30:6970", false, 96, kAnnounced, kAddress}},
         kAnnounced},
        {"multicast without source=: any member of the group",
         Multicast(nullptr),
         {{"10.0.0.66:5000", false, 96, kAnnounced, kTaken},
          {"10.0.0.67:5001", true, 200, kOther, kTaken}},
         kAnnounced},
        {"multicast with source=: that sender only",
         Multicast("10.0.0.20"),
         {{"10.0.0.20:5000", false, 96, kAnnounced, kTaken},
          {"10.0.0.9:5000", false, 96, kAnnounced, kAddress},
          {"10.0.0.9:5001", true, 200, kAnnounced, kAddress}},
         kAnnounced},
        {"another payload type from the camera, and it does not choose the SSRC",
         Unicast(),
         {{"10.0.0.9:6970", false, 97, kOther, kType},
          {"10.0.0.9:6970", false, 96, kAnnounced, kTaken},
          {"10.0.0.9:6970", false, 97, kAnnounced, kType}},
         kAnnounced},
        {"the announced SSRC carried: another is dropped",
         Unicast(kAnnounced),
         {{"10.0.0.9:6970", false, 96, kAnnounced, kTaken},
          {"10.0.0.9:6970", false, 96, kOther, kSsrc},
          {"10.0.0.9:6970", false, 96, kAnnounced, kTaken}},
         kAnnounced},
        {"the announced SSRC never carried: the first one sent is the stream's",
         Unicast(kAnnounced),
         {{"10.0.0.9:6970", false, 96, kOther, kTaken},
          {"10.0.0.9:6970", false, 96, kStale, kSsrc},
          {"10.0.0.9:6970", false, 96, kOther, kTaken}},
         kOther},
        {"the announced SSRC after another: the stream moves to it",
         Unicast(kAnnounced),
         {{"10.0.0.9:6970", false, 96, kStale, kTaken},
          {"10.0.0.9:6970", false, 96, kAnnounced, kTaken},
          {"10.0.0.9:6970", false, 96, kStale, kSsrc},
          {"10.0.0.9:6970", false, 96, kAnnounced, kTaken}},
         kAnnounced},
        {"a stale session from the camera's address, nothing announced",
         Unicast(),
         {{"10.0.0.9:6970", false, 96, kAnnounced, kTaken},
          {"10.0.0.9:41000", false, 96, kStale, kSsrc},
          {"10.0.0.9:6970", false, 96, kAnnounced, kTaken}},
         kAnnounced},
        {"RTCP from the camera under any SSRC; from another address dropped",
         Unicast(kAnnounced),
         {{"10.0.0.9:6970", false, 96, kAnnounced, kTaken},
          {"10.0.0.9:6971", true, 200, kOther, kTaken},
          {"10.0.0.66:6971", true, 200, kAnnounced, kAddress}},
         kAnnounced},
        {"a connection: no sender to check, one SSRC, one payload type",
         Unicast(),
         {{nullptr, false, 96, kOther, kTaken},
          {nullptr, false, 96, kStale, kSsrc},
          {nullptr, false, 8, kOther, kType},
          {nullptr, true, 200, kStale, kTaken}},
         kOther},
        {"by default everything is taken",
         ReceiveFilterParams{},
         {{"10.0.0.66:6970", false, 97, kAnnounced, kTaken},
          {"10.0.0.67:6970", false, 96, kOther, kTaken},
          {"10.0.0.68:6971", true, 200, kOther, kTaken}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveFilter filter(c.params);
        for (size_t i = 0; i < c.arrivals.size(); ++i) {
            const Arrival& a = c.arrivals[i];
            const Verdict verdict =
                a.rtcp ? filter.CheckRtcp(Sender(a.from))
                       : filter.CheckRtp(Header(a.payloadType, a.ssrc), Sender(a.from));
            EXPECT_EQ(verdict.reason, a.expected) << "arrival " << i;
        }
        EXPECT_EQ(filter.StreamSsrc(), c.streamSsrc);
    }
}

TEST(ReceiveFilter, TellsTheMoveToTheAnnouncedSsrcOnce) {
    ReceiveFilter filter(Unicast(kAnnounced));
    const auto camera = Sender("10.0.0.9:6970");
    EXPECT_FALSE(filter.CheckRtp(Header(96, kStale), camera).switchedToAnnounced);
    EXPECT_TRUE(filter.CheckRtp(Header(96, kAnnounced), camera).switchedToAnnounced);
    EXPECT_FALSE(filter.CheckRtp(Header(96, kAnnounced), camera).switchedToAnnounced);
}

TEST(ReceiveFilter, CountsEachSenderAndTellsItsFirstReason) {
    ReceiveFilter filter(Unicast(kAnnounced));
    const auto camera = Sender("10.0.0.9:6970");
    const auto intruder = Sender("10.0.0.66:5004");
    int firsts = 0;
    auto count = [&](const Verdict& verdict) { firsts += verdict.firstOfSender != nullptr; };
    count(filter.CheckRtp(Header(96, kAnnounced), camera));
    for (int i = 0; i < 3; ++i) {
        count(filter.CheckRtp(Header(96, kOther), intruder));
        count(filter.CheckRtcp(intruder));
    }
    count(filter.CheckRtp(Header(97, kAnnounced), camera));
    count(filter.CheckRtp(Header(96, kOther), camera));  // the camera's second reason
    count(filter.CheckRtp(Header(96, kOther), std::nullopt));
    EXPECT_EQ(firsts, 3);
    EXPECT_EQ(filter.DropCount(), 9u);

    const auto drops = filter.Drops();
    ASSERT_EQ(drops.size(), 3u);
    std::vector<std::string> lines;
    for (const SenderDrops& d : drops) {
        lines.push_back(SenderText(d.sender) + " " + std::to_string(d.count) + " " + ReasonText(d));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "10.0.0.66:5004 6 not the camera's address",
                         "10.0.0.9:6970 2 payload type 97, not the medium's 96",
                         "SSRC 0x0000beef 1 SSRC 0x0000beef, not the stream's 0x5ec0ca11",
                     }));
}

TEST(ReceiveFilter, ForgedSendersBeyondTheTableAreCountedTogether) {
    ReceiveFilterParams params = Unicast();
    params.maxSenders = 3;
    ReceiveFilter filter(params);
    int firsts = 0;
    int firstsBeyond = 0;
    for (int n = 0; n < 1000; ++n) {
        const std::string from = "10.1." + std::to_string(n / 250) + "." + std::to_string(n % 250) +
                                 ":" + std::to_string(5000 + n);
        for (int repeat = 0; repeat < 2; ++repeat) {
            const Verdict verdict = filter.CheckRtp(Header(96, kOther), Sender(from.c_str()));
            EXPECT_EQ(verdict.reason, kAddress);
            firsts += verdict.firstOfSender != nullptr;
            firstsBeyond += verdict.firstBeyondTable;
        }
    }
    EXPECT_EQ(filter.Drops().size(), 3u);
    EXPECT_EQ(firsts, 3);
    EXPECT_EQ(firstsBeyond, 1);
    for (const SenderDrops& d : filter.Drops()) {
        EXPECT_EQ(d.count, 2u);
    }
    EXPECT_EQ(filter.DropsBeyondTable(), 2u * 997);
    EXPECT_EQ(filter.DropCount(), 2000u);

    filter.Reset(params);
    EXPECT_TRUE(filter.Drops().empty());
    EXPECT_EQ(filter.DropCount(), 0u);
    EXPECT_FALSE(filter.StreamSsrc());
}

}  // namespace
}  // namespace streaming::rtp
