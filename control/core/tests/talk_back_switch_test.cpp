// The microphone switch over a scripted connection and the fake capture device: the result and
// event of every refusal, what a captured buffer becomes on the back channel, the mute, and the
// order in which a live view's end takes talk-back down. Capture's own subscriber rules and its
// stop waiting for a delivery in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/core/ainput_control.h"
#include "control/core/camera_frame_path.h"
#include "control/core/talk_back_switch.h"
#include "platform/audio/fake_capture.h"

namespace control {
namespace {

using platform::audio::FakeCapture;

// One callback made by SetUseMic: device, code and text. The defaulted == lets whole event lists
// be compared.
struct Event {
    int device;
    uint32_t code;
    std::string text;
    bool operator==(const Event&) const = default;
};

// Connection double: it records each SetTwoWay call as text and each sent frame's header. The test
// sets the back-channel state and whether a format exists.
class ScriptedCamera final : public Cnet_camera {
public:
    uint32_t Open(const CAMERA_SETTINGS&) override { return 1; }
    void Close() override {}
    uint32_t UpdateSettings(const CAMERA_SETTINGS&) override { return 0; }
    const CameraStatusBlock* GetStatus() override { return nullptr; }
    void SetTwoWay(int on) override {
        {
            std::lock_guard lock(m_mutex);
            calls.push_back("two-way " + std::to_string(on));
        }
        // Outside the lock: the hook looks at the switch, whose capture thread takes this lock.
        if (onSetTwoWay) {
            onSetTwoWay(on);
        }
    }
    // The cases show that state 0 lets the switch open the back channel, while 1 gives the "Active
    // / Authority error" refusal.
    int GetTwoWayState() override { return twoWayState; }
    const TwoWayFormat* GetTwoWayFormat() override { return hasFormat ? &format : nullptr; }
    // The header is put through WriteFrameHeader and read back, so tests check the header as it is
    // written for the wire. The lock is needed because this runs on the capture side while the
    // test reads Sent().
    void SendTwoWayAudio(const MediaFrame& frame) override {
        uint8_t bytes[kMediaHeaderBytes];
        WriteFrameHeader(frame, bytes);
        MEDIA_FRAME_HEADER header;
        std::memcpy(&header, bytes, sizeof header);
        std::lock_guard lock(m_mutex);
        sent.push_back(header);
    }
    void SetOwner(CameraOwner*) override {}

    size_t Sent() {
        std::lock_guard lock(m_mutex);
        return sent.size();
    }

    int twoWayState = 0;
    bool hasFormat = true;
    TwoWayFormat format;
    std::vector<std::string> calls;
    std::vector<MEDIA_FRAME_HEADER> sent;
    std::function<void(int)> onSetTwoWay;

private:
    std::mutex m_mutex;
};

// The factory hands the switch the very device the test holds, so the test drives deliveries and
// start refusals. With the 3 in CaptureTiming, CaptureRetriesAreBounded counts exactly 3 start
// attempts.
struct Rig {
    std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
    TalkBackSwitch talk{[device = capture] { return device; },
                        CaptureTiming{3, std::chrono::milliseconds(1)}};
    ScriptedCamera camera;
    CAMERA_SETTINGS settings;
    std::vector<Event> events;

    // With connected set to false, SetUseMic gets no connection. Every event callback is added to
    // events.
    int Use(int on, bool connected = true) {
        return talk.SetUseMic(on, connected ? &camera : nullptr, settings,
                              [this](int device, uint32_t code, const std::string& text) {
                                  events.push_back({device, code, text});
                              });
    }
};

struct SwitchCase {
    const char* name;
    bool connected;
    int twoWayState;
    bool hasFormat;
    // How many capture starts the fake device refuses before it accepts one.
    int refusedStarts;
    std::vector<int> calls;  // SetUseMic arguments in order
    std::vector<int> results;
    std::vector<Event> events;
    // The expected state of both the device and MicOn.
    bool capturing;
    std::vector<std::string> cameraCalls;
};

// gtest then prints a failing case by its name alone.
void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class TalkBackSwitchTable : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(TalkBackSwitchTable, ResultsEventsAndBackChannel) {
    const SwitchCase& c = GetParam();
    Rig rig;
    rig.camera.twoWayState = c.twoWayState;
    rig.camera.hasFormat = c.hasFormat;
    rig.capture->RefuseStarts(c.refusedStarts);
    std::vector<int> results;
    for (int on : c.calls) {
        results.push_back(rig.Use(on, c.connected));
    }
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(rig.events, c.events);
    EXPECT_EQ(rig.capture->Running(), c.capturing);
    EXPECT_EQ(rig.talk.MicOn(), c.capturing);
    EXPECT_EQ(rig.camera.calls, c.cameraCalls);
}

// Result codes from the table: 0 works, 1 not connected, 2 no format, 3 back channel busy, 4
// device error. Switching off without a connection still returns 1, but raises no event. The back
// channel is asked for only when capture has started: CaptureFails makes no SetTwoWay call, while
// one refusal still succeeds within the three tries.
INSTANTIATE_TEST_SUITE_P(
    Cases, TalkBackSwitchTable,
    ::testing::Values(
        SwitchCase{
            "NotConnectedOn", false, 0, true, 0, {1}, {1}, {{2, 1, "Not connected"}}, false, {}},
        SwitchCase{"NotConnectedOffIsQuiet", false, 0, true, 0, {0}, {1}, {}, false, {}},
        SwitchCase{"OnTwiceOpensOnce", true, 0, true, 0, {1, 1}, {0, 0}, {}, true, {"two-way 1"}},
        SwitchCase{"OffWhenOffIsDone", true, 0, true, 0, {0}, {0}, {}, false, {}},
        SwitchCase{
            "OnThenOff", true, 0, true, 0, {1, 0}, {0, 0}, {}, false, {"two-way 1", "two-way 0"}},
        SwitchCase{"Unavailable",
                   true,
                   1,
                   true,
                   0,
                   {1},
                   {3},
                   {{2, 3, "Active / Authority error"}},
                   false,
                   {}},
        SwitchCase{
            "NoFormat", true, 0, false, 0, {1}, {2}, {{2, 2, "Get format error"}}, false, {}},
        SwitchCase{
            "CaptureFails", true, 0, true, 100, {1}, {4}, {{2, 4, "Device error"}}, false, {}},
        SwitchCase{"CaptureTakesASecondTry", true, 0, true, 1, {1}, {0}, {}, true, {"two-way 1"}}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

TEST(TalkBackSwitch, CaptureRetriesAreBounded) {
    Rig rig;
    rig.capture->RefuseStarts(1000);
    EXPECT_EQ(rig.Use(1), TalkBackSwitch::kDeviceError);
    // 1000 refusals outlast the bound, so the switch gives up after exactly 3 start attempts.
    EXPECT_EQ(rig.capture->StartsTried(), 3);
}

TEST(TalkBackSwitch, EachBufferGoesOutEncodedAndMuteStopsSendingNotCapture) {
    Rig rig;
    rig.camera.format = TwoWayFormat{1, 8000, 16, kFourCcG711, 1};
    ASSERT_EQ(rig.Use(1), 0);
    ASSERT_TRUE(rig.capture->Deliver(3));
    ASSERT_EQ(rig.camera.Sent(), 3u);
    for (const MEDIA_FRAME_HEADER& header : rig.camera.sent) {
        EXPECT_EQ(header.kind, 1);
        EXPECT_EQ(header.medium, 1);
        EXPECT_EQ(header.fourcc, kFourCcG711);
        // The 16-bit capture buffers become mu-law, so kBufferBytes of PCM give kBufferBytes / 2
        // bytes on the back channel.
        EXPECT_EQ(header.length, AinputControl::kBufferBytes / 2);  // one byte a sample
        EXPECT_EQ(header.widthOrRate, 8000);
    }

    rig.talk.SetMute(true);
    ASSERT_TRUE(rig.capture->Deliver(2));
    // While muted, buffers are still captured and delivered, but none is sent, and the device
    // keeps running.
    EXPECT_EQ(rig.camera.Sent(), 3u);
    EXPECT_TRUE(rig.capture->Running());

    rig.talk.SetMute(false);
    ASSERT_TRUE(rig.capture->Deliver(1));
    EXPECT_EQ(rig.camera.Sent(), 4u);
}

// Mute belongs to the switch rather than to one live view: set before switching on, it survives
// End and still holds back frames after switching on again.
TEST(TalkBackSwitch, MutePersistsAcrossTheLiveViewsEnd) {
    Rig rig;
    rig.talk.SetMute(true);
    ASSERT_EQ(rig.Use(1), 0);
    rig.talk.End(&rig.camera);
    EXPECT_TRUE(rig.talk.Muted());
    ASSERT_EQ(rig.Use(1), 0);
    ASSERT_TRUE(rig.capture->Deliver(1));
    EXPECT_EQ(rig.camera.Sent(), 0u);
}

TEST(TalkBackSwitch, EndStopsCaptureThenTalkBackThenTheEncoder) {
    Rig rig;
    ASSERT_EQ(rig.Use(1), 0);
    ASSERT_TRUE(rig.capture->Deliver(1));
    bool capturingAtSwitchOff = true;
    bool encoderOpenAtSwitchOff = false;
    // The hook runs inside SetTwoWay(0) and records the state at that moment. Capture is already
    // stopped, but the encoder is still open and is closed only afterwards.
    rig.camera.onSetTwoWay = [&](int on) {
        if (on == 0) {
            capturingAtSwitchOff = rig.capture->Running();
            encoderOpenAtSwitchOff = rig.talk.EncoderOpen();
        }
    };
    rig.talk.End(&rig.camera);
    EXPECT_FALSE(capturingAtSwitchOff);
    EXPECT_TRUE(encoderOpenAtSwitchOff);
    EXPECT_FALSE(rig.talk.EncoderOpen());
    EXPECT_FALSE(rig.talk.MicOn());
    EXPECT_EQ(rig.camera.calls, (std::vector<std::string>{"two-way 1", "two-way 0"}));
    // Deliver fails once capture is stopped, so the count stays at the one frame sent before End.
    EXPECT_FALSE(rig.capture->Deliver(1));
    EXPECT_EQ(rig.camera.Sent(), 1u);
    // The next live view starts from off: switching on opens the back channel again.
    EXPECT_EQ(rig.Use(1), 0);
    EXPECT_EQ(rig.camera.calls.back(), "two-way 1");
}

TEST(TalkBackSwitch, EndWithoutAConnectionStillStopsCapture) {
    Rig rig;
    ASSERT_EQ(rig.Use(1), 0);
    // With no connection nothing is switched off on the camera, but capture and the encoder still
    // stop.
    rig.talk.End(nullptr);
    EXPECT_FALSE(rig.capture->Running());
    EXPECT_FALSE(rig.talk.EncoderOpen());
    EXPECT_EQ(rig.camera.calls, std::vector<std::string>{"two-way 1"});
}

// Capture itself.
struct Notices final : CaptureSubscriber {
    // Each buffer's bytes are copied under the lock, so the test can inspect them after the call.
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> buffers;
    void OnMicBuffer(const media::PcmBlock& block) override {
        std::lock_guard lock(mutex);
        buffers.emplace_back(block.samples, block.samples + block.byteCount);
    }
    CaptureSubscriber* Owner() { return this; }
};

CAMERA_SETTINGS Named(const char* name) {
    CAMERA_SETTINGS settings;
    settings.name = name;
    return settings;
}

// Subscriptions are keyed by the settings name. A second subscriber under "cam" is not added, so
// the first keeps the buffers and the second gets none. Subscribing nullptr under the name removes
// it, and Stop drops every subscriber.
TEST(AinputControl, OneSubscriberANameBuffersInOrderAndStopDropsThem) {
    auto device = std::make_shared<FakeCapture>();
    AinputControl capture([device] { return device; });
    Notices first;
    Notices second;
    CaptureSubscriber* const firstOwner = first.Owner();
    CaptureSubscriber* const secondOwner = second.Owner();
    capture.Subscribe(Named("cam"), firstOwner);
    capture.Subscribe(Named("cam"), secondOwner);
    EXPECT_EQ(capture.SubscriberCount(), 1u);
    ASSERT_EQ(capture.Start(8000, 16), 1);
    ASSERT_TRUE(device->Deliver(3));
    ASSERT_EQ(first.buffers.size(), 3u);
    EXPECT_TRUE(second.buffers.empty());
    // Consecutive buffers continue the counter: none dropped, repeated or reordered.
    uint16_t expected = 0;
    for (const auto& buffer : first.buffers) {
        ASSERT_EQ(buffer.size(), AinputControl::kBufferBytes);
        for (size_t i = 0; i < buffer.size(); i += 2, ++expected) {
            // The fake device fills the samples with a little-endian counter that runs on across
            // buffers.
            ASSERT_EQ(buffer[i] | (buffer[i + 1] << 8), expected);
        }
    }
    capture.Subscribe(Named("cam"), nullptr);
    ASSERT_TRUE(device->Deliver(1));
    EXPECT_EQ(first.buffers.size(), 3u);

    capture.Subscribe(Named("cam"), firstOwner);
    capture.Stop();
    EXPECT_EQ(capture.SubscriberCount(), 0u);
    EXPECT_FALSE(device->Running());
}

TEST(AinputControl, StopWaitsForTheDeliveryInProgress) {
    auto device = std::make_shared<FakeCapture>();
    AinputControl capture([device] { return device; });
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    std::atomic<bool> finished{false};
    // Holder is a local class and cannot use the function's locals, so it reaches them through
    // these pointers.
    struct Context {
        std::mutex* mutex;
        std::condition_variable* changed;
        bool* inside;
        bool* release;
        std::atomic<bool>* finished;
    } context{&mutex, &changed, &inside, &release, &finished};
    struct Holder final : CaptureSubscriber {
        explicit Holder(Context* context) : c(context) {}
        // Blocks inside the delivery until released. This way Stop is called while a delivery is
        // in progress.
        void OnMicBuffer(const media::PcmBlock&) override {
            std::unique_lock lock(*c->mutex);
            *c->inside = true;
            c->changed->notify_all();
            c->changed->wait(lock, [&] { return *c->release; });
            *c->finished = true;
        }
        Context* c;
    } owner(&context);
    capture.Subscribe(Named("cam"), &owner);
    ASSERT_EQ(capture.Start(8000, 16), 1);
    // Deliver runs on its own thread because it blocks inside Holder's handler.
    std::thread deliver([&] { device->Deliver(1); });
    {
        std::unique_lock lock(mutex);
        // Stop must not start until the handler has been entered, or it would not overlap a
        // delivery.
        changed.wait(lock, [&] { return inside; });
    }
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        capture.Stop();
        stopped = true;
        // Stop returned: the delivery it overlapped has finished.
        EXPECT_TRUE(finished.load());
    });
    // Gives Stop time to return if it did not wait. It is expected to still be blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load());
    {
        // The flag is set under the mutex, so the handler's wait cannot miss it between checking
        // and sleeping.
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // Stop returns only after the handler finishes, so joining stopper first cannot hang.
    stopper.join();
    deliver.join();
    EXPECT_TRUE(stopped.load());
}

}  // namespace
}  // namespace control
