/*
 * Tests that ReceiveFilter sorts each arriving packet from its sender, payload type and SSRC into
 * one of three results: taken, held back, or dropped with a reason. Sender addresses are given as
 * "a.b.c.d:port" text, and a null sender stands for a packet over the connection. Tables of cases
 * feed RTP headers through CheckRtp and RTCP through CheckRtcp in order, then check which SSRC the
 * stream settled on. Further tests cover following the camera's own SSRC change (probation,
 * silence, BYE), the move reported in a Verdict, and the drop counts kept per sender in a bounded
 * table.
 */
#include "streaming/rtp/receive_filter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace streaming::rtp {
namespace {

// Four distinct SSRCs. The cases depend only on their being different, and the drop texts print
// two of them as hex.
constexpr uint32_t kAnnounced = 0x5EC0CA11;
constexpr uint32_t kOther = 0x0000BEEF;
constexpr uint32_t kStale = 0x57A1E000;
constexpr uint32_t kNext = 0x0000CAFE;

// What became of a packet.
enum Outcome { kTaken, kHeld, kAddress, kType, kSsrc };

// held is checked before reason, so a held verdict maps to kHeld whatever reason it carries. A
// verdict with reason kNone that is not held falls out of the switch to kTaken.
Outcome OutcomeOf(const Verdict& verdict) {
    if (verdict.held) {
        return kHeld;
    }
    switch (verdict.reason) {
        case DropReason::kAddress:
            return kAddress;
        case DropReason::kPayloadType:
            return kType;
        case DropReason::kSsrc:
            return kSsrc;
        case DropReason::kNone:
            break;
    }
    return kTaken;
}

// The EXPECT makes a mistyped literal in a case fail the test rather than quietly filtering
// against the zeroed address.
in_addr Address(const char* text) {
    in_addr address{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1) << text;
    return address;
}

// "a.b.c.d:port"; null: a connection.
std::optional<sockaddr_in> Sender(const char* text) {
    // A null text gives no sender at all, which is how these tests present a packet read from the
    // connection rather than a UDP datagram.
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

// Sets only the fields the filter inspects. sequence defaults to 0 for tests where numbering plays
// no part.
RtpHeader Header(uint8_t payloadType, uint32_t ssrc, uint16_t sequence = 0) {
    RtpHeader header;
    header.payloadType = payloadType;
    header.ssrc = ssrc;
    header.sequenceNumber = sequence;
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

// The same with the server_port pair of the SETUP reply.
ReceiveFilterParams WithServerPorts(ReceiveFilterParams params) {
    params.serverRtpPort = 6970;
    params.serverRtcpPort = 6971;
    return params;
}

ReceiveFilterParams Multicast(const char* named) {
    ReceiveFilterParams params = Unicast();
    // Without a camera address any member of the group passes the address check, unless a named
    // source narrows it to that one sender.
    params.cameraAddress.reset();
    if (named != nullptr) {
        params.namedSource = Address(named);
    }
    return params;
}

struct Arrival {
    const char* from;  // null: over the connection
    // true routes the arrival to CheckRtcp, which takes no payload type, so the 200 in RTCP rows
    // is never passed to the filter.
    bool rtcp;
    uint8_t payloadType;
    uint32_t ssrc;
    Outcome expected;
};

struct Case {
    const char* name;
    ReceiveFilterParams params;
    std::vector<Arrival> arrivals;
    // nullopt when the filter never settled on an SSRC, as with default params, which take
    // everything.
    std::optional<uint32_t> streamSsrc;  // at the end
};

TEST(ReceiveFilter, DecidesByAddressPayloadTypeAndSsrc) {
    // Order inside each case matters: the first packet taken chooses the stream's SSRC, packets
    // dropped for address or payload type never choose it, and the announced SSRC or a sender on
    // the server port can later outrank the first choice.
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
        {"the announced SSRC carried: another from another port is dropped",
         Unicast(kAnnounced),
         {{"10.0.0.9:6970", false, 96, kAnnounced, kTaken},
          {"10.0.0.9:41000", false, 96, kOther, kSsrc},
          {"10.0.0.9:6970", false, 96, kAnnounced, kTaken}},
         kAnnounced},
        {"the announced SSRC never carried: the first one sent is the stream's",
         Unicast(kAnnounced),
         {{"10.0.0.9:6970", false, 96, kOther, kTaken},
          {"10.0.0.9:41000", false, 96, kStale, kSsrc},
          {"10.0.0.9:6970", false, 96, kOther, kTaken}},
         kOther},
        {"the announced SSRC after another: the stream moves to it",
         Unicast(kAnnounced),
         {{"10.0.0.9:41000", false, 96, kStale, kTaken},
          {"10.0.0.9:6970", false, 96, kAnnounced, kTaken},
          {"10.0.0.9:41000", false, 96, kStale, kSsrc},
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
          {"10.0.0.66:6971", true, 200, kOther, kAddress}},
         kAnnounced},
        {"a connection: no sender to check, one SSRC at a time, one payload type",
         Unicast(),
         {{nullptr, false, 96, kOther, kTaken},
          {nullptr, false, 96, kStale, kHeld},
          {nullptr, false, 8, kOther, kType},
          {nullptr, true, 200, kStale, kTaken}},
         kOther},
        {"a second address of the camera's: its server port pair, or the announced SSRC",
         WithServerPorts(Unicast(kAnnounced)),
         {{"10.0.0.2:6970", false, 96, kAnnounced, kTaken},
          {"10.0.0.2:6971", true, 200, kAnnounced, kTaken},
          {"10.0.0.3:41000", false, 96, kAnnounced, kTaken},
          {"10.0.0.3:41000", false, 96, kOther, kAddress},
          {"10.0.0.3:41001", true, 200, kOther, kAddress}},
         kAnnounced},
        {"no ssrc=: the sender on the server port wins over a stale one that came first",
         WithServerPorts(Unicast()),
         {{"10.0.0.9:41000", false, 96, kStale, kTaken},
          {"10.0.0.2:6970", false, 96, kOther, kTaken},
          {"10.0.0.9:41000", false, 96, kStale, kSsrc},
          {"10.0.0.2:6970", false, 96, kOther, kTaken}},
         kOther},
        {"no ssrc=: another address on the server port yields to the camera's own",
         WithServerPorts(Unicast()),
         {{"10.0.0.66:6970", false, 96, kStale, kTaken},
          {"10.0.0.9:6970", false, 96, kOther, kTaken},
          {"10.0.0.66:6970", false, 96, kStale, kSsrc},
          {"10.0.0.9:6970", false, 96, kOther, kTaken}},
         kOther},
        {"no ssrc=: a stale sender after the server port's is dropped",
         WithServerPorts(Unicast()),
         {{"10.0.0.9:6970", false, 96, kOther, kTaken},
          {"10.0.0.9:41000", false, 96, kStale, kSsrc},
          {"10.0.0.66:6972", false, 96, kStale, kAddress}},
         kOther},
        {"by default everything is taken",
         ReceiveFilterParams{},
         {{"10.0.0.66:6970", false, 97, kAnnounced, kTaken},
          {"10.0.0.67:6970", false, 96, kOther, kTaken},
          {"10.0.0.68:6971", true, 200, kOther, kTaken}},
         std::nullopt},
    };
    // A fresh filter per case, so no SSRC choice or drop count leaks from one case into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveFilter filter(c.params);
        for (size_t i = 0; i < c.arrivals.size(); ++i) {
            const Arrival& a = c.arrivals[i];
            // Arrival time is 0 throughout; timing only matters to the SSRC-change test below.
            const Verdict verdict =
                a.rtcp ? filter.CheckRtcp(Sender(a.from), a.ssrc)
                       : filter.CheckRtp(Header(a.payloadType, a.ssrc), Sender(a.from), 0);
            EXPECT_EQ(OutcomeOf(verdict), a.expected) << "arrival " << i;
        }
        EXPECT_EQ(filter.StreamSsrc(), c.streamSsrc);
    }
}

// A camera's own change of SSRC, packet by packet with its sequence and arrival time; a BYE is
// an RTCP packet of the camera's naming the SSRC.
struct Step {
    // Same meaning as in Arrival: a null sender is a packet over the connection.
    const char* from;  // null: over the connection
    // A BYE row is sent as RTCP, and only ssrc and the sender matter for it; sequence is unused.
    bool bye;
    uint32_t ssrc;
    uint16_t sequence;
    uint64_t atMs;
    Outcome expected;
};

struct MoveCase {
    const char* name;
    ReceiveFilterParams params;
    std::vector<Step> steps;
    // A plain value rather than optional, since every case here settles on an SSRC.
    uint32_t streamSsrc;  // at the end
};

TEST(ReceiveFilter, FollowsTheCamerasOwnSsrcChange) {
    const char* camera = "10.0.0.9:6970";
    // Worked timings: without a BYE the new SSRC is held at 539 ms and taken at 540, which is 500
    // ms after the old SSRC's last packet at 40. After a BYE, or when the numbering continues, one
    // held packet and the next in sequence suffice, while a gap such as 5000 to 5002 restarts
    // probation.
    const MoveCase cases[] = {
        {"the numbering goes on under a new SSRC: taken after probation, nothing lost",
         Unicast(kAnnounced),
         {{camera, false, kAnnounced, 10, 0, kTaken},
          {camera, false, kAnnounced, 11, 40, kTaken},
          {camera, false, kNext, 12, 80, kHeld},
          {camera, false, kNext, 13, 120, kTaken},
          {camera, false, kNext, 14, 160, kTaken}},
         kNext},
        {"a late packet of the announced SSRC does not take the stream back from its successor",
         Unicast(kAnnounced),
         {{camera, false, kAnnounced, 10, 0, kTaken},
          {camera, false, kAnnounced, 11, 40, kTaken},
          {camera, false, kNext, 12, 80, kHeld},
          {camera, false, kNext, 13, 120, kTaken},
          {camera, false, kAnnounced, 11, 130, kHeld},
          {camera, false, kNext, 14, 160, kTaken}},
         kNext},
        {"a restart without BYE: held until the old SSRC has been silent a moment",
         Unicast(),
         {{camera, false, kOther, 10, 0, kTaken},
          {camera, false, kOther, 11, 40, kTaken},
          {camera, false, kNext, 5000, 80, kHeld},
          {camera, false, kNext, 5001, 120, kHeld},
          {camera, false, kNext, 5002, 539, kHeld},
          {camera, false, kNext, 5003, 540, kTaken}},
         kNext},
        {"a restart after BYE: taken once in sequence",
         Unicast(),
         {{camera, false, kOther, 10, 0, kTaken},
          {"10.0.0.9:6971", true, kOther, 0, 10, kTaken},
          {camera, false, kNext, 5000, 20, kHeld},
          {camera, false, kNext, 5001, 60, kTaken},
          {camera, false, kOther, 12, 70, kHeld}},
         kNext},
        {"out of sequence, probation starts again",
         Unicast(),
         {{camera, false, kOther, 10, 0, kTaken},
          {camera, false, kNext, 5000, 1000, kHeld},
          {camera, false, kNext, 5002, 1040, kHeld},
          {camera, false, kNext, 5003, 1080, kTaken}},
         kNext},
        {"while the stream's SSRC goes on, another of the camera's port never takes over",
         Unicast(),
         {{camera, false, kOther, 10, 0, kTaken},
          {camera, false, kNext, 5000, 20, kHeld},
          {camera, false, kOther, 11, 40, kTaken},
          {camera, false, kNext, 5001, 60, kHeld},
          {camera, false, kOther, 12, 80, kTaken},
          {camera, false, kNext, 5002, 100, kHeld}},
         kOther},
        {"another port of the camera's address, or another address, never follows",
         WithServerPorts(Unicast()),
         {{camera, false, kOther, 10, 0, kTaken},
          {"10.0.0.9:41000", false, kNext, 11, 2000, kSsrc},
          {"10.0.0.9:41000", false, kNext, 12, 2040, kSsrc},
          {"10.0.0.66:41000", false, kStale, 11, 2080, kAddress}},
         kOther},
        {"a BYE from another address changes nothing",
         Unicast(),
         {{camera, false, kOther, 10, 0, kTaken},
          {"10.0.0.66:6971", true, kOther, 0, 10, kAddress},
          {camera, false, kNext, 5000, 20, kHeld},
          {camera, false, kNext, 5001, 60, kHeld}},
         kOther},
        {"over a connection the camera's new SSRC follows the same way",
         Unicast(),
         {{nullptr, false, kOther, 10, 0, kTaken},
          {nullptr, false, kNext, 11, 40, kHeld},
          {nullptr, false, kNext, 12, 80, kTaken},
          {nullptr, false, kOther, 11, 90, kHeld}},
         kNext},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveFilter filter(c.params);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            Outcome outcome = kTaken;
            // A BYE counts only if its RTCP packet passes the filter. When it does, OnBye must
            // accept it, because each BYE taken in these cases names the stream's current SSRC.
            if (step.bye) {
                outcome = OutcomeOf(filter.CheckRtcp(Sender(step.from), step.ssrc));
                if (outcome == kTaken) {
                    EXPECT_TRUE(filter.OnBye(step.ssrc));
                }
            } else {
                // Payload type is fixed at 96 so that only SSRC, sequence, sender and time decide
                // the outcome.
                outcome = OutcomeOf(filter.CheckRtp(Header(96, step.ssrc, step.sequence),
                                                    Sender(step.from), step.atMs));
            }
            EXPECT_EQ(outcome, step.expected) << "step " << i;
        }
        EXPECT_EQ(filter.StreamSsrc(), c.streamSsrc);
    }
}

// kOther at seq 10 becomes the stream. kNext at 11 is held, and kNext at 12 is taken with the move
// reported as kFollowed and kOther as the previous SSRC.
TEST(ReceiveFilter, AMoveToTheCamerasNewSsrcIsToldWithTheOldOne) {
    ReceiveFilter filter(Unicast());
    const auto camera = Sender("10.0.0.9:6970");
    filter.CheckRtp(Header(96, kOther, 10), camera, 0);
    EXPECT_TRUE(filter.CheckRtp(Header(96, kNext, 11), camera, 40).held);
    const Verdict moved = filter.CheckRtp(Header(96, kNext, 12), camera, 80);
    EXPECT_TRUE(moved.Taken());
    EXPECT_EQ(moved.move, SsrcMove::kFollowed);
    EXPECT_EQ(moved.previousSsrc, kOther);
    // The move is reported only on the packet that made it; later packets of the same SSRC carry
    // kNone.
    EXPECT_EQ(filter.CheckRtp(Header(96, kNext, 13), camera, 120).move, SsrcMove::kNone);
    // A BYE for the SSRC the stream left is refused, since it no longer names the stream's.
    EXPECT_FALSE(filter.OnBye(kOther)) << "no longer the stream's";
}

// Why a stream starves: what was dropped since it last took a packet, and the latest reason.
TEST(ReceiveFilter, CountsWhatWasDroppedSinceTheLastPacketTaken) {
    // One address drop, then a take that resets the count to 0. Five RTP address drops and one
    // payload-type drop make 6, while the five RTCP drops are left out because RTCP does not feed
    // the stream.
    ReceiveFilter filter(Unicast());
    const auto camera = Sender("10.0.0.9:6970");
    EXPECT_EQ(filter.LatestDrop(), nullptr);
    filter.CheckRtp(Header(96, kOther), Sender("10.0.0.66:5000"), 0);
    filter.CheckRtp(Header(96, kOther), camera, 0);
    EXPECT_EQ(filter.DropsSinceTaken(), 0u);
    for (int i = 0; i < 5; ++i) {
        filter.CheckRtp(Header(96, kOther), Sender("10.0.0.66:5000"), 0);
        filter.CheckRtcp(Sender("10.0.0.66:5001"));  // RTCP does not feed a stream
    }
    filter.CheckRtp(Header(97, kOther), camera, 0);
    EXPECT_EQ(filter.DropsSinceTaken(), 6u);
    ASSERT_NE(filter.LatestDrop(), nullptr);
    EXPECT_EQ(ReasonText(*filter.LatestDrop()), "payload type 97, not the medium's 96");
    filter.CheckRtp(Header(96, kOther), camera, 0);
    EXPECT_EQ(filter.DropsSinceTaken(), 0u);
    // A taken packet clears the latest reason as well as the count.
    EXPECT_EQ(filter.LatestDrop(), nullptr);
}

// kStale is taken with no move because the stream had no SSRC before it. kAnnounced then outranks
// it, reported once as kOutranked with kStale as the previous SSRC.
TEST(ReceiveFilter, TellsTheMoveToTheAnnouncedSsrcOnce) {
    ReceiveFilter filter(Unicast(kAnnounced));
    const auto camera = Sender("10.0.0.9:6970");
    EXPECT_EQ(filter.CheckRtp(Header(96, kStale), camera, 0).move, SsrcMove::kNone);
    const Verdict moved = filter.CheckRtp(Header(96, kAnnounced), camera, 0);
    EXPECT_EQ(moved.move, SsrcMove::kOutranked);
    EXPECT_EQ(moved.previousSsrc, kStale);
    EXPECT_EQ(filter.CheckRtp(Header(96, kAnnounced), camera, 0).move, SsrcMove::kNone);
}

TEST(ReceiveFilter, CountsEachSenderAndTellsItsFirstReason) {
    ReceiveFilter filter(Unicast(kAnnounced));
    const auto camera = Sender("10.0.0.9:6970");
    const auto intruder = Sender("10.0.0.66:5004");
    int firsts = 0;
    auto count = [&](const Verdict& verdict) { firsts += verdict.firstOfSender != nullptr; };
    count(filter.CheckRtp(Header(96, kAnnounced), camera, 0));
    for (int i = 0; i < 3; ++i) {
        count(filter.CheckRtp(Header(96, kOther), intruder, 0));
        count(filter.CheckRtcp(intruder));
    }
    count(filter.CheckRtp(Header(97, kAnnounced), camera, 0));
    count(filter.CheckRtp(Header(97, kOther), camera, 0));  // counted with the camera's first
    count(filter.CheckRtp(Header(96, kOther), Sender("10.0.0.9:7000"), 0));
    EXPECT_EQ(firsts, 3);
    EXPECT_EQ(filter.DropCount(), 9u);

    const auto drops = filter.Drops();
    ASSERT_EQ(drops.size(), 3u);
    std::vector<std::string> lines;
    for (const SenderDrops& d : drops) {
        // Each line keeps the reason of that sender's first drop, which is why the camera's second
        // drop is counted under the payload-type text.
        lines.push_back(SenderText(d.sender) + " " + std::to_string(d.count) + " " + ReasonText(d));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "10.0.0.66:5004 6 not the camera's address",
                         "10.0.0.9:6970 2 payload type 97, not the medium's 96",
                         "10.0.0.9:7000 1 SSRC 0x0000beef, not the stream's 0x5ec0ca11",
                     }));
}

// maxSenders 3 means only the first three senders get table entries, each with count 2. The other
// 997 senders, each sending twice, share one counter of 2 × 997 = 1994 drops, and firstBeyondTable
// fires once for all of them.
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
            const Verdict verdict = filter.CheckRtp(Header(96, kOther), Sender(from.c_str()), 0);
            EXPECT_EQ(OutcomeOf(verdict), kAddress);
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

    // Reset with the same params clears the sender table, the drop count and the chosen SSRC.
    filter.Reset(params);
    EXPECT_TRUE(filter.Drops().empty());
    EXPECT_EQ(filter.DropCount(), 0u);
    EXPECT_FALSE(filter.StreamSsrc());
}

}  // namespace
}  // namespace streaming::rtp
