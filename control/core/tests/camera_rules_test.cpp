// The channel's pure rules: presentation times, event parts, talk-back replies, the push
// request's encoding and the stream-path list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/core/camera_events.h"
#include "control/core/camera_settings.h"
#include "control/core/presentation_clock.h"
#include "control/core/talkback_state.h"

namespace control {
namespace {

constexpr uint64_t W = 63'900'000'000'000;  // a wall clock in ms since year 0

// One row holds the frame's RTP time stamp and arrival wall time, then the expected presentation
// time and restart bit.
struct Frame {
    uint32_t rtp;
    uint64_t wall;
    uint64_t pts;
    bool restarted;
};

struct ClockCase {
    const char* what;
    std::vector<Frame> frames;
};

TEST(PresentationTime, Table) {
    // The pts is the base wall plus the RTP distance from the base at 90 ticks per ms, truncated.
    // After the wrap restart at 0xA00, 0x1600 is 3072 ticks later, 34.1 ms, giving W+40+34 = W+74.
    // A repeated stamp keeps the earlier pts even though the wall moved on.
    const ClockCase cases[] = {
        {"90-kHz steps give the frame interval, whatever the arrival jitter",
         {{1000, W, W, false}, {4600, W + 55, W + 40, false}, {8200, W + 70, W + 80, false}}},
        {"4.99 s ahead is kept", {{0, W, W, false}, {449'910, W + 40, W + 4'999, false}}},
        {"5 s ahead restarts at the wall clock",
         {{0, W, W, false}, {450'000, W + 40, W + 40, true}, {453'600, W + 80, W + 80, false}}},
        {"a step backwards restarts", {{90'000, W, W, false}, {89'000, W + 40, W + 40, true}}},
        {"the same time stamp twice is kept", {{90'000, W, W, false}, {90'000, W + 40, W, false}}},
        {"the 32-bit wrap restarts",
         {{0xFFFFF000u, W, W, false},
          {0x00000A00u, W + 40, W + 40, true},
          {0x00001600u, W + 80, W + 74, false}}},
        {"lagging the wall clock by exactly 10 s restarts",
         {{0, W, W, false}, {3600, W + 10'040, W + 10'040, true}}},
        {"lagging by just under 10 s is kept",
         {{0, W, W, false}, {3600, W + 10'039, W + 40, false}}},
        {"only later restarts carry the bit",
         {{500, W, W, false}, {400, W + 40, W + 40, true}, {300, W + 80, W + 80, true}}},
        {"a wall clock near its origin", {{0, 5, 5, false}, {3600, 45, 45, false}}},
        {"B-frames sent after the later picture keep their own times",
         {{0, W, W, false},
          {10'800, W + 40, W + 120, false},
          {3600, W + 80, W + 40, false},
          {7200, W + 120, W + 80, false},
          {21'600, W + 160, W + 240, false},
          {14'400, W + 200, W + 160, false}}},
        {"a frame just under 2 s before the last is a reordered one",
         {{0, W, W, false},
          {360'000, W + 40, W + 4000, false},
          {180'001, W + 80, W + 2000, false},
          {363'600, W + 120, W + 4040, false}}},
        {"2 s before the last restarts",
         {{0, W, W, false}, {360'000, W + 40, W + 4000, false}, {180'000, W + 80, W + 80, true}}},
        {"before the base restarts, however close",
         {{90'000, W, W, false}, {93'600, W + 40, W + 40, false}, {86'400, W + 80, W + 80, true}}},
    };
    for (const ClockCase& c : cases) {
        // A fresh clock per case. Each row's first frame sets the base and never carries the
        // restart bit.
        PresentationClock clock;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const Frame& f = c.frames[i];
            // A restart takes the frame's wall as the new base. It comes 5 s or more ahead, at 10
            // s or more of lag behind the wall (W+10040 against W+40), before the base, or 2 s or
            // more behind the latest stamp. A frame less than 2 s behind keeps its computed time.
            const PresentationStamp stamp = NextPresentationTime(clock, f.rtp, f.wall);
            EXPECT_EQ(stamp.ptsMs, f.pts) << c.what << ", frame " << i;
            EXPECT_EQ(stamp.restarted, f.restarted) << c.what << ", frame " << i;
        }
    }
}

struct EventCase {
    const char* what;
    std::string part;
    size_t length;  // npos: the whole part
    // nullopt: the part is not read as an event report at all.
    std::optional<CameraEvents> expected;
};

TEST(CameraEventParts, Table) {
    const std::string longName(10'000, 'a');
    const auto npos = std::string::npos;
    // The three values are taken in order and the names are not compared, as the long-name row
    // with names b and c shows. "on" reads on, while "onion", cut to "onio", and "ON" read off.
    // Fewer than three name=value pairs, an empty name or value, a NUL before the end, or an empty
    // part give nullopt.
    const EventCase cases[] = {
        {"the camera's lines", "sensor=off\r\nrelay=off\r\nmotion=on\r\n", npos,
         CameraEvents{false, false, true}},
        {"no line end after the last", "sensor=on\r\nrelay=on\r\nmotion=on", npos,
         CameraEvents{true, true, true}},
        {"spaces around '='", "sensor = on relay= off motion =on", npos,
         CameraEvents{true, false, true}},
        {"values are cut at 4 characters", "sensor=onion relay=on motion=on", npos,
         CameraEvents{false, true, true}},
        {"case matters", "sensor=ON relay=On motion=on", npos, CameraEvents{false, false, true}},
        {"two values only", "sensor=on\r\nrelay=off\r\n", npos, std::nullopt},
        {"a name with no value", "sensor=on relay=on motion=", npos, std::nullopt},
        {"no name before '='", "=on relay=on motion=on", npos, std::nullopt},
        {"empty", "", npos, std::nullopt},
        {"text ends at a NUL", std::string("sensor=on\0relay=on motion=on", 28), npos,
         std::nullopt},
        {"read only within the part: what follows it is not the camera's",
         "sensor=on relay=on motion=on", 27, CameraEvents{true, true, false}},
        {"a part cut inside its third name", "sensor=on relay=on motion=on", 22, std::nullopt},
        {"a long name", longName + "=on b=on c=on", npos, CameraEvents{true, true, true}},
        {"binary bytes", std::string("\x01\xff=\x80\x02 =on\x03=off", 14), npos, std::nullopt},
    };
    for (const EventCase& c : cases) {
        // The view ends at the row's length. In the 27-byte row motion reads "o", so off, although
        // the string goes on with "n".
        const std::string_view part = c.length == npos
                                          ? std::string_view(c.part)
                                          : std::string_view(c.part).substr(0, c.length);
        EXPECT_EQ(ParseCameraEvents(part), c.expected) << c.what;
    }
}

TEST(CameraEventParts, OnlyChangesAreReportedInSensorRelayMotionOrder) {
    struct Case {
        CameraEvents next;
        std::vector<uint32_t> codes;
    };
    // Starts as all off, since the all-off first step reports nothing.
    CameraEvents stored;
    // Sensor changes give code 9, relay changes 10 and motion changes 8. The codes do not carry
    // the new value.
    const Case steps[] = {
        {{false, false, false}, {}}, {{true, false, true}, {9, 8}},
        {{true, false, true}, {}},   {{false, true, false}, {9, 10, 8}},
        {{false, true, true}, {8}},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(EventChanges(stored, steps[i].next), steps[i].codes) << "step " << i;
        // EventChanges also stores the new state into stored.
        EXPECT_EQ(stored, steps[i].next);
    }
}

TEST(TalkbackReplies, Table) {
    constexpr uint32_t kOwn = 0x1234'5678;
    constexpr uint32_t kOther = 0x0BAD'F00D;
    struct Reply {
        uint32_t mode;
        uint32_t status;
    };
    struct Case {
        const char* what;
        std::vector<Reply> replies;
        bool granted;
        bool available;
        int state;
        std::optional<int> switchOn;  // what switching on sends
    };
    // A mode-2 reply with kBackChannelFree makes the channel available. A status equal to our own
    // id grants it, and another id makes it unavailable until a later free reply. A mode-1 reply
    // leaves it available, yet the state stays 1 and switching on sends nothing.
    const Case cases[] = {
        {"nothing heard yet", {}, false, false, 1, std::nullopt},
        {"free back channel", {{2, kBackChannelFree}}, false, true, 0, 1},
        {"granted to us", {{2, kBackChannelFree}, {2, kOwn}}, true, true, 0, 1},
        {"held by another client",
         {{2, kBackChannelFree}, {2, kOther}},
         false,
         false,
         1,
         std::nullopt},
        {"released again", {{2, kOwn}, {2, kOther}, {2, kBackChannelFree}}, false, true, 0, 1},
        {"not offered", {{1, kBackChannelFree}}, false, true, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        TalkbackFlags flags;
        for (const Reply& r : c.replies) {
            ApplyTalkbackReply(flags, r.mode, kOwn, r.status);
        }
        EXPECT_EQ(flags.granted, c.granted) << c.what;
        EXPECT_EQ(flags.available, c.available) << c.what;
        EXPECT_EQ(TalkbackStateOf(flags), c.state) << c.what;
        EXPECT_EQ(TalkbackSwitch(flags, true), c.switchOn) << c.what;
        // on is set exactly when switching on sends something.
        EXPECT_EQ(flags.on, c.switchOn.has_value()) << c.what;
    }
}

TEST(TalkbackReplies, SwitchingOffSendsOnlyForAGrantedChannel) {
    TalkbackFlags flags;
    ApplyTalkbackReply(flags, 2, 7, kBackChannelFree);
    // Switching on sends 1 without a grant and the state reads 1. A second switch-on sends
    // nothing.
    ASSERT_EQ(TalkbackSwitch(flags, true), 1);
    EXPECT_EQ(TalkbackStateOf(flags), 1);
    EXPECT_EQ(TalkbackSwitch(flags, true), std::nullopt);   // already on
    EXPECT_EQ(TalkbackSwitch(flags, false), std::nullopt);  // never granted: nothing to give back
    EXPECT_FALSE(flags.on);
    // Status 7 equals the own id 7, so the channel is granted. Only now does switching off send 0,
    // and only once.
    ApplyTalkbackReply(flags, 2, 7, 7);
    ASSERT_EQ(TalkbackSwitch(flags, true), 1);
    EXPECT_EQ(TalkbackSwitch(flags, false), 0);
    EXPECT_EQ(TalkbackSwitch(flags, false), std::nullopt);
}

TEST(EventPushRequest, ScriptTextIsEncodedAndLineBreaksRefused) {
    struct Case {
        std::string text;
        std::optional<std::string> encoded;
    };
    // Letters, digits and -_.~ stay as they are. Every other byte, including each UTF-8 byte and
    // the tab, becomes % and two uppercase hex digits. Any CR or LF refuses the whole value.
    const Case cases[] = {
        {"admin", "admin"},
        {"p&w#d x", "p%26w%23d%20x"},
        {"a+b=c/d?e%f", "a%2Bb%3Dc%2Fd%3Fe%25f"},
        {"-_.~", "-_.~"},
        {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
        {"tab\there", "tab%09here"},
        {"pass\r\nX-Injected: 1", std::nullopt},
        {"pass\n", std::nullopt},
        {"\r", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeQueryValue(c.text), c.encoded) << c.text;
    }
    // Both id and password are encoded into the path, and a refused one makes the whole path
    // nullopt.
    EXPECT_EQ(EventPushPath("ad min", "p&w#d"),
              "/cgi-bin/control/requestevent.cgi?id=ad%20min&passwd=p%26w%23d&action=getevent"
              "&eventtype=all");
    EXPECT_EQ(EventPushPath("admin", "x\r\nHost: evil"), std::nullopt);
}

TEST(StreamPaths, ElementOfTheChannel) {
    struct Case {
        std::string list;
        size_t index;
        std::optional<std::string> path;
    };
    const std::string longPath(80, 'p');
    // Elements are separated by a comma and a space, so "a,b" is one element. An empty element
    // gives nullopt but still takes its index, so "c" is index 2. An element is cut to 64
    // characters, and an index past the end gives nullopt.
    const Case cases[] = {
        {"live1.sdp, live2.sdp, live3.sdp", 0, "live1.sdp"},
        {"live1.sdp, live2.sdp, live3.sdp", 2, "live3.sdp"},
        {"live1.sdp, live2.sdp", 2, std::nullopt},
        {"", 0, std::nullopt},
        {"a,b", 0, "a,b"},
        {"a, , c", 1, std::nullopt},
        {"a, , c", 2, "c"},
        {longPath, 0, std::string(64, 'p')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StreamPathAt(c.list, c.index), c.path) << c.list << " #" << c.index;
    }
}

}  // namespace
}  // namespace control
