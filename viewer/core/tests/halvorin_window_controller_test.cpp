/*
 * Checks the window controller against recording fakes. FakeChannel logs each channel call in
 * order and can be told to fail a connect or to refuse the speaker or microphone. FakeView returns
 * canned dialog values and notes redraws, posted commands and whether a modal dialog was open.
 * FakePrompt keeps each message shown. The fixture gives the controller a timing hook whose sleep
 * only logs the wait, so the connect path runs without pausing. Most tests call ConnectWith or
 * OnCommand, then compare the call log, the marks, the caption and the prompts.
 */
#include "viewer/core/halvorin_window_controller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace viewer {
namespace {

// Each call that changes the channel appends its name and argument to calls, so a test can compare
// the exact sequence; the query methods and the window-placement methods record nothing.
class FakeChannel : public ViewChannelControl {
public:
    int Connect(_CHANNEL_INFO* block) override {
        calls.push_back("Connect");
        // The block is copied before any failure text is written into it, so lastBlock holds what
        // the controller sent, not the reply.
        lastBlock = *block;
        // A nonzero connectResult models a failed connect: errorCode and errorText go back through
        // the caller's block, where the controller reads the reason for its message.
        if (connectResult != 0) {
            block->errorCode = failCode;
            // Passing sizeof errorText keeps a long failText inside the fixed array and
            // terminated.
            std::snprintf(block->errorText, sizeof block->errorText, "%s", failText.c_str());
        }
        return connectResult;
    }
    int Disconnect() override {
        calls.push_back("Disconnect");
        return 1;
    }
    int HasAudio() override { return audio; }
    int SetSpeaker(int on) override {
        calls.push_back("SetSpeaker(" + std::to_string(on) + ")");
        // Switching off answers 0 here, while switching on returns whatever speakerOnResult holds,
        // so a test can make only the on request fail; SetMic below follows the same rule with
        // micOnResult.
        return on != 0 ? speakerOnResult : 0;
    }
    int SetMic(int on) override {
        calls.push_back("SetMic(" + std::to_string(on) + ")");
        return on != 0 ? micOnResult : 0;
    }
    void SetRecord(int on) override {
        calls.push_back("SetRecord(" + std::to_string(on) + ")");
        recording = on != 0;
    }
    // Recording answers from the field below, which a test can clear to mimic the channel ending a
    // recording on its own.
    bool Recording() const override { return recording; }
    bool recording = false;
    void TakeSnapshot() override { calls.push_back("TakeSnapshot"); }
    int OpenWebPage(const std::string& host) override {
        calls.push_back("OpenWebPage(" + host + ")");
        return 1;
    }
    void ToggleStatistics() override { calls.push_back("ToggleStatistics"); }
    void SetDisplayReady(int mode) override {
        calls.push_back("SetDisplayReady(" + std::to_string(mode) + ")");
    }
    void SetWindowOrigin(int, int) override {}
    void ShowVideo() override {}
    void ShowVideoIfReady() override {}
    void OnResize(int, const PictureRect*) override {}
    int Release() override { return 1; }

    std::vector<std::string> calls;
    _CHANNEL_INFO lastBlock{};
    int connectResult = 0;
    uint32_t failCode = 0;
    std::string failText;
    int audio = 1;
    int micOnResult = 0;
    int speakerOnResult = 0;
};

class FakeView : public HalvorinWindowView {
public:
    std::optional<ConnectValues> RunSessionList() override {
        // Read while the dialog runs, so it shows whether the controller reported a modal dialog
        // open during the session list; owner stays null unless a test sets it.
        modalSeen = owner != nullptr && owner->ModalOpen();
        return dialogValues;
    }
    std::optional<ConnectValues> RunConnectDialog() override { return dialogValues; }
    void RedrawFrame() override { ++redraws; }
    void PostCommand(int command) override { posted.push_back(command); }
    void EndDialog() override { ended = true; }

    const HalvorinWindowController* owner = nullptr;
    // Empty means the dialog was cancelled; both dialogs return this same value.
    std::optional<ConnectValues> dialogValues;
    bool modalSeen = false;
    int redraws = 0;
    std::vector<int> posted;
    bool ended = false;
};

class FakePrompt : public platform::Prompt {
public:
    void Show(std::string_view text) override { shown.emplace_back(text); }
    std::vector<std::string> shown;
};

// The fields go in the order ip, port, user, password, stream, as the assertions on the connect
// block show; the sixth is left empty.
const ConnectValues kCamera{"10.0.0.7", "554", "admin", "secret", "live.sdp", ""};

class HalvorinWindowTest : public ::testing::Test {
protected:
    // Members are built in declaration order, not in this list's order, so channel, view, prompt
    // and slept exist before controller, which is declared last; view.owner and the channel are
    // wired up only once the controller exists.
    HalvorinWindowTest() : controller(view, prompt, Timing()) {
        view.owner = &controller;
        controller.SetChannel(&channel);
    }
    HalvorinTiming Timing() {
        HalvorinTiming timing;
        // The lambda captures this, so each wait the controller asks for lands in slept instead of
        // blocking; the windows MenuStates builds from Timing() log into the same vector.
        timing.sleep = [this](std::chrono::milliseconds wait) { slept.push_back(wait); };
        return timing;
    }
    // Clears the call log after a successful connect, so later expectations see only the calls
    // their own commands cause.
    void ConnectOk() {
        controller.ConnectWith(kCamera);
        ASSERT_TRUE(controller.Connected());
        channel.calls.clear();
    }

    FakeChannel channel;
    FakeView view;
    FakePrompt prompt;
    std::vector<std::chrono::milliseconds> slept;
    HalvorinWindowController controller;
};

TEST_F(HalvorinWindowTest, ConnectFillsTheBlockAndTheCaption) {
    controller.ConnectWith(kCamera);
    // One connect waits exactly once, for 300 ms, through the timing hook.
    EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300)});
    const _CHANNEL_INFO& b = channel.lastBlock;
    // The block's title is the host followed by the port in brackets, while the caption checked
    // below is the rtsp address host:port/stream.
    EXPECT_STREQ(b.title, "10.0.0.7(554)");
    EXPECT_STREQ(b.host, "10.0.0.7");
    EXPECT_EQ(b.port, 554u);
    EXPECT_EQ(b.channelCount, 1u);
    EXPECT_EQ(b.channelIndex, 0u);
    EXPECT_STREQ(b.user, "admin");
    EXPECT_STREQ(b.password, "secret");
    EXPECT_STREQ(b.stream, "live.sdp");
    EXPECT_EQ(controller.CaptionText(), "rtsp://10.0.0.7:554/live.sdp");
    EXPECT_TRUE(controller.CaptionDirty());
    EXPECT_TRUE(controller.AudioAvailable());
    // A connect with audio makes three calls in this order: Connect, SetDisplayReady with 5, then
    // the speaker switched on, which is why SpeakerMark starts true.
    EXPECT_EQ(channel.calls,
              (std::vector<std::string>{"Connect", "SetDisplayReady(5)", "SetSpeaker(1)"}));
    EXPECT_TRUE(controller.SpeakerMark());
    EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(HalvorinWindowTest, CaptionIsCutAtFortySevenBytesBetweenCharacters) {
    ConnectValues values = kCamera;
    // 20 bytes of prefix plus 60 's' make 80 bytes, and the caption keeps the first 47.
    values.stream = std::string(60, 's');
    controller.ConnectWith(values);
    EXPECT_EQ(controller.CaptionText().size(), 47u);
    EXPECT_EQ(controller.CaptionText().rfind("rtsp://10.0.0.7:554/sss", 0), 0u);
    // "rtsp://10.0.0.7:554/" is 20 bytes: a two-byte letter at byte 46 is left out whole.
    values.stream = std::string(26, 's') + "\xc3\xa9";
    // 20 + 26 = 46 bytes of ASCII; the two-byte letter would end the caption at 48 bytes, past 47,
    // so it is dropped and the caption stays at 46.
    controller.ConnectWith(values);
    EXPECT_EQ(controller.CaptionText(), "rtsp://10.0.0.7:554/" + std::string(26, 's'));
}

// Each of the five texts is blanked in turn with the rest kept, and none of the five connects
// makes a channel call or sleeps.
TEST_F(HalvorinWindowTest, AnEmptyTextConnectsNothing) {
    for (std::string ConnectValues::*field :
         {&ConnectValues::ip, &ConnectValues::port, &ConnectValues::stream, &ConnectValues::user,
          &ConnectValues::password}) {
        ConnectValues values = kCamera;
        values.*field = "";
        controller.ConnectWith(values);
    }
    EXPECT_TRUE(channel.calls.empty());
    EXPECT_TRUE(slept.empty());
}

TEST_F(HalvorinWindowTest, FailureTexts) {
    struct Case {
        uint32_t code;
        const char* libraryText;
        const char* shown;
    };
    for (const Case& c : {
             // Code 1 replaces the library text with "Could not connect to" and the rtsp address;
             // the other codes show the library text and the code in brackets, so an empty text
             // leaves a lone space before "(7)".
             Case{1, "ignored",
                  "Connection failed: \r\nCould not connect to "
                  "\"rtsp://10.0.0.7:554/live.sdp\""},
             Case{401, "Unauthorized", "Connection failed: \r\nUnauthorized (401)"},
             Case{7, "", "Connection failed: \r\n (7)"},
         }) {
        // The channel reports failure with 2, and the chosen code and text come back through the
        // block.
        channel.connectResult = 2;
        channel.failCode = c.code;
        channel.failText = c.libraryText;
        prompt.shown.clear();
        controller.ConnectWith(kCamera);
        ASSERT_EQ(prompt.shown.size(), 1u) << c.code;
        EXPECT_EQ(prompt.shown[0], c.shown);
        EXPECT_FALSE(controller.Connected());
        // After a failed connect the caption falls back to the window title instead of keeping the
        // rtsp address.
        EXPECT_EQ(controller.CaptionText(), controller.Title());
    }
}

// Each case breaks one value: a port outside 1 to 65535, not a number, or past any integer, or a
// host, ID or password of 64 bytes, one past the 63 allowed. Each case shows one message and keeps
// the typed values in FailedValues.
TEST_F(HalvorinWindowTest, PortsOutsideTheirRangeAndOverlongTextsNeverReachTheLibrary) {
    struct Case {
        const char* port;
        std::string host;
        std::string user;
        std::string password;
        const char* shown;
    };
    const std::string tooLong(64, 'h');
    const char* kPort = "The Port must be a number from 1 to 65535";
    for (const Case& c : {
             Case{"0", "10.0.0.7", "admin", "pw", kPort},
             Case{"65536", "10.0.0.7", "admin", "pw", kPort},
             Case{"70000", "10.0.0.7", "admin", "pw", kPort},
             Case{"-554", "10.0.0.7", "admin", "pw", kPort},
             Case{"abc", "10.0.0.7", "admin", "pw", kPort},
             Case{"99999999999999999999", "10.0.0.7", "admin", "pw", kPort},
             Case{"554", tooLong, "admin", "pw",
                  "The IP Address is too long: at most 63 characters"},
             Case{"554", "10.0.0.7", tooLong, "pw", "The ID is too long: at most 63 characters"},
             Case{"554", "10.0.0.7", "admin", tooLong,
                  "The Password is too long: at most 63 characters"},
         }) {
        ConnectValues values = kCamera;
        values.port = c.port;
        values.ip = c.host;
        values.user = c.user;
        values.password = c.password;
        prompt.shown.clear();
        controller.ConnectWith(values);
        ASSERT_EQ(prompt.shown.size(), 1u) << c.port;
        EXPECT_EQ(prompt.shown[0], c.shown);
        EXPECT_EQ(controller.FailedValues(), values) << "kept for the next connect dialog";
    }
    // None of the nine refused sets reached the channel, not even as a Connect.
    EXPECT_TRUE(channel.calls.empty());
    // Leading digits count, as a typed " 8554abc" would.
    ConnectValues values = kCamera;
    // The leading space is skipped and reading stops at the first letter, giving 8554; the connect
    // then succeeds and leaves FailedValues empty.
    values.port = " 8554abc";
    controller.ConnectWith(values);
    EXPECT_EQ(channel.lastBlock.port, 8554u);
    EXPECT_FALSE(controller.FailedValues());
}

// FailedValues outlives a failed connect and is cleared once a connect with the same values
// succeeds.
TEST_F(HalvorinWindowTest, AFailedConnectKeepsWhatWasTypedUntilOneWorks) {
    channel.connectResult = 2;
    channel.failCode = 1;
    controller.ConnectWith(kCamera);
    EXPECT_EQ(controller.FailedValues(), kCamera);
    channel.connectResult = 0;
    controller.ConnectWith(kCamera);
    EXPECT_TRUE(controller.Connected());
    EXPECT_FALSE(controller.FailedValues());
}

// A recording that went off by itself (no file could be made, the disk filled) is not shown as on,
// and one Record command switches it on again.
TEST_F(HalvorinWindowTest, ARecordingThatWentOffByItselfIsNotShownOn) {
    ConnectOk();
    controller.OnCommand(halvorin_cmd::kRecord);
    ASSERT_TRUE(controller.RecordMark());
    channel.recording = false;  // the channel ended it
    // RecordMark follows the channel's own answer rather than a flag the controller keeps, so it
    // drops as soon as the channel stops.
    EXPECT_FALSE(controller.RecordMark());
    channel.calls.clear();
    controller.OnCommand(halvorin_cmd::kRecord);
    // The command goes by the channel's answer too, so it asks to switch recording on rather than
    // off.
    EXPECT_EQ(channel.calls, std::vector<std::string>{"SetRecord(1)"});
    EXPECT_TRUE(controller.RecordMark());
}

TEST_F(HalvorinWindowTest, ReconnectRunsTheDisconnectStepsFirst) {
    ConnectOk();
    controller.OnCommand(halvorin_cmd::kRecord);
    controller.OnCommand(halvorin_cmd::kMic);
    ASSERT_TRUE(controller.RecordMark());
    ASSERT_TRUE(controller.MicMark());
    channel.calls.clear();

    ConnectValues other = kCamera;
    other.ip = "10.0.0.8";
    controller.ConnectWith(other);
    // Before connecting again the controller stops recording, microphone and speaker, then
    // disconnects; the new connect then makes its usual three calls, so the speaker comes back on
    // while record and microphone stay off.
    EXPECT_EQ(channel.calls,
              (std::vector<std::string>{"SetRecord(0)", "SetMic(0)", "SetSpeaker(0)", "Disconnect",
                                        "Connect", "SetDisplayReady(5)", "SetSpeaker(1)"}));
    EXPECT_FALSE(controller.RecordMark());
    EXPECT_FALSE(controller.MicMark());
    EXPECT_TRUE(controller.SpeakerMark());
    EXPECT_EQ(controller.CaptionText(), "rtsp://10.0.0.8:554/live.sdp");
}

TEST_F(HalvorinWindowTest, DisconnectRestoresTheTitle) {
    ConnectOk();
    controller.OnCommand(halvorin_cmd::kDisconnect);
    // Only the speaker was on, so only SetSpeaker(0) comes before Disconnect; recording and
    // microphone get no off call when they are already off.
    EXPECT_EQ(channel.calls, (std::vector<std::string>{"SetSpeaker(0)", "Disconnect"}));
    EXPECT_FALSE(controller.Connected());
    // The caption returns to the application title, and the frame is redrawn once.
    EXPECT_EQ(controller.CaptionText(), "Halvorin v1.1.0");
    EXPECT_EQ(view.redraws, 1);
    // A second disconnect has nothing left to do.
    channel.calls.clear();
    controller.OnCommand(halvorin_cmd::kDisconnect);
    EXPECT_TRUE(channel.calls.empty());
}

// Each case builds its own window with fresh fakes instead of the fixture's controller, so the
// channel's audio answer can differ per case.
TEST_F(HalvorinWindowTest, MenuStates) {
    struct Case {
        bool connect;
        int audio;
        bool record;
        bool disconnectOn, soundOn, speakerOn, micOn, recordOn, snapshotOn, webOn;
        const char* recordText;
    };
    for (const Case& c : {
             // Unconnected, speaker and microphone stay enabled because the channel still reports
             // audio, and with audio 0 they are disabled even while connected; Disconnect, sound,
             // record, snapshot and web page follow the connection.
             Case{false, 1, false, false, false, true, true, false, false, false, "Record"},
             Case{true, 1, false, true, true, true, true, true, true, true, "Record"},
             Case{true, 0, false, true, true, false, false, true, true, true, "Record"},
             Case{true, 1, true, true, true, true, true, true, true, true, "Record Off"},
         }) {
        FakeChannel ch;
        ch.audio = c.audio;
        FakeView v;
        FakePrompt p;
        HalvorinWindowController window(v, p, Timing());
        window.SetChannel(&ch);
        if (c.connect) {
            window.ConnectWith(kCamera);
        }
        if (c.record) {
            window.OnCommand(halvorin_cmd::kRecord);
        }
        const PopupMenuState m = window.MenuState();
        EXPECT_TRUE(m.sessions.enabled);
        EXPECT_TRUE(m.connect.enabled);
        EXPECT_TRUE(m.exit.enabled);
        EXPECT_EQ(m.disconnect.enabled, c.disconnectOn);
        EXPECT_EQ(m.sound.enabled, c.soundOn);
        EXPECT_EQ(m.speaker.enabled, c.speakerOn);
        EXPECT_EQ(m.mic.enabled, c.micOn);
        EXPECT_EQ(m.record.enabled, c.recordOn);
        EXPECT_EQ(m.snapshot.enabled, c.snapshotOn);
        EXPECT_EQ(m.webPage.enabled, c.webOn);
        EXPECT_EQ(m.recordText, c.recordText);
        // The speaker is checked only where a connect switched it on, which takes both a
        // connection and audio.
        EXPECT_EQ(m.speaker.checked, c.connect && c.audio != 0);
        EXPECT_FALSE(m.mic.checked);
    }
}

TEST_F(HalvorinWindowTest, MicrophoneFailureShowsItsCodeAndLeavesTheMarkOff) {
    ConnectOk();
    for (int code : {1, 3, 4}) {
        channel.micOnResult = code;
        prompt.shown.clear();
        controller.OnCommand(halvorin_cmd::kMic);
        ASSERT_EQ(prompt.shown.size(), 1u);
        // The code is shown after a 0 inside brackets, so 3 becomes [03].
        EXPECT_EQ(prompt.shown[0], "Can't use the microphone. [0" + std::to_string(code) + "]");
        // A refused switch-on leaves the mark off, so the next command asks to switch on again.
        EXPECT_FALSE(controller.MicMark());
    }
    channel.micOnResult = 0;
    controller.OnCommand(halvorin_cmd::kMic);
    EXPECT_TRUE(controller.MicMark());
    controller.OnCommand(halvorin_cmd::kMic);
    EXPECT_FALSE(controller.MicMark());
}

TEST_F(HalvorinWindowTest, LiveCommandsNeedAConnection) {
    for (int command :
         {halvorin_cmd::kSpeaker, halvorin_cmd::kMic, halvorin_cmd::kRecord,
          halvorin_cmd::kSnapshot, halvorin_cmd::kWebPage, halvorin_cmd::kDisconnect}) {
        // Before any connect none of these commands reaches the channel.
        controller.OnCommand(command);
    }
    EXPECT_TRUE(channel.calls.empty());
    EXPECT_FALSE(controller.RecordMark());

    ConnectOk();
    controller.OnCommand(halvorin_cmd::kSnapshot);
    controller.OnCommand(halvorin_cmd::kWebPage);
    controller.OnCommand(halvorin_cmd::kSpeaker);
    // Snapshot and web page pass straight through, the page getting the connected host, and the
    // speaker command turns off the speaker the connect switched on.
    EXPECT_EQ(channel.calls,
              (std::vector<std::string>{"TakeSnapshot", "OpenWebPage(10.0.0.7)", "SetSpeaker(0)"}));
}

// Without a sound output the channel refuses the speaker: its mark never shows on, neither at
// the connect nor from the menu, and the menu's try says why.
TEST_F(HalvorinWindowTest, ASpeakerThatCannotPlayIsNeverMarkedOn) {
    // The channel refuses to switch the speaker on with 4, both at the connect and from the menu.
    channel.speakerOnResult = 4;
    controller.ConnectWith(kCamera);
    ASSERT_TRUE(controller.Connected());
    EXPECT_FALSE(controller.SpeakerMark());
    EXPECT_FALSE(controller.MenuState().speaker.checked);
    EXPECT_TRUE(prompt.shown.empty()) << "the player said it when it failed to open";
    // Only the menu's try shows a message; the try made while connecting stays silent.
    controller.OnCommand(halvorin_cmd::kSpeaker);
    EXPECT_FALSE(controller.SpeakerMark());
    EXPECT_FALSE(controller.MenuState().speaker.checked);
    EXPECT_EQ(prompt.shown,
              std::vector<std::string>{"Can't use the speaker: there is no sound output. [04]"});
    channel.speakerOnResult = 0;
    controller.OnCommand(halvorin_cmd::kSpeaker);
    EXPECT_TRUE(controller.SpeakerMark());
}

TEST_F(HalvorinWindowTest, SoundCommandsNeedAudio) {
    // With no audio, the speaker and microphone commands make no channel call and the speaker mark
    // stays off.
    channel.audio = 0;
    ConnectOk();
    controller.OnCommand(halvorin_cmd::kSpeaker);
    controller.OnCommand(halvorin_cmd::kMic);
    EXPECT_TRUE(channel.calls.empty());
    EXPECT_FALSE(controller.SpeakerMark());
}

TEST_F(HalvorinWindowTest, WithoutAChannelOnlyTheDialogsRun) {
    // With no channel the connect dialog still runs and returns values, but nothing connects and
    // no message is shown; snapshot and F9 do nothing either.
    controller.SetChannel(nullptr);
    view.dialogValues = kCamera;
    controller.OnCommand(halvorin_cmd::kConnect);
    controller.OnCommand(halvorin_cmd::kSnapshot);
    controller.OnF9Key();
    EXPECT_FALSE(controller.Connected());
    EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(HalvorinWindowTest, DialogsRunModallyAndConnectOnOk) {
    view.dialogValues = kCamera;
    // The session list ran while ModalOpen was true, the flag is cleared afterwards, and the
    // dialog's OK values connect.
    controller.OnCommand(halvorin_cmd::kSessions);
    EXPECT_TRUE(view.modalSeen);
    EXPECT_FALSE(controller.ModalOpen());
    EXPECT_TRUE(controller.Connected());

    // A cancelled connect dialog leaves the existing connection as it was.
    view.dialogValues.reset();
    channel.calls.clear();
    controller.OnCommand(halvorin_cmd::kConnect);
    EXPECT_TRUE(channel.calls.empty());
    EXPECT_TRUE(controller.Connected());
}

TEST_F(HalvorinWindowTest, KeysAndExit) {
    // Enter reports itself handled by posting the sessions command rather than running it
    // directly.
    EXPECT_TRUE(controller.OnEnterKey());
    EXPECT_EQ(view.posted, std::vector<int>{halvorin_cmd::kSessions});
    // F9 reaches the channel's statistics even though no connection was made.
    controller.OnF9Key();
    EXPECT_EQ(channel.calls, std::vector<std::string>{"ToggleStatistics"});
    // Each call flips the maximised state: the first call returns true, the second false.
    EXPECT_TRUE(controller.ToggleMaximised());
    EXPECT_FALSE(controller.ToggleMaximised());
    controller.OnCommand(halvorin_cmd::kExit);
    EXPECT_TRUE(view.ended);
}

TEST_F(HalvorinWindowTest, DestroyDisconnectsALiveConnection) {
    ConnectOk();
    // Destroying the window with a live connection only disconnects; unlike the Disconnect
    // command, no speaker off call comes first.
    controller.OnDestroy();
    EXPECT_EQ(channel.calls, std::vector<std::string>{"Disconnect"});
    EXPECT_FALSE(controller.Connected());
}

TEST(HalvorinWindowGeometry, SizeIsHalfTheScreenPlusTheFrame) {
    // The width is half the screen plus 4 and the height half plus 27, with halves rounded down:
    // 1280/2+4 = 644 and 1024/2+27 = 539; 1921/2 = 960 gives 964, and 1081/2 = 540 gives 567.
    EXPECT_EQ(MainWindowSize(1280, 1024), (WindowRect{0, 0, 644, 539}));
    EXPECT_EQ(MainWindowSize(1921, 1081), (WindowRect{0, 0, 964, 567}));
}

}  // namespace
}  // namespace viewer
