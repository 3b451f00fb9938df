// The network settings of one camera without a toolkit: the checks of what was typed, the bytes of
// the request, and the wait for the reply and the confirmation on hand-stepped timers.
#include "finder/core/ip_change_single_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/id_password_digest.h"
#include "finder/core/tests/setup_fakes.h"
#include "platform/ui/manual_timer_service.h"
#include "testing/loopback_camera.h"
#include "testing/recording_fakes.h"

namespace finder {
namespace {

using fakes::Be16;
using fakes::FieldText;
using fakes::SetupReplyBytes;
using testing_support::FindReplyBytes;
using testing_support::FindReplyFields;
using testing_support::RecordingPrompt;
namespace id = ip_change_id;

// Tests, with no window toolkit, the logic that changes one camera's network settings.
// CheckIpChange turns typed input into checked values or into a refusal with a message and a
// control to focus. NetworkSetupBytes turns checked values into a 134-byte request.
// IpChangeSingleController drives the send, the wait for the reply, the find-request confirmation
// after silence and the closing of the dialog. It runs against a recording view, prompt,
// credentials store and link, and every wait is stepped by hand on a manual timer service, so each
// test fixes the exact millisecond at which a status changes.
const char kMac[] = "00:1A:2B:00:00:0A";

// The opening settings most tests start from: a static camera (mode 1) at .30 on a /24, with
// gateway .1, web port 80 and stream port 554. It is returned by value, so each caller edits its
// own copy.
CameraSettings StaticCamera() {
    return CameraSettings{"192.168.1.30", "255.255.255.0", "192.168.1.1", 1, "80", "554"};
}

// Builds the input the dialog would show for these settings, so an unchanged result means nothing
// changed. Address text that OctetsOf cannot read falls back to a default-constructed Octets. The
// id and password are fixed so the request test can recompute their digest.
IpChangeInput InputFor(const CameraSettings& s) {
    IpChangeInput input;
    // Only mode 1 opens as static; any other mode, 2 among them, opens the address boxes as
    // dynamic.
    input.staticAddress = s.mode == 1;
    input.ipAddress = OctetsOf(s.ipAddress).value_or(Octets{});
    input.subnetMask = OctetsOf(s.subnetMask).value_or(Octets{});
    input.gateway = OctetsOf(s.gateway).value_or(Octets{});
    input.webPort = s.webPort;
    input.streamPort = s.streamPort;
    input.userId = "admin";
    input.password = "brelk";
    return input;
}

// Each row applies one edit to the StaticCamera input and names the refusal text and the focused
// control that CheckIpChange must return. An empty refusal marks input that must pass.
TEST(IpChangeCheckTest, InputTable) {
    using Edit = void (*)(IpChangeInput&);
    const struct {
        const char* name;
        IpChangeMode mode;
        Edit edit;
        const char* refusal;  // empty: accepted
        // The control id the refusal moves focus to. It is 0 for accepted rows and for the
        // wrong-address refusal, which this check reports with no focus.
        int focus;
    } cases[] = {
        {"gateway outside the subnet", IpChangeMode::kChange,
         [](IpChangeInput& i) {
             i.gateway = {192, 168, 2, 1};
         },
         kWrongAddressText, 0},
        {"gateway inside the subnet", IpChangeMode::kChange,
         [](IpChangeInput& i) {
             i.gateway = {192, 168, 1, 254};
         },
         "", 0},
        {"wider mask takes the other gateway", IpChangeMode::kChange,
         [](IpChangeInput& i) {
             i.subnetMask = {255, 255, 0, 0};
             i.gateway = {192, 168, 2, 1};
         },
         "", 0},
        {"a number over 255 in a field", IpChangeMode::kChange,
         [](IpChangeInput& i) { i.ipAddress[2] = 300; }, kWrongAddressText, 0},
        {"blank address", IpChangeMode::kChange, [](IpChangeInput& i) { i.ipAddress = {}; },
         kWrongAddressText, 0},
        {"blank mask and gateway", IpChangeMode::kChange,
         [](IpChangeInput& i) {
             i.subnetMask = {};
             i.gateway = {};
         },
         kWrongAddressText, 0},
        {"dynamic skips the address checks", IpChangeMode::kChange,
         [](IpChangeInput& i) {
             // With a dynamic address the address boxes are not checked, so even a gateway on
             // another network passes.
             i.staticAddress = false;
             i.gateway = {10, 0, 0, 1};
         },
         "", 0},
        {"web 80 stream 554", IpChangeMode::kChange, [](IpChangeInput&) {}, "", 0},
        {"web 2999", IpChangeMode::kChange, [](IpChangeInput& i) { i.webPort = "2999"; },
         kInvalidWebPortText, id::kWebPort},
        {"web 60001", IpChangeMode::kChange, [](IpChangeInput& i) { i.webPort = "60001"; },
         kInvalidWebPortText, id::kWebPort},
        {"web 3000", IpChangeMode::kChange, [](IpChangeInput& i) { i.webPort = "3000"; }, "", 0},
        {"web 60000", IpChangeMode::kChange, [](IpChangeInput& i) { i.webPort = "60000"; }, "", 0},
        {"web 65616 is not 80", IpChangeMode::kChange,
         [](IpChangeInput& i) { i.webPort = "65616"; }, kInvalidWebPortText, id::kWebPort},
        {"web 65616 + 65536 * 2", IpChangeMode::kChange,
         [](IpChangeInput& i) { i.webPort = "196688"; }, kInvalidWebPortText, id::kWebPort},
        {"web with a letter", IpChangeMode::kChange, [](IpChangeInput& i) { i.webPort = "8O"; },
         kInvalidWebPortText, id::kWebPort},
        {"web with a blank", IpChangeMode::kChange, [](IpChangeInput& i) { i.webPort = " 80"; },
         kInvalidWebPortText, id::kWebPort},
        {"web empty", IpChangeMode::kChange, [](IpChangeInput& i) { i.webPort = ""; },
         kInvalidWebPortText, id::kWebPort},
        {"stream 2999", IpChangeMode::kChange, [](IpChangeInput& i) { i.streamPort = "2999"; },
         kInvalidStreamPortText, id::kStreamPort},
        {"stream 60001", IpChangeMode::kChange, [](IpChangeInput& i) { i.streamPort = "60001"; },
         kInvalidStreamPortText, id::kStreamPort},
        {"equal ports", IpChangeMode::kChange,
         [](IpChangeInput& i) {
             // Equal ports are refused with focus on the web port box, although 3000 alone is
             // valid for either port.
             i.webPort = "3000";
             i.streamPort = "3000";
         },
         kSamePortsText, id::kWebPort},
        {"no id", IpChangeMode::kChange, [](IpChangeInput& i) { i.userId = ""; }, kNoIdText,
         id::kUserId},
        {"no password", IpChangeMode::kChange, [](IpChangeInput& i) { i.password = ""; },
         kNoPasswordText, id::kPassword},
        {"id of 21 characters", IpChangeMode::kChange,
         [](IpChangeInput& i) { i.userId = std::string(21, 'a'); }, kIdTooLongText, id::kUserId},
        {"id and password of 38 characters", IpChangeMode::kChange,
         [](IpChangeInput& i) {
             // 20 + 18 = 38 characters is the most that id and password may take together. The
             // next row's 20 + 19 = 39 is refused with focus on the password. 20 is also the
             // longest id, as the 21-character row shows.
             i.userId = std::string(20, 'a');
             i.password = std::string(18, 'b');
         },
         "", 0},
        {"id and password of 39 characters", IpChangeMode::kChange,
         [](IpChangeInput& i) {
             i.userId = std::string(20, 'a');
             i.password = std::string(19, 'b');
         },
         kCredentialsTooLongText, id::kPassword},
        {"mode 1 takes .254", IpChangeMode::kChange, [](IpChangeInput& i) { i.ipAddress[3] = 254; },
         "", 0},
        {"batch: last below the start", IpChangeMode::kBatch,
         [](IpChangeInput& i) { i.ipAddress[3] = 254; },
         "Invalid Last Address. \n\n"
         "(Greater than or equal to '254'.",
         id::kLastAddress},
        {"batch: last 255 counts as 254", IpChangeMode::kBatch,
         [](IpChangeInput& i) {
             // In a batch, a last address of 255 is read as 254, so it is not below a start of
             // .254 and passes. With the same start, the default last address is refused in the
             // row above.
             i.ipAddress[3] = 254;
             i.lastAddress = "255";
         },
         "", 0},
        {"batch: start .255 is never handed out", IpChangeMode::kBatch,
         [](IpChangeInput& i) {
             // The start is .255 and the last is 255, which is read as 254. That is below the
             // start, so the refusal asks for at least 255.
             i.ipAddress[3] = 255;
             i.gateway = {192, 168, 1, 1};
             i.lastAddress = "255";
         },
         "Invalid Last Address. \n\n(Greater than or equal to '255'.", id::kLastAddress},
        {"batch: dynamic has no last address", IpChangeMode::kBatch,
         [](IpChangeInput& i) {
             // A dynamic batch hands out no addresses, so even a last address of 1, below the
             // start .30, passes.
             i.staticAddress = false;
             i.lastAddress = "1";
         },
         "", 0},
    };
    // Each row starts from a fresh StaticCamera input, so no edit leaks into the next row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IpChangeInput input = InputFor(StaticCamera());
        c.edit(input);
        auto checked = CheckIpChange(c.mode, StaticCamera(), input);
        // An empty refusal marks a row that must pass. The message is streamed so that a wrongly
        // refused row shows why.
        if (*c.refusal == '\0') {
            EXPECT_TRUE(checked.Ok()) << (checked ? "" : checked.Error().message);
        } else {
            // A failing ASSERT ends the whole test, not only this row, so Error() is never read
            // from a result that is Ok.
            ASSERT_FALSE(checked.Ok());
            EXPECT_EQ(checked.Error().message, c.refusal);
            EXPECT_EQ(checked.Error().focus, c.focus);
        }
    }
}

// For a batch, CheckIpChange normalises the last address and step instead of refusing them. A last
// address of 0, 255, a negative number, a non-number or a number too long becomes 254. The step is
// kept within 1 to 10, so '11' becomes 10 and '0' becomes 1.
TEST(IpChangeCheckTest, LastAddressAndStepOfABatch) {
    const struct {
        const char* last;
        const char* step;
        int wantLast;
        int wantStep;
    } cases[] = {
        {"253", "1", 253, 1}, {"254", "10", 254, 10}, {"255", "3", 254, 3},
        {"0", "1", 254, 1},   {"abc", "1", 254, 1},   {"99999999999", "1", 254, 1},
        {"-5", "0", 254, 1},  {"100", "11", 100, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        IpChangeInput input = InputFor(StaticCamera());
        input.lastAddress = c.last;
        input.step = c.step;
        auto checked = CheckIpChange(IpChangeMode::kBatch, StaticCamera(), input);
        // Every row must pass; the message only explains an unexpected refusal.
        ASSERT_TRUE(checked.Ok()) << checked.Error().message;
        // These are the normalised numbers, not the typed text: '100' with step '11' gives 100 and
        // 10.
        EXPECT_EQ(checked->lastAddress, c.wantLast);
        EXPECT_EQ(checked->step, c.wantStep);
    }
}

// What the operator changed decides byte 80 and byte 81 and the fields behind them.
TEST(IpChangeCheckTest, RequestBytesFollowWhatChanged) {
    using Edit = void (*)(IpChangeInput&);
    // Each row opens in openingMode, applies one edit and names the flag bytes at 80 and 81 and
    // the fields the request must carry. Byte 80 is 0 when the address setting is untouched, 1
    // when a static address goes out and 2 when dynamic is chosen. Byte 81 is 1 for the web port,
    // 2 for the stream port and 3 for both.
    const struct {
        const char* name;
        int openingMode;
        Edit edit;
        int byte80;
        int byte81;
        const char* ip;  // at 82, empty: zero fields
        int streamPort;  // at 130
        int webPort;     // at 132
    } cases[] = {
        {"static to dynamic, ports kept", 1, [](IpChangeInput& i) { i.staticAddress = false; }, 2,
         0, "", 0, 0},
        {"only the web port", 1, [](IpChangeInput& i) { i.webPort = "8080"; }, 0, 1, "", 0, 8080},
        {"web port typed with a leading zero is the same port", 1,
         [](IpChangeInput& i) {
             // '080' reads as port 80, the opening web port, so only the stream port counts as
             // changed. Byte 81 is therefore 2, and the web port field stays 0.
             i.webPort = "080";
             i.streamPort = "3554";
         },
         0, 2, "", 3554, 0},
        {"dynamic to static, same addresses", 2, [](IpChangeInput&) {}, 1, 0, "192.168.1.30", 0, 0},
        {"new address and both ports", 1,
         [](IpChangeInput& i) {
             // Changing the address and both ports gives byte 80 = 1 and byte 81 = 1 + 2 = 3, with
             // all three address fields filled.
             i.ipAddress = {192, 168, 1, 31};
             i.webPort = "3080";
             i.streamPort = "3554";
         },
         1, 3, "192.168.1.31", 3554, 3080},
        {"dynamic stays dynamic, web port", 2,
         [](IpChangeInput& i) {
             // The camera opens in mode 2 and stays dynamic, so byte 80 stays 0, the address
             // fields are zero and only the web port goes out.
             i.staticAddress = false;
             i.webPort = "3000";
         },
         0, 1, "", 0, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // openingMode replaces only the mode; addresses and ports stay those of StaticCamera.
        CameraSettings opening = StaticCamera();
        opening.mode = c.openingMode;
        IpChangeInput input = InputFor(opening);
        // Every row starts static, and rows that want dynamic set it in their edit. That is why
        // "dynamic to static, same addresses" still sends the addresses.
        input.staticAddress = true;
        c.edit(input);
        auto checked = CheckIpChange(IpChangeMode::kChange, opening, input);
        ASSERT_TRUE(checked.Ok()) << checked.Error().message;
        // The request is built from the checked values and the MAC alone, without a controller. An
        // empty optional would mean the builder refused input that CheckIpChange accepted.
        auto bytes = NetworkSetupBytes(kMac, *checked);
        ASSERT_TRUE(bytes.has_value());
        const std::vector<uint8_t>& b = *bytes;
        ASSERT_EQ(b.size(), 134u);
        // The first six bytes are the same in every row, whatever changed.
        EXPECT_EQ((std::vector<uint8_t>(b.begin(), b.begin() + 6)),
                  (std::vector<uint8_t>{0x82, 1, 0xF2, 2, 0, 126}));
        // The MAC text sits in a 20-byte field at 8 and the id in a 20-byte field at 28. The 32
        // bytes at 48 must equal the digest of the id and password.
        EXPECT_EQ(FieldText(b, 8, 20), kMac);
        EXPECT_EQ(FieldText(b, 28, 20), "admin");
        EXPECT_EQ(std::string(b.begin() + 48, b.begin() + 80),
                  *discovery::IdPasswordDigest("admin", "brelk"));
        EXPECT_EQ(b[80], c.byte80);
        EXPECT_EQ(b[81], c.byte81);
        EXPECT_EQ(FieldText(b, 82, 16), c.ip);
        // Mask and gateway go out only together with an address; here they are always the opening
        // /24 mask and .1 gateway.
        EXPECT_EQ(FieldText(b, 98, 16), *c.ip ? "255.255.255.0" : "");
        EXPECT_EQ(FieldText(b, 114, 16), *c.ip ? "192.168.1.1" : "");
        // Ports are two big-endian bytes each, and 0 marks a port that is not being changed.
        EXPECT_EQ(Be16(b, 130), c.streamPort);
        EXPECT_EQ(Be16(b, 132), c.webPort);
    }
}

// OctetsOf accepts leading zeros in a field ('0012' is 12). It refuses missing or empty fields, a
// trailing dot, a value over 255, letters and trailing blanks.
TEST(IpChangeCheckTest, AddressTextsAsFields) {
    EXPECT_EQ(OctetsOf("198.51.100.11"), (Octets{198, 51, 100, 11}));
    EXPECT_EQ(OctetsOf("198.051.100.0012"), (Octets{198, 51, 100, 12}));
    for (const char* bad : {"", "198.51.100", "198.51.100.11.", "198.51.100.256", "a.b.c.d",
                            "198..100.11", "198.51.100.11 "}) {
        EXPECT_FALSE(OctetsOf(bad).has_value()) << bad;
    }
}

// Records what the controller tells the dialog: the statuses shown, whether editing is on, the
// last focused control and how the dialog ended.
class View final : public IpChangeSingleView {
public:
    // Every status is appended, empty ones included, so a test can see that a press cleared the
    // status line.
    void ShowStatus(std::string_view text) override { statuses.emplace_back(text); }
    void EnableEditing(bool enabled) override { editing = enabled; }
    void Focus(int controlId) override { focus = controlId; }
    void EndDialog(bool ok) override { ended = ok ? 1 : 0; }

    std::vector<std::string> statuses;
    // Starts true because the dialog opens with its controls enabled.
    bool editing = true;
    int focus = 0;
    int ended = -1;  // -1 open, 0 cancelled, 1 OK
};

// The controller holds the view, timers, prompt, credentials and link given to it. These are
// members declared before m_controller, so they outlive every controller a test creates.
class IpChangeSingleTest : public ::testing::Test {
protected:
    // Replacing m_controller destroys the previous one, so a test can reopen in another mode. What
    // the fakes have recorded, such as m_link.sent, is kept.
    void Open(IpChangeMode mode = IpChangeMode::kChange, CameraSettings opening = StaticCamera()) {
        IpChangeSetup setup;
        setup.mode = mode;
        setup.mac = kMac;
        setup.settings = opening;
        // Sends go through the recording link. It keeps each request in sent and points target at
        // the controller awaiting a reply.
        setup.link = &m_link;
        m_controller = std::make_unique<IpChangeSingleController>(m_view, m_timers, m_prompt,
                                                                  m_credentials, setup);
    }
    // The change from the opening settings to .31 with web port 3080.
    void SendChange() {
        IpChangeInput input = InputFor(StaticCamera());
        input.ipAddress = {192, 168, 1, 31};
        input.webPort = "3080";
        // The change moves the address to .31 and the web port to 3080, so byte 80 = 1 and byte 81
        // = 1. It also starts the 11-second wait for the change reply.
        m_controller->OnButton1(input);
        // Exactly one request is out and the controller is the link's target; every wait test
        // starts from this state.
        ASSERT_EQ(m_link.sent.size(), 1u);
        ASSERT_EQ(m_link.target, m_controller.get());
    }
    // The camera after the change, as its find reply shows it.
    static FindReplyFields Changed() {
        FindReplyFields f;
        // Small letters check that MACs are compared without regard to case. The stream port stays
        // 554 because SendChange does not change it.
        f.mac = "00:1a:2b:00:00:0a";
        f.ip = "192.168.1.31";
        f.mask = "255.255.255.0";
        f.gateway = "192.168.1.1";
        f.webPort = 3080;
        f.streamPort = 554;
        return f;
    }
    // Runs out the change reply's wait: the find request for the MAC goes out.
    void TimeOutToConfirmation(int alreadyMs = 0) {
        // alreadyMs lets a test that has run part of the 11000 ms wait finish only the rest. At
        // 11000 ms the status becomes 'Timeout.' and the controller releases the link.
        m_timers.Advance(11000 - alreadyMs);
        EXPECT_EQ(m_controller->Status(), "Timeout.");
        EXPECT_EQ(m_link.target, nullptr);
        // Half a second later the find request for kMac goes out as the second send, and the
        // confirmation wait begins.
        m_timers.Advance(500);
        ASSERT_EQ(m_link.sent.size(), 2u);
        EXPECT_EQ(m_link.sent[1], *discovery::FindRequest{kMac}.Build());
        EXPECT_EQ(m_controller->Status(), "Checking...");
    }

    View m_view;
    platform::ManualTimerService m_timers;
    RecordingPrompt m_prompt;
    fakes::FakeCredentials m_credentials;
    fakes::RecordingLink m_link;
    std::unique_ptr<IpChangeSingleController> m_controller;
};

// The title carries the MAC only in kChange mode. kChange and kBatch fill the id from the
// credentials store; kEditRow leaves it empty.
TEST_F(IpChangeSingleTest, TitlesButtonsAndCredentialsByMode) {
    m_credentials.userId = "root";
    Open(IpChangeMode::kChange);
    EXPECT_EQ(m_controller->Title(), "IP Change     [ 00:1A:2B:00:00:0A ]");
    EXPECT_EQ(m_controller->Button1Text(), "Change");
    EXPECT_EQ(m_controller->OpeningUserId(), "root");
    Open(IpChangeMode::kBatch);
    EXPECT_EQ(m_controller->Title(), "IP Change");
    EXPECT_EQ(m_controller->Button1Text(), "Save");
    EXPECT_EQ(m_controller->OpeningUserId(), "root");
    Open(IpChangeMode::kEditRow);
    EXPECT_EQ(m_controller->OpeningUserId(), "") << "a row edit keeps the row's own";
}

// Input equal to the opening settings shows the nothing-changed box and sends nothing, and the
// dialog stays open.
TEST_F(IpChangeSingleTest, NothingChangedSendsNothing) {
    Open();
    m_controller->OnButton1(InputFor(StaticCamera()));
    EXPECT_EQ(m_prompt.shown, std::vector<std::string>{kNothingChangedText});
    EXPECT_TRUE(m_link.sent.empty());
    EXPECT_EQ(m_view.ended, -1);
}

// The refusal text states the accepted ports exactly, so any change to that range must change this
// text too.
TEST(IpChangeCheckTest, TheWebPortRefusalNamesEveryPortTaken) {
    EXPECT_EQ(std::string(kInvalidWebPortText),
              "Invalid web port. \n\n(80, or greater than or equal to 3000 and less than or equal "
              "to 60000.)");
}

// 65616 is 80 + 65536, which would become 80 if cut to 16 bits. It is refused, focus goes to the
// web port box, nothing is sent and the credentials are not stored.
TEST_F(IpChangeSingleTest, RefusedInputShowsItsBoxAndFocus) {
    Open();
    IpChangeInput input = InputFor(StaticCamera());
    input.webPort = "65616";
    m_controller->OnButton1(input);
    EXPECT_EQ(m_prompt.shown, std::vector<std::string>{kInvalidWebPortText});
    EXPECT_EQ(m_view.focus, id::kWebPort);
    EXPECT_TRUE(m_link.sent.empty());
    EXPECT_EQ(m_credentials.stores, 0);
}

// An address that names its network, or is its broadcast address under the mask, would leave the
// camera unreachable: it is refused in the dialog, and nothing goes out.
TEST_F(IpChangeSingleTest, ABroadcastOrNetworkAddressIsRefusedBeforeAnythingIsSent) {
    const struct {
        Octets ip, mask, gateway;
        const char* refusal;  // null: sent
    } cases[] = {
        {{198, 51, 100, 255},
         {255, 255, 255, 0},
         {198, 51, 100, 1},
         "Invalid IP address. \n\n(198.51.100.255 is the broadcast address of network "
         "198.51.100.0 (subnet mask 255.255.255.0): no camera can use it.)"},
        {{198, 51, 100, 0},
         {255, 255, 255, 0},
         {198, 51, 100, 1},
         "Invalid IP address. \n\n(198.51.100.0 is the address of the network itself (subnet "
         "mask 255.255.255.0): no camera can use it.)"},
        {{198, 51, 100, 127},
         {255, 255, 255, 128},
         {198, 51, 100, 1},
         "Invalid IP address. \n\n(198.51.100.127 is the broadcast address of network "
         "198.51.100.0 (subnet mask 255.255.255.128): no camera can use it.)"},
        {{198, 51, 100, 128},
         {255, 255, 255, 128},
         {198, 51, 100, 129},
         "Invalid IP address. \n\n(198.51.100.128 is the address of the network itself (subnet "
         "mask 255.255.255.128): no camera can use it.)"},
        {{198, 51, 0, 255}, {255, 255, 0, 0}, {198, 51, 0, 1}, nullptr},
        {{198, 51, 100, 254}, {255, 255, 255, 0}, {198, 51, 100, 1}, nullptr},
        {{198, 51, 100, 128}, {255, 255, 255, 0}, {198, 51, 100, 1}, nullptr},
        // Both addresses of a /31 are hosts'.
        {{198, 51, 100, 7}, {255, 255, 255, 254}, {198, 51, 100, 6}, nullptr},
    };
    // Each row clears the prompt and the sends and opens a new controller, so it sees only its own
    // outcome. The reset at the end destroys the controller before the next Open.
    for (const auto& c : cases) {
        SCOPED_TRACE(OctetsText(c.ip) + " " + OctetsText(c.mask));
        m_prompt.shown.clear();
        m_link.sent.clear();
        Open();
        IpChangeInput input = InputFor(StaticCamera());
        input.ipAddress = c.ip;
        input.subnetMask = c.mask;
        input.gateway = c.gateway;
        m_controller->OnButton1(input);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(m_prompt.shown.empty());
            EXPECT_EQ(m_link.sent.size(), 1u);
        } else {
            EXPECT_EQ(m_prompt.shown, std::vector<std::string>{c.refusal});
            // Unlike CheckIpChange's own table, the controller focuses the IP address box for this
            // refusal.
            EXPECT_EQ(m_view.focus, id::kIpAddress);
            EXPECT_TRUE(m_link.sent.empty());
        }
        m_controller.reset();
    }
}

// One second into the wait, the countdown reads 10 sec. A success reply (code 1) releases the link
// at once, but the dialog ends with OK only a second later. Accepted() then holds the new address
// and web port, and no find request follows a change that was answered.
TEST_F(IpChangeSingleTest, AcceptedChangeClosesWithTheNewValues) {
    Open();
    SendChange();
    EXPECT_FALSE(m_view.editing);
    EXPECT_EQ(m_credentials.stores, 1);
    m_timers.Advance(1000);
    EXPECT_EQ(m_controller->Status(), "Please wait ... 10 sec");
    // The camera writes its MAC in small letters.
    ASSERT_TRUE(m_link.Deliver(SetupReplyBytes("00:1a:2b:00:00:0a", 1)));
    EXPECT_EQ(m_link.target, nullptr);
    EXPECT_EQ(m_view.ended, -1) << "a second passes before the dialog closes";
    // This is the one-second close delay: ended becomes 1 only after this advance.
    m_timers.Advance(1000);
    EXPECT_EQ(m_view.ended, 1);
    ASSERT_TRUE(m_controller->Accepted().has_value());
    EXPECT_EQ(m_controller->Accepted()->settings.ipAddress, "192.168.1.31");
    EXPECT_EQ(m_controller->Accepted()->settings.webPort, "3080");
    EXPECT_EQ(m_link.sent.size(), 1u);
}

// Codes 2 to 6 each show their own box, and code 7 shows none but still fails. Every refusal ends
// the wait with 'Failed.', gives editing back and starts no confirmation.
TEST_F(IpChangeSingleTest, RefusalShowsTheCodesBoxAndGivesTheControlsBack) {
    const struct {
        uint8_t code;
        const char* box;  // empty: none
    } cases[] = {
        {2, "Error: Unknown"},
        {3, "Error: Permission denied. \n (Please, check your ID or Password.)"},
        {4, "Error: Invalid address."},
        {5, "Error: Invalid web port."},
        {6, "Error: Invalid stream port."},
        {7, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        m_prompt.shown.clear();
        m_link.sent.clear();
        Open();
        SendChange();
        // Another camera's reply and a reply of the wrong length change nothing.
        m_link.Deliver(SetupReplyBytes("00:1A:2B:00:00:0B", c.code));
        m_link.Deliver(SetupReplyBytes(kMac, c.code, 31));
        // The link still points at this controller, so neither of those replies ended the wait.
        EXPECT_EQ(m_link.target, m_controller.get());
        m_link.Deliver(SetupReplyBytes(kMac, c.code));
        EXPECT_EQ(m_controller->Status(), "Failed.");
        EXPECT_TRUE(m_view.editing);
        EXPECT_EQ(m_link.target, nullptr);
        EXPECT_EQ(m_prompt.shown,
                  *c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        // 40 seconds covers the 11 s change wait plus 0.5 s and the 21 s confirmation, so a
        // leftover timer would have sent a find.
        m_timers.Advance(40000);
        EXPECT_EQ(m_link.sent.size(), 1u) << "no confirmation after a refusal";
        EXPECT_EQ(m_view.ended, -1);
    }
}

// A press of Change after a refused or unanswered attempt shows nothing of that attempt, even
// when the new input is refused before anything is sent.
TEST_F(IpChangeSingleTest, EachAttemptStartsWithACleanStatus) {
    // A press refused before anything is sent must still clear the status left by the last
    // attempt.
    IpChangeInput badPort = InputFor(StaticCamera());
    badPort.webPort = "65616";
    const struct {
        const char* name;
        IpChangeInput input;
    } presses[] = {
        {"input refused", badPort},
        {"nothing changed", InputFor(StaticCamera())},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        // These are the two ways an attempt can end without success: the camera refuses it (code
        // 3), or silence lasts through the whole confirmation.
        for (const bool refusedByCamera : {true, false}) {
            m_link.sent.clear();
            Open();
            SendChange();
            if (refusedByCamera) {
                m_link.Deliver(SetupReplyBytes(kMac, 3));
                ASSERT_EQ(m_controller->Status(), "Failed.");
            } else {
                // The 11 s wait, then 0.5 s, then 21 s of unanswered confirmation.
                TimeOutToConfirmation();
                m_timers.Advance(21000);
                ASSERT_EQ(m_controller->Status(), kNoAnswerText);
            }
            const size_t before = m_link.sent.size();
            // Only this press's statuses are compared, and they must be a single empty status.
            m_view.statuses.clear();
            m_controller->OnButton1(press.input);
            EXPECT_EQ(m_controller->Status(), "");
            EXPECT_EQ(m_view.statuses, std::vector<std::string>{""});
            EXPECT_EQ(m_link.sent.size(), before) << "nothing sent for this press";
            EXPECT_TRUE(m_view.editing);
        }
    }
}

// The change countdown reaches '  1 sec' at 10000 ms, with a blank padding the single digit. The
// confirmation has its own 21-second countdown, which reaches the same text after 20000 ms. At
// 21000 ms the no-answer status returns the controls without closing the dialog.
TEST_F(IpChangeSingleTest, SilenceLeadsToTheConfirmationAndSilenceAgainGivesTheControlsBack) {
    Open();
    SendChange();
    m_timers.Advance(10000);
    EXPECT_EQ(m_controller->Status(), "Please wait ...  1 sec");
    // 10000 ms have already passed, so the helper advances only the last 1000 ms of the change
    // wait.
    ASSERT_NO_FATAL_FAILURE(TimeOutToConfirmation(10000));
    EXPECT_FALSE(m_view.editing);
    m_timers.Advance(20000);
    EXPECT_EQ(m_controller->Status(), "Please wait ...  1 sec");
    m_timers.Advance(1000);
    EXPECT_EQ(m_controller->Status(), kNoAnswerText);
    EXPECT_TRUE(m_view.editing);
    EXPECT_EQ(m_link.target, nullptr);
    EXPECT_EQ(m_view.ended, -1);
}

// A change that ends without an answer says why in the status, which stays until the next press.
TEST_F(IpChangeSingleTest, UnansweredChangeEndsReadingWhatHappened) {
    const struct {
        const char* name;
        bool confirmationSendFails;
        const char* status;
    } cases[] = {
        {"the find is not answered either", false, "Timeout."},
        {"the find cannot be sent", true, "Failed."},
    };
    // failSends is cleared before each Open so the change request itself goes out. Only the second
    // row's find request fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_link.sent.clear();
        m_link.failSends = false;
        m_view.statuses.clear();
        Open();
        SendChange();
        m_timers.Advance(11000);
        ASSERT_EQ(m_controller->Status(), "Timeout.");
        // Set after the change wait has ended, so only the confirmation send is affected.
        m_link.failSends = c.confirmationSendFails;
        m_timers.Advance(500 + 21000);
        EXPECT_EQ(m_controller->Status(), c.status);
        EXPECT_EQ(m_view.statuses.back(), c.status);
        EXPECT_TRUE(m_view.editing);
        // The tick timer is stopped in both endings, and the 60-second advance then shows the
        // status is not rewritten.
        EXPECT_FALSE(m_timers.Running(IpChangeSingleController::kTickTimer));
        m_timers.Advance(60000);
        EXPECT_EQ(m_controller->Status(), c.status) << "nothing overwrites it later";
    }
    m_link.failSends = false;
}

// Answers the camera sent may have gone to another program on the port: the user is told so
// when the wait ends without them, also when that program came only during the wait.
TEST_F(IpChangeSingleTest, AnotherHolderOfThePortIsToldWhenNoAnswerCame) {
    const std::string warning =
        "Answers may have gone to another program on this computer "
        "that holds port 2999: other (pid 7).";
    Open();
    SendChange();
    // The warning exists only from 5 s to 6 s of the change wait, yet it is shown when the attempt
    // ends with no answer. The controller must therefore keep what it saw during the wait.
    m_timers.Advance(5000);
    m_link.portWarning = warning;
    m_timers.Advance(1000);
    m_link.portWarning.clear();  // it has gone again before the end
    m_timers.Advance(5000 + 500 + 21000);
    EXPECT_EQ(m_controller->Status(), kNoAnswerText);
    EXPECT_EQ(m_prompt.shown, std::vector<std::string>{warning});

    // A second attempt on the same controller, with no warning present, shows no box. The kept
    // warning is therefore cleared when a change starts.
    m_prompt.shown.clear();
    m_link.sent.clear();
    SendChange();
    m_timers.Advance(11000 + 500 + 21000);
    EXPECT_EQ(m_controller->Status(), kNoAnswerText);
    EXPECT_TRUE(m_prompt.shown.empty()) << "a new change starts without the old warning";
}

// The find reply after a silent change decides: what the camera now reports must be what was
// asked for.
TEST_F(IpChangeSingleTest, ConfirmationTable) {
    using Edit = void (*)(FindReplyFields&);
    // Each row edits the find reply from Changed() and names the resulting status. A reported
    // address, gateway or port other than the one sent gives 'Error.', and so does byte119 set to
    // 2 or 7. With byte118 set to 1, the same byte119 of 2 does not count and the row succeeds.
    const struct {
        const char* name;
        Edit edit;
        const char* status;
    } cases[] = {
        {"applied, MAC in small letters", [](FindReplyFields&) {}, "Success."},
        {"another address", [](FindReplyFields& f) { f.ip = "192.168.1.32"; }, "Error."},
        {"another gateway", [](FindReplyFields& f) { f.gateway = "192.168.1.254"; }, "Error."},
        {"old web port", [](FindReplyFields& f) { f.webPort = 80; }, "Error."},
        {"another stream port", [](FindReplyFields& f) { f.streamPort = 8554; }, "Error."},
        {"reports dynamic", [](FindReplyFields& f) { f.byte119 = 2; }, "Error."},
        {"reports mode 7", [](FindReplyFields& f) { f.byte119 = 7; }, "Error."},
        {"mode not reported",
         [](FindReplyFields& f) {
             f.byte118 = 1;
             f.byte119 = 2;
         },
         "Success."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_link.sent.clear();
        // Each row gets a fresh View, since an error row leaves editing off and the dialog open.
        m_view = View();
        Open();
        SendChange();
        ASSERT_NO_FATAL_FAILURE(TimeOutToConfirmation());
        FindReplyFields reply = Changed();
        c.edit(reply);
        ASSERT_TRUE(m_link.Deliver(FindReplyBytes(reply)));
        EXPECT_EQ(m_controller->Status(), c.status);
        EXPECT_EQ(m_link.target, nullptr);
        // After 30 seconds only success has closed the dialog. An error leaves it open with
        // editing off, so only Cancel is left.
        m_timers.Advance(30000);
        const bool success = std::string(c.status) == "Success.";
        EXPECT_EQ(m_view.ended, success ? 1 : -1);
        EXPECT_FALSE(m_view.editing) << "after an error only Cancel is left";
    }
}

// Find replies count only during the confirmation wait, only for this MAC and only at the expected
// length, which 125 bytes is not.
TEST_F(IpChangeSingleTest, OnlyThisCamerasAnswerToTheConfirmationCounts) {
    Open();
    SendChange();
    // A find reply while the change reply is awaited is a late answer to an earlier search.
    m_link.Deliver(FindReplyBytes(Changed()));
    EXPECT_EQ(m_link.target, m_controller.get());
    ASSERT_NO_FATAL_FAILURE(TimeOutToConfirmation());
    FindReplyFields other = Changed();
    other.mac = "00:1A:2B:00:00:0B";
    other.ip = "192.168.1.99";
    m_link.Deliver(FindReplyBytes(other));
    m_link.Deliver(FindReplyBytes(Changed(), 125));
    EXPECT_EQ(m_controller->Status(), "Checking...");
    m_link.Deliver(FindReplyBytes(Changed()));
    EXPECT_EQ(m_controller->Status(), "Success.");
}

// Anyone on the LAN can answer a find for the camera's MAC: a confirmation that did not come from
// the address it names is not the camera's, whatever it says.
TEST_F(IpChangeSingleTest, AConfirmationFromAnotherAddressThanItNamesDoesNotCount) {
    // DeliverFrom sets the sender's address. The same reply is ignored from .99 and confirms the
    // change from .31, the address it names.
    Open();
    SendChange();
    ASSERT_NO_FATAL_FAILURE(TimeOutToConfirmation());
    m_link.DeliverFrom(FindReplyBytes(Changed()), "192.168.1.99");
    EXPECT_EQ(m_controller->Status(), "Checking...");
    m_link.DeliverFrom(FindReplyBytes(Changed()), "192.168.1.31");
    EXPECT_EQ(m_controller->Status(), "Success.");
}

// This reply names .32 and comes from .32, so it is the camera, but at an address other than the
// one asked for, which gives 'Error.'. After Cancel, Held() reports what the camera now holds.
TEST_F(IpChangeSingleTest, TheCameraAtAnotherAddressThanAskedIsAnError) {
    Open();
    SendChange();
    ASSERT_NO_FATAL_FAILURE(TimeOutToConfirmation());
    FindReplyFields elsewhere = Changed();
    elsewhere.ip = "192.168.1.32";
    m_link.DeliverFrom(FindReplyBytes(elsewhere), "192.168.1.32");
    EXPECT_EQ(m_controller->Status(), "Error.");
    // What the camera holds, for the list: Cancel is all that is left, and the list must not
    // keep an address the camera gave up.
    m_controller->OnCancel();
    ASSERT_TRUE(m_controller->Held());
    EXPECT_EQ(m_controller->Held()->ipAddress, "192.168.1.32");
    EXPECT_EQ(m_controller->Held()->webPort, "3080");
    EXPECT_EQ(m_controller->Held()->mode, 1);
}

// A dynamic change sends byte 80 = 2. Its confirmation takes whatever address, mask and gateway
// the camera reports, and Accepted() carries them with mode 2.
TEST_F(IpChangeSingleTest, DynamicTakesTheReportedAddresses) {
    Open();
    IpChangeInput input = InputFor(StaticCamera());
    input.staticAddress = false;
    m_controller->OnButton1(input);
    ASSERT_EQ(m_link.sent.size(), 1u);
    EXPECT_EQ(m_link.sent[0][80], 2);
    ASSERT_NO_FATAL_FAILURE(TimeOutToConfirmation());
    FindReplyFields reply = Changed();
    reply.ip = "10.1.2.3";
    reply.mask = "255.0.0.0";
    reply.gateway = "10.0.0.1";
    reply.byte119 = 2;
    reply.webPort = 80;
    m_link.Deliver(FindReplyBytes(reply));
    EXPECT_EQ(m_controller->Status(), "Success.");
    m_timers.Advance(1000);
    ASSERT_EQ(m_view.ended, 1);
    const CameraSettings& s = m_controller->Accepted()->settings;
    EXPECT_EQ(s.mode, 2);
    EXPECT_EQ(s.ipAddress, "10.1.2.3");
    EXPECT_EQ(s.subnetMask, "255.0.0.0");
    EXPECT_EQ(s.gateway, "10.0.0.1");
}

// After a refusal (code 3), a success reply that the link still delivers must not change the
// outcome. The target is set back by hand for this; the dialog stays open and the status stays
// 'Failed.'.
TEST_F(IpChangeSingleTest, DuplicateChangeReplyIsIgnored) {
    Open();
    SendChange();
    m_link.Deliver(SetupReplyBytes(kMac, 3));
    m_prompt.shown.clear();
    m_link.target = m_controller.get();  // as if the broadcaster had queued it already
    m_link.Deliver(SetupReplyBytes(kMac, 1));
    m_timers.Advance(2000);
    EXPECT_EQ(m_view.ended, -1);
    EXPECT_EQ(m_controller->Status(), "Failed.");
}

// A request that never went out is a failure at once, not an 11-second wait that ends in a
// confirmation of a change nobody asked the camera for.
TEST_F(IpChangeSingleTest, FailedSendIsReportedAtOnce) {
    // With failSends the link does not send the change request. The status is 'Failed.' at once,
    // editing returns and no tick timer runs.
    Open();
    m_link.failSends = true;
    IpChangeInput input = InputFor(StaticCamera());
    input.webPort = "3080";
    m_controller->OnButton1(input);
    EXPECT_EQ(m_controller->Status(), "Failed.");
    EXPECT_TRUE(m_view.editing);
    EXPECT_EQ(m_link.target, nullptr);
    EXPECT_FALSE(m_timers.Running(IpChangeSingleController::kTickTimer));
}

// "192.168.1." reads as 192.168.1.0: an address field with a blank box is refused, naming the
// field, before the change goes to the camera or the row and batch values go back to the list.
TEST_F(IpChangeSingleTest, AddressWithABlankBoxIsRefusedBeforeAnythingIsSent) {
    using Blank = void (*)(IpChangeInput&);
    // Each row marks one address box blank through its Filled count. The refusal names the field
    // by the mode's label, such as Start Address in a batch, and focuses that field.
    const struct {
        IpChangeMode mode;
        Blank blank;
        const char* box;
        int focus;
    } cases[] = {
        {IpChangeMode::kChange, [](IpChangeInput& i) { i.ipAddressFilled = 3; },
         "IP Address: the address is incomplete.", id::kIpAddress},
        {IpChangeMode::kChange, [](IpChangeInput& i) { i.subnetMaskFilled = 0; },
         "Subnet Mask: the address is incomplete.", id::kSubnetMask},
        {IpChangeMode::kChange, [](IpChangeInput& i) { i.gatewayFilled = 3; },
         "Default Gateway: the address is incomplete.", id::kGateway},
        {IpChangeMode::kEditRow, [](IpChangeInput& i) { i.ipAddressFilled = 2; },
         "IP Address: the address is incomplete.", id::kIpAddress},
        {IpChangeMode::kEditRow, [](IpChangeInput& i) { i.gatewayFilled = 3; },
         "Default Gateway: the address is incomplete.", id::kGateway},
        {IpChangeMode::kBatch, [](IpChangeInput& i) { i.ipAddressFilled = 3; },
         "Start Address: the address is incomplete.", id::kIpAddress},
        {IpChangeMode::kBatch, [](IpChangeInput& i) { i.subnetMaskFilled = 3; },
         "Subnet Mask: the address is incomplete.", id::kSubnetMask},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        m_prompt.shown.clear();
        m_view.focus = 0;
        m_view.ended = -1;
        m_credentials.stores = 0;
        // All three modes are covered: kBatch and kEditRow return values without sending, so
        // ended, Accepted() and stores all show that nothing went back to the list.
        Open(c.mode);
        IpChangeInput input = InputFor(StaticCamera());
        // The blank box reads as 0, which alone would pass every other check.
        input.ipAddress = {192, 168, 1, 0};
        input.gateway = {192, 168, 1, 0};
        input.webPort = "3080";
        c.blank(input);
        m_controller->OnButton1(input);
        EXPECT_EQ(m_prompt.shown, std::vector<std::string>{c.box});
        EXPECT_EQ(m_view.focus, c.focus);
        EXPECT_TRUE(m_link.sent.empty());
        EXPECT_EQ(m_view.ended, -1);
        EXPECT_FALSE(m_controller->Accepted().has_value());
        EXPECT_EQ(m_credentials.stores, 0);
    }
    // The boxes of a dynamic address are not used, blank or not.
    m_prompt.shown.clear();
    // On a dynamic input the boxes are not read, so zero filled boxes still let the change go out.
    Open();
    IpChangeInput dynamic = InputFor(StaticCamera());
    dynamic.staticAddress = false;
    dynamic.ipAddressFilled = dynamic.subnetMaskFilled = dynamic.gatewayFilled = 0;
    m_controller->OnButton1(dynamic);
    EXPECT_TRUE(m_prompt.shown.empty());
    EXPECT_EQ(m_link.sent.size(), 1u);
}

// Four cameras listed, this one second: a new address one of the others holds is refused, naming
// both cameras, before anything is sent.
TEST_F(IpChangeSingleTest, AddressAnotherListedCameraHoldsIsRefused) {
    using Edit = void (*)(IpChangeInput&);
    // setup.listed numbers cameras from 0, but refusals count from 1, so this camera at index 1 is
    // camera 2. The fourth entry's zero-padded address reads as .40. This camera's own entry, its
    // MAC in small letters, never clashes, and a dynamic input is not compared at all.
    const struct {
        const char* name;
        Edit edit;
        const char* box;  // empty: sent
    } cases[] = {
        {"the first camera's address",
         [](IpChangeInput& i) {
             i.ipAddress = {192, 168, 1, 29};
         },
         "Camera 2 and camera 1 would both be 192.168.1.29."},
        {"the fourth's, listed with zeros",
         [](IpChangeInput& i) {
             i.ipAddress = {192, 168, 1, 40};
         },
         "Camera 2 and camera 4 would both be 192.168.1.40."},
        {"a free address",
         [](IpChangeInput& i) {
             i.ipAddress = {192, 168, 1, 41};
         },
         ""},
        {"its own address, another port", [](IpChangeInput& i) { i.webPort = "3080"; }, ""},
        {"dynamic",
         [](IpChangeInput& i) {
             i.staticAddress = false;
             i.ipAddress = {192, 168, 1, 29};
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_prompt.shown.clear();
        m_link.sent.clear();
        m_view.focus = 0;
        IpChangeSetup setup;
        setup.mac = kMac;
        setup.settings = StaticCamera();
        setup.link = &m_link;
        setup.listed = {{0, "00:1A:2B:00:00:01", "192.168.1.29"},
                        {1, "00:1a:2b:00:00:0a", "192.168.1.30"},
                        {2, "00:1A:2B:00:00:03", "192.168.1.31"},
                        {3, "00:1A:2B:00:00:04", "192.168.001.040"}};
        m_controller = std::make_unique<IpChangeSingleController>(m_view, m_timers, m_prompt,
                                                                  m_credentials, setup);
        IpChangeInput input = InputFor(StaticCamera());
        c.edit(input);
        m_controller->OnButton1(input);
        if (*c.box == '\0') {
            EXPECT_TRUE(m_prompt.shown.empty());
            EXPECT_EQ(m_link.sent.size(), 1u);
        } else {
            EXPECT_EQ(m_prompt.shown, std::vector<std::string>{c.box});
            EXPECT_EQ(m_view.focus, id::kIpAddress);
            EXPECT_TRUE(m_link.sent.empty());
            EXPECT_TRUE(m_view.editing);
        }
        // Cancel closes this controller's dialog before the next row replaces it.
        m_controller->OnCancel();
    }
}

// Batch mode ends with OK without sending, and returns the normalised last address and step
// through Accepted(). The typed id is stored in the credentials.
TEST_F(IpChangeSingleTest, SaveModesReturnTheValuesWithoutSending) {
    Open(IpChangeMode::kBatch);
    IpChangeInput input = InputFor(StaticCamera());
    input.ipAddress = {192, 168, 1, 40};
    input.lastAddress = "60";
    input.step = "5";
    input.userId = "operator";
    m_controller->OnButton1(input);
    EXPECT_EQ(m_view.ended, 1);
    EXPECT_TRUE(m_link.sent.empty());
    ASSERT_TRUE(m_controller->Accepted().has_value());
    EXPECT_EQ(m_controller->Accepted()->lastAddress, 60);
    EXPECT_EQ(m_controller->Accepted()->step, 5);
    EXPECT_EQ(m_credentials.userId, "operator") << "the main window's credentials follow";
}

// Cancel during the change wait ends the dialog with 0 and releases the link. 40 seconds later no
// find request has gone out, so no timer of the attempt fired.
TEST_F(IpChangeSingleTest, CancelWhileWaitingLetsGoOfTheBroadcaster) {
    Open();
    SendChange();
    m_controller->OnCancel();
    EXPECT_EQ(m_view.ended, 0);
    EXPECT_EQ(m_link.target, nullptr);
    EXPECT_FALSE(m_controller->Accepted().has_value());
    m_timers.Advance(40000);
    EXPECT_EQ(m_link.sent.size(), 1u);
}

}  // namespace
}  // namespace finder
