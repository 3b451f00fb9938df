// Sevrano's main window without a toolkit: a real broadcaster on loopback talks to a camera the
// test plays, the dispatcher and the timers are stepped by hand.
#include "finder/core/main_window_controller.h"

#include "discovery/found_camera_table.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/trace/notepad_trace.h"
#include "platform/ui/manual_dispatcher.h"
#include "platform/ui/manual_timer_service.h"
#include "testing/loopback_camera.h"
#include "testing/recording_fakes.h"

namespace finder {
namespace {

using namespace std::chrono_literals;
using testing_support::FindReplyBytes;
using testing_support::FindReplyFields;
using testing_support::LoopbackCamera;
using testing_support::LoopbackOptions;
using testing_support::RecordingPrompt;
using testing_support::RecordingUrlOpener;

// Stands in for the window. Only the sort arrow and the window height are recorded; every other
// notification is accepted and dropped. The height starts at 400 and the screen at 700, which are
// the bounds the Up/Down test steps between.
class FakeView final : public MainWindowView {
public:
    void ShowFindCaption(std::string_view) override {}
    void EnableListButtons(bool) override {}
    void ShowStatus(std::string_view) override {}
    void RowsAboutToBeReset() override {}
    void RowsReset() override {}
    void RowAboutToBeAppended(int) override {}
    void RowAppended(int) override {}
    void RowsChanged(int, int) override {}
    // Keeps only the last column and direction, so a test sees the latest arrow the controller
    // asked for.
    void ShowSortIndicator(int column, bool ascending) override {
        sortColumn = column;
        sortAscending = ascending;
    }
    int WindowHeight() const override { return height; }
    int ScreenHeight() const override { return screen; }
    // Adds the pixels to height, so the controller's resizing is read back as the running height,
    // for example 400 + 100 = 500 after one step down.
    void ResizeBy(int pixels) override { height += pixels; }

    // -2 matches neither a column nor the -1 that Find sends to clear the arrows, so a test can
    // tell "never called" from "cleared".
    int sortColumn = -2;
    bool sortAscending = false;
    int height = 400;
    int screen = 700;
};

// Records each dialog call with its arguments and returns canned answers. By default answer is
// empty, so ChangeOne writes nothing back, and yes is false, so every question is answered No.
class FakeDialogs final : public SetupDialogs {
public:
    // The MAC goes into a list so the number of calls and the chosen camera can both be checked.
    // Whatever answer holds is returned, and the controller writes a returned value into the row.
    std::optional<CameraSettings> ChangeOne(const std::string& mac, const CameraSettings& current,
                                            const std::vector<ListedAddress>& listed) override {
        changeOne.push_back(mac);
        lastCurrent = current;
        lastListed = listed;
        return answer;
    }
    void ChangeSeveral(const std::vector<ListedCamera>& cameras,
                       const std::vector<ListedAddress>& listed, int heightGrowth) override {
        // One entry per call; the count of calls is the size of this list.
        changeSeveral.push_back(heightGrowth);
        severalCameras = cameras;
        lastListed = listed;
    }
    void Update(const std::vector<CameraRow>& rows, int listRows) override {
        // Tests compare this count before and after OnUpdate to see whether the controller
        // refused.
        ++updates;
        updateRows = rows;
        updateListRows = listRows;
    }
    bool AskYesNo(std::string_view question) override {
        // The exact question text is kept so tests can compare it with DoubtQuestion's output.
        questions.emplace_back(question);
        return yes;
    }

    std::vector<std::string> changeOne;
    CameraSettings lastCurrent;
    std::vector<ListedAddress> lastListed;
    std::optional<CameraSettings> answer;
    std::vector<int> changeSeveral;
    std::vector<ListedCamera> severalCameras;
    int updates = 0;
    std::vector<CameraRow> updateRows;
    int updateListRows = 0;
    std::vector<std::string> questions;
    bool yes = false;
};

// Turns dotted text into the sender address that OnReceiveFrom takes. inet_pton returns 1 only on
// a parse, so a mistyped literal fails the test instead of passing a zeroed address.
in_addr Source(const char* text) {
    in_addr address{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1);
    return address;
}

// Members are built in declaration order. m_camera comes first because the broadcaster's options
// need its port, and every collaborator comes before m_controller, which is handed all of them.
// Reordering the members would pass objects that are not yet built.
class MainWindowControllerTest : public ::testing::Test {
protected:
    using OptionsFor = discovery::BroadCasterOptions (*)(uint16_t cameraPort);

    // optionsFor turns the played camera's port into broadcaster options; the default aims them at
    // loopback. The constructor reports the fake's starting height of 400 through OnInitDialog,
    // and Up stops at that height.
    explicit MainWindowControllerTest(OptionsFor optionsFor = LoopbackOptions)
        : m_broadCaster(m_dispatcher, m_prompt, optionsFor(m_camera.Port())),
          m_controller(m_view, m_broadCaster, m_timers, m_prompt, m_urls, m_dialogs) {
        m_controller.OnInitDialog(m_view.height);
    }

    // What a camera played on loopback names, so that its replies are not in doubt.
    static constexpr char kLoopbackAddress[] = "127.0.0.1";

    // Presses Find and takes the request off the wire; the replies go to its source port.
    void Find() {
        // The request must equal a freshly built FindRequest byte for byte. Its source port is
        // kept in m_replyPort because that is where the broadcaster listens for answers.
        m_controller.OnFind();
        auto request = m_camera.Receive(5000);
        ASSERT_TRUE(request);
        ASSERT_EQ(request->bytes, *discovery::FindRequest{}.Build());
        m_replyPort = request->fromPort;
    }
    // A reply reaches the controller only as a task on the manual dispatcher. The test waits until
    // one task is queued, then runs it on this thread, so the row exists before Reply returns.
    void Reply(const std::vector<uint8_t>& bytes) {
        m_camera.SendTo(m_replyPort, bytes);
        ASSERT_TRUE(m_dispatcher.WaitForPending(1, 5s));
        m_dispatcher.RunPending();
    }
    // The manual timers count in thousandths of a second, so Tick(11) advances 11000.
    void Tick(int seconds = 1) { m_timers.Advance(1000 * seconds); }
    // Rows straight from the find-reply handler, without the network.
    void List(const std::vector<FindReplyFields>& cameras) {
        for (const FindReplyFields& f : cameras) {
            m_controller.OnReceiveData(FindReplyBytes(f));
        }
    }
    // Reads one column in the current row order, which is the order after any sort.
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> texts;
        for (const CameraRow& row : m_controller.Rows()) {
            texts.push_back(row.texts[static_cast<size_t>(column)]);
        }
        return texts;
    }

    LoopbackCamera m_camera;
    platform::ManualDispatcher m_dispatcher;
    platform::ManualTimerService m_timers;
    RecordingPrompt m_prompt;
    RecordingUrlOpener m_urls;
    FakeDialogs m_dialogs;
    FakeView m_view;
    discovery::CBroadCaster m_broadCaster;
    MainWindowController m_controller;
    uint16_t m_replyPort = 0;
};

// The countdown shows the seconds left, padded to two places: tick 1 shows 10, tick 9 shows " 2",
// and tick 11 ends the search with the found count.
TEST_F(MainWindowControllerTest, SearchCountsDownAndEndsAtTheEleventhTick) {
    EXPECT_FALSE(m_controller.ListButtonsEnabled());
    Find();
    EXPECT_EQ(m_controller.FindCaption(), "Stop");
    Reply(FindReplyBytes({.ip = kLoopbackAddress}));
    const struct {
        int tick;
        const char* status;
        bool searching;
    } ticks[] = {
        {1, "Please wait ... 10 sec", true}, {2, "Please wait ...  9 sec", true},
        {9, "Please wait ...  2 sec", true}, {10, "Please wait ...  1 sec", true},
        {11, "1 device(s) found.", false},   {12, "1 device(s) found.", false},
    };
    // now holds the ticks already elapsed, so each step advances only the difference. Going from
    // tick 2 to tick 9 advances 7 seconds.
    int now = 0;
    for (const auto& t : ticks) {
        Tick(t.tick - now);
        now = t.tick;
        EXPECT_EQ(m_controller.StatusText(), t.status) << "tick " << t.tick;
        EXPECT_EQ(m_controller.Searching(), t.searching) << "tick " << t.tick;
        EXPECT_EQ(m_controller.ListButtonsEnabled(), !t.searching) << "tick " << t.tick;
    }
    // After the search runs out the timer is stopped, the caption returns to Find and the list
    // buttons are enabled again.
    EXPECT_FALSE(m_timers.Running(MainWindowController::kFindTimer));
    EXPECT_EQ(m_controller.FindCaption(), "Find");
    // Contrast with Stop in the next tests, which checks every row.
    EXPECT_FALSE(m_controller.Rows().at(0).checked) << "a search that runs out checks nothing";
}

TEST_F(MainWindowControllerTest, RepliesAfterTheSearchAreNotListed) {
    Find();
    Reply(FindReplyBytes({.mac = "00:1A:2B:00:00:01", .ip = kLoopbackAddress}));
    // One reply already queued when the search ends, one that arrives after it.
    m_camera.SendTo(m_replyPort,
                    FindReplyBytes({.mac = "00:1A:2B:00:00:02", .ip = kLoopbackAddress}));
    // Makes sure the task is really queued before time runs out, so the test does not depend on
    // how fast loopback delivers.
    ASSERT_TRUE(m_dispatcher.WaitForPending(1, 5s));
    // The search ends before the queued task runs. Running it afterwards must add no row, so the
    // controller ignores replies once it is no longer searching.
    Tick(11);
    ASSERT_FALSE(m_controller.Searching());
    m_dispatcher.RunPending();

    // The port is released with the end of the search: a later answer has no socket to reach.
    EXPECT_FALSE(m_broadCaster.IsRunning());
    EXPECT_EQ(m_broadCaster.SocketCount(), 0);
    m_camera.SendTo(m_replyPort,
                    FindReplyBytes({.mac = "00:1A:2B:00:00:03", .ip = kLoopbackAddress}));
    // Nothing is queued within 200ms because no socket is open to receive the third reply.
    EXPECT_FALSE(m_dispatcher.WaitForPending(1, 200ms));
    m_dispatcher.RunPending();
    EXPECT_EQ(Column(kColumnMac), std::vector<std::string>{"00:1A:2B:00:00:01"});
    EXPECT_EQ(m_controller.StatusText(), "1 device(s) found.");
}

// Pressing Find while searching acts as Stop. Unlike a timeout, a Stop checks every row, and the
// next Find clears the rows, the status and the sort arrow, and numbers from 1 again.
TEST_F(MainWindowControllerTest, StopChecksEveryRowAndASecondFindStartsAfresh) {
    Find();
    Reply(FindReplyBytes({.mac = "00:1A:2B:00:00:01", .ip = kLoopbackAddress}));
    // Another camera answers from its own address: two from loopback would share one.
    m_controller.OnReceiveFrom(FindReplyBytes({.mac = "00:1A:2B:00:00:02", .ip = "198.51.100.12"}),
                               Source("198.51.100.12"));
    Tick(3);
    // The caption is "Stop" at this point, so this call ends the search.
    m_controller.OnFind();  // caption "Stop"
    EXPECT_EQ(m_controller.FindCaption(), "Find");
    EXPECT_EQ(m_controller.StatusText(), "2 device(s) found.");
    EXPECT_FALSE(m_timers.Running(MainWindowController::kFindTimer));
    for (const CameraRow& row : m_controller.Rows()) {
        EXPECT_TRUE(row.checked);
    }
    // Sorts by MAC so that the arrow is set and the next Find has something to clear.
    m_controller.OnColumnClick(kColumnMac);
    ASSERT_EQ(m_view.sortColumn, kColumnMac);

    Find();
    EXPECT_EQ(m_view.sortColumn, -1) << "Find clears the sort arrows";
    EXPECT_TRUE(m_controller.Rows().empty());
    EXPECT_EQ(m_controller.StatusText(), "");
    // No .ip is given, so the named address is the default and not the loopback sender; only the
    // renumbering is checked here.
    Reply(FindReplyBytes({.mac = "00:1A:2B:00:00:09"}));
    EXPECT_EQ(Column(kColumnIndex), std::vector<std::string>{" 1"});
}

// MACs are matched without regard to letter case. The first spelling is kept, and the later
// duplicate neither adds a row nor takes an index number.
TEST_F(MainWindowControllerTest, SameCameraInOtherLetterCaseIsListedOnce) {
    List(
        {{.mac = "00:1a:2b:00:00:0a"}, {.mac = "00:1A:2B:00:00:0A"}, {.mac = "00:1A:2B:00:00:0B"}});
    EXPECT_EQ(Column(kColumnMac),
              (std::vector<std::string>{"00:1a:2b:00:00:0a", "00:1A:2B:00:00:0B"}));
    EXPECT_EQ(Column(kColumnIndex), (std::vector<std::string>{" 1", " 2"}));
}

TEST_F(MainWindowControllerTest, OnlyWholeFindRepliesAreListed) {
    // A short packet with its own leading bytes. It is not a find reply and must be dropped like
    // the two replies of the wrong length.
    std::vector<uint8_t> setupReply(30, 0);
    setupReply[0] = 0x82;
    setupReply[1] = 2;
    setupReply[2] = 0xF2;
    setupReply[3] = 0x02;
    // FindReplyBytes' second argument changes the packet's length. Neither of these lengths is
    // accepted as a whole reply.
    for (const auto& bytes : {FindReplyBytes({}, 123), FindReplyBytes({}, 125), setupReply}) {
        m_controller.OnReceiveData(bytes);
    }
    EXPECT_TRUE(m_controller.Rows().empty());
    // Dropped packets also leave FoundCount at zero, not only the rows.
    EXPECT_EQ(m_controller.FoundCount(), 0);
}

TEST_F(MainWindowControllerTest, RowTexts) {
    const struct {
        FindReplyFields reply;
        std::array<std::string, kColumnCount> texts;
    } cases[] = {
        {{.mac = "00:1A:2B:00:00:01",
          .firmware = "v2.0.1",
          .board = 0,
          .byte118 = 0,
          .byte119 = 1,
          .streamPort = 554,
          .webPort = 80},
         {" 1", "00:1A:2B:00:00:01", "198.51.100.11", "255.255.255.0", "198.51.100.1", "Static",
          "80", "554", "Olvik", "v2.0.1"}},
        {{.mac = "00:1A:2B:00:00:02",
          .firmware = "firmware-version-20c",
          .ip = "198.051.100.0012",
          .board = 3,
          .byte118 = 0,
          .byte119 = 2,
          .streamPort = 65535,
          .webPort = 3080},
         {" 2", "00:1A:2B:00:00:02", "198.051.100.0012", "255.255.255.0", "198.51.100.1", "Dynamic",
          "3080", "65535", "Sabrik", "firmware-version-20c"}},
        {{.mac = "00:1A:2B:00:00:03", .board = 9, .byte118 = 1, .byte119 = 1},
         {" 3", "00:1A:2B:00:00:03", "198.51.100.11", "255.255.255.0", "198.51.100.1", "", "80",
          "554", "Unknown", "v1.0.0"}},
        {{.mac = "00:1A:2B:00:00:04", .byte118 = 0, .byte119 = 3},
         {" 4", "00:1A:2B:00:00:04", "198.51.100.11", "255.255.255.0", "198.51.100.1", "", "80",
          "554", "Olvik", "v1.0.0"}},
    };
    // As the cases show, byte119 values 1 and 2 give Static and Dynamic, while byte119 3, or
    // byte118 1, give an empty mode. Board 0 gives Olvik, 3 gives Sabrik and 9 gives Unknown. The
    // IP text is shown as it was sent, with its leading zeros.
    for (const auto& c : cases) {
        m_controller.OnReceiveData(FindReplyBytes(c.reply));
    }
    // Every reply makes its own row, and none of them starts checked.
    ASSERT_EQ(m_controller.Rows().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(m_controller.Rows()[i].texts, cases[i].texts) << "row " << i;
        EXPECT_FALSE(m_controller.Rows()[i].checked);
    }
}

// Each rejected MAC writes one warning line through the trace hook. Empty, all-zero and all-ones
// MACs in either case are rejected, and so are MACs that are too short, hold a non-hex digit or
// are plain words.
TEST_F(MainWindowControllerTest, RepliesWithoutACameraMacAreTracedAndDropped) {
    std::vector<std::string> lines;
    platform::ScopedTraceHook hook([&](std::string_view line) { lines.emplace_back(line); });
    const char* macs[] = {
        "",
        "00:00:00:00:00:00",
        "ff:ff:ff:ff:ff:ff",
        "FF:FF:FF:FF:FF:FF",
        "00:1A:2B:00:00",
        "00:1A:2B:00:00:0G",
        "not a mac",
        "00:1A:2B:00:\r\n:01",
    };
    // Every one of these replies is otherwise whole, so the MAC alone decides that it is dropped.
    for (const char* mac : macs) {
        m_controller.OnReceiveData(FindReplyBytes({.mac = mac}));
    }
    EXPECT_TRUE(m_controller.Rows().empty());
    EXPECT_EQ(m_controller.FoundCount(), 0);
    // Exactly one warning per rejected reply.
    ASSERT_EQ(lines.size(), std::size(macs));
    EXPECT_EQ(lines[0], "[Warning]: Invalid MAC : \n");
    EXPECT_EQ(lines[7], "[Warning]: Invalid MAC : 00:1A:2B:00:??:01\n");

    // A camera that writes its MAC with dashes is still listed.
    List({{.mac = "00-1A-2B-00-00-01"}, {.mac = "00:1A:2B:00:00:02"}});
    EXPECT_EQ(Column(kColumnMac),
              (std::vector<std::string>{"00-1A-2B-00-00-01", "00:1A:2B:00:00:02"}));
    EXPECT_EQ(Column(kColumnIndex), (std::vector<std::string>{" 1", " 2"}));
}

TEST_F(MainWindowControllerTest, ControlCharactersInCameraTextsAreNotShownRaw) {
    List({{.mac = "00:1A:2B:00:00:01",
           .firmware = "v1\r\nX-Row: 2\t\x7f\x85",
           .ip = "198.51.100.11\n",
           .mask = "255.255.\x1b[0m",
           .gateway = "\x01\x02"},
          // markup is kept as text: the list never reads it as markup
          {.mac = "00:1A:2B:00:00:02", .firmware = "<b>v2</b>&amp;", .ip = "<i>10.0.0.1"}});
    ASSERT_EQ(m_controller.Rows().size(), 2u);
    EXPECT_EQ(Column(kColumnSwVersion),
              (std::vector<std::string>{"v1??X-Row: 2???", "<b>v2</b>&amp;"}));
    EXPECT_EQ(Column(kColumnIpAddress),
              (std::vector<std::string>{"198.51.100.11?", "<i>10.0.0.1"}));
    EXPECT_EQ(Column(kColumnSubnetMask)[0], "255.255.?[0m");
    EXPECT_EQ(Column(kColumnGateway)[0], "??");
    // Nothing to open a web page at.
    EXPECT_FALSE(m_controller.PopupFor(0)->webAddress);
}

// The comparer decides by column. IP-like columns compare as numbers, and port and mode columns
// compare as integers that saturate instead of wrapping. Versions compare number by number, so
// leading zeros do not count, and their letters compare without case. Any other text compares as
// text.
TEST(CompareCameraTextsTest, Table) {
    const struct {
        int column;
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {kColumnIpAddress, "10.0.0.5", "192.168.1.20", -1},
        {kColumnIpAddress, "192.168.1.20", "192.168.1.3", 1},  // numbers, not texts
        {kColumnSubnetMask, "255.255.255.0", "255.255.0.0", 1},
        {kColumnGateway, "not an address", "255.255.255.255", 0},
        {kColumnIpAddress, "", "1.2.3.4", 1},
        {kColumnWebPort, "80", "3080", -1},
        {kColumnWebPort, "-5", "3", -1},
        {kColumnIpMode, "", "0", 0},                          // the empty text counts as 0
        {kColumnWebPort, "99999999999999999999999", "1", 1},  // no wrap-around
        {kColumnWebPort, "-99999999999999999999999", "1", -1},
        {kColumnIndex, " 2", "10", -1},  // " 2" is not an integer: compared as texts
        // Versions by their numbers, whatever their lengths; the letters without case.
        {kColumnSwVersion, "v1.0.10", "v1.0.9", 1},
        {kColumnSwVersion, "v1.10", "V1.9", 1},
        {kColumnSwVersion, "v2.0", "v10.0", -1},
        {kColumnSwVersion, "v1.0", "v1.0.1", -1},
        {kColumnSwVersion, "v1.01", "V1.1", 0},
        {kColumnSwVersion, "v1.0b", "v1.0a", 1},
        {kColumnSwVersion, "v99999999999999999999999", "v100000000000000000000000", -1},
        {kColumnSwVersion, "", "v0", -1},
        {kColumnMac, "00:1a:2b", "00:1A:2B", 0},
        {kColumnIpMode, "Dynamic", "Static", -1},
        {kColumnType, "Pesmar", "Pesmar2", -1},
    };
    // Each case is also run with the two sides swapped, and must then give the opposite order.
    for (const auto& c : cases) {
        int order = CompareCameraTexts(c.column, c.a, c.b);
        // Reduces the comparer's result to -1, 0 or 1, since only its sign is specified.
        EXPECT_EQ((order > 0) - (order < 0), c.order)
            << c.column << " '" << c.a << "' '" << c.b << "'";
        int reverse = CompareCameraTexts(c.column, c.b, c.a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.order) << "antisymmetric";
    }
}

// A column's first click sorts it ascending, as IP's does; the next click on it reverses it.
TEST_F(MainWindowControllerTest, EachColumnsFirstClickSortsItAscending) {
    List({{.mac = "00:00:00:00:00:0B", .ip = "192.168.1.20", .webPort = 80},
          {.mac = "00:00:00:00:00:0A", .ip = "10.0.0.5", .webPort = 8080},
          {.mac = "00:00:00:00:00:0C", .ip = "172.16.0.1", .webPort = 443}});
    const struct {
        int column;
        bool ascending;
        std::vector<std::string> macs;
    } clicks[] = {
        {kColumnIpAddress, true, {"00:00:00:00:00:0A", "00:00:00:00:00:0C", "00:00:00:00:00:0B"}},
        {kColumnIpAddress, false, {"00:00:00:00:00:0B", "00:00:00:00:00:0C", "00:00:00:00:00:0A"}},
        {kColumnWebPort, true, {"00:00:00:00:00:0B", "00:00:00:00:00:0C", "00:00:00:00:00:0A"}},
        {kColumnWebPort, false, {"00:00:00:00:00:0A", "00:00:00:00:00:0C", "00:00:00:00:00:0B"}},
        {kColumnMac, true, {"00:00:00:00:00:0A", "00:00:00:00:00:0B", "00:00:00:00:00:0C"}},
        {kColumnWebPort, true, {"00:00:00:00:00:0B", "00:00:00:00:00:0C", "00:00:00:00:00:0A"}},
    };
    // The list is read before each click, so the test can check that itemData names each row's
    // position before that sort.
    for (const auto& c : clicks) {
        std::vector<std::string> before = Column(kColumnMac);
        m_controller.OnColumnClick(c.column);
        EXPECT_EQ(m_controller.SortAscending(), c.ascending) << c.column;
        EXPECT_EQ(m_view.sortColumn, c.column);
        EXPECT_EQ(m_view.sortAscending, c.ascending);
        EXPECT_EQ(Column(kColumnMac), c.macs) << c.column;
        // The index column is renumbered 1 to 3 after every sort, so it always counts down the
        // list.
        EXPECT_EQ(Column(kColumnIndex), (std::vector<std::string>{" 1", " 2", " 3"}));
        for (const CameraRow& row : m_controller.Rows()) {
            EXPECT_EQ(before[static_cast<size_t>(row.itemData)], row.texts[kColumnMac])
                << "item data holds the position before the sort";
        }
    }
    // Clicking the index column changes nothing: the arrow stays on the web port, still ascending.
    m_controller.OnColumnClick(kColumnIndex);
    EXPECT_EQ(m_view.sortColumn, kColumnWebPort) << "column 0 does not sort";
    EXPECT_TRUE(m_controller.SortAscending());
}

// With a single row a click does nothing. SortAscending keeps its false start and the view never
// gets an arrow, so it still holds -2.
TEST_F(MainWindowControllerTest, OneRowIsNotSorted) {
    List({{}});
    m_controller.OnColumnClick(kColumnMac);
    EXPECT_FALSE(m_controller.SortAscending());
    EXPECT_EQ(m_view.sortColumn, -2);
}

TEST_F(MainWindowControllerTest, SelectClearAndListClear) {
    // The search is started and run out first, and the rows are then fed directly.
    m_controller.OnFind();
    Tick(11);
    List({{.mac = "00:00:00:00:00:01"}, {.mac = "00:00:00:00:00:02"}});
    m_controller.OnSelectAll();
    EXPECT_TRUE(m_controller.Rows()[0].checked && m_controller.Rows()[1].checked);
    m_controller.OnClearAll();
    EXPECT_FALSE(m_controller.Rows()[0].checked || m_controller.Rows()[1].checked);
    // List Clear also resets the count, disables the list buttons and empties the status, and the
    // next row is numbered 1 again.
    m_controller.OnListClear();
    EXPECT_TRUE(m_controller.Rows().empty());
    EXPECT_EQ(m_controller.FoundCount(), 0);
    EXPECT_FALSE(m_controller.ListButtonsEnabled());
    EXPECT_EQ(m_controller.StatusText(), "");
    List({{.mac = "00:00:00:00:00:03"}});
    EXPECT_EQ(Column(kColumnIndex), std::vector<std::string>{" 1"});
}

// Change checks its preconditions in order: no rows, then nothing checked, then a checked row with
// no mode. It then opens the single dialog for one checked row and the several cameras' dialog for
// more than one.
TEST_F(MainWindowControllerTest, ChangeOpensTheDialogThatFitsTheCheckedRows) {
    const CameraSettings changed{"198.51.100.50", "255.255.0.0", "198.51.100.254", 2,
                                 "8080",          "8554"};
    const struct {
        const char* name;
        std::vector<FindReplyFields> rows;
        std::vector<int> checked;
        const char* box;
        int single;
        int several;
    } cases[] = {
        {"no rows", {}, {}, "Click 'Find' Button.", 0, 0},
        {"nothing checked", {{}}, {}, "Please select.", 0, 0},
        {"a row without a mode",
         {{.mac = "00:00:00:00:00:01", .byte119 = 0}},
         {0},
         "Invalid value.",
         0,
         0},
        {"one checked row",
         {{.mac = "00:00:00:00:00:01"}, {.mac = "00:00:00:00:00:02"}},
         {1},
         "",
         1,
         0},
        {"two checked rows",
         {{.mac = "00:00:00:00:00:01"}, {.mac = "00:00:00:00:00:02"}},
         {0, 1},
         "",
         0,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty list and a fresh prompt record.
        m_controller.OnListClear();
        m_prompt.shown.clear();
        // A fresh value is assigned to the same member instead of a new object being made, so the
        // controller keeps the dialogs it was given while the record starts empty.
        m_dialogs = FakeDialogs();
        m_dialogs.answer = changed;
        List(c.rows);
        for (int row : c.checked) {
            m_controller.SetChecked(row, true);
        }
        m_controller.OnChange();
        // An empty box text in the table means that no prompt may be shown.
        EXPECT_EQ(m_prompt.shown,
                  *c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        EXPECT_EQ(static_cast<int>(m_dialogs.changeOne.size()), c.single);
        EXPECT_EQ(static_cast<int>(m_dialogs.changeSeveral.size()), c.several);
    }
    // The last case's rows: the single dialog got row 1's values and wrote back into it.
    m_controller.OnListClear();
    // Row 1 alone is checked, and its web port of 81 tells its settings apart from row 0's.
    List({{.mac = "00:00:00:00:00:01"}, {.mac = "00:00:00:00:00:02", .webPort = 81}});
    m_controller.SetChecked(1, true);
    m_controller.OnChange();
    EXPECT_EQ(m_dialogs.changeOne.back(), "00:00:00:00:00:02");
    EXPECT_EQ(m_dialogs.lastCurrent.webPort, "81");
    // Mode 1 is the default reply's mode, which the row shows as Static.
    EXPECT_EQ(m_dialogs.lastCurrent.mode, 1);
    const CameraRow& row = m_controller.Rows()[1];
    // The returned settings replace the row's texts. Mode 2 shows as Dynamic, and row 0 is left
    // unchanged.
    EXPECT_EQ(row.texts[kColumnIpAddress], "198.51.100.50");
    EXPECT_EQ(row.texts[kColumnSubnetMask], "255.255.0.0");
    EXPECT_EQ(row.texts[kColumnGateway], "198.51.100.254");
    EXPECT_EQ(row.texts[kColumnIpMode], "Dynamic");
    EXPECT_EQ(row.texts[kColumnWebPort], "8080");
    EXPECT_EQ(row.texts[kColumnStreamPort], "8554");
    EXPECT_EQ(m_controller.Rows()[0].texts[kColumnWebPort], "80");
}

TEST_F(MainWindowControllerTest, SeveralCamerasDialogGetsTheHeightTheWindowGrewBy) {
    List({{.mac = "00:00:00:00:00:01"}, {.mac = "00:00:00:00:00:02"}});
    m_controller.OnSelectAll();
    // Each Down grows the window by 100 pixels, so two make 200. The several cameras' dialog gets
    // this growth over the opening height.
    m_controller.OnDown();
    m_controller.OnDown();
    m_controller.OnChange();
    EXPECT_EQ(m_dialogs.changeSeveral, std::vector<int>{200});
}

// The dialog gets the checked rows with their places in the list, and what it writes back lands
// only in a row that still holds the same camera.
TEST_F(MainWindowControllerTest, SeveralCamerasDialogGetsTheCheckedRowsAndWritesBackByMac) {
    // Rows 0 and 2 are checked, so the dialog must get them with their list positions 0 and 2 and
    // with their own texts.
    List({{.mac = "00:00:00:00:00:01"},
          {.mac = "00:00:00:00:00:02"},
          {.mac = "00:00:00:00:00:03", .webPort = 3080}});
    m_controller.SetChecked(0, true);
    m_controller.SetChecked(2, true);
    m_controller.OnChange();
    ASSERT_EQ(m_dialogs.severalCameras.size(), 2u);
    EXPECT_EQ(m_dialogs.severalCameras[0].listRow, 0);
    EXPECT_EQ(m_dialogs.severalCameras[1].listRow, 2);
    EXPECT_EQ(m_dialogs.severalCameras[1].texts[kColumnMac], "00:00:00:00:00:03");
    EXPECT_EQ(m_dialogs.severalCameras[1].texts[kColumnWebPort], "3080");

    // WriteBack lands only when the given row still holds that MAC. Row 1 holds another camera and
    // row 7 does not exist, so both writes are ignored, and the MAC column cannot be written at
    // all.
    m_controller.WriteBack(2, "00:00:00:00:00:03", kColumnIpAddress, "198.51.100.77");
    m_controller.WriteBack(1, "00:00:00:00:00:03", kColumnIpAddress, "198.51.100.78");
    m_controller.WriteBack(7, "00:00:00:00:00:03", kColumnIpAddress, "198.51.100.79");
    m_controller.WriteBack(2, "00:00:00:00:00:03", kColumnMac, "00:00:00:00:00:09");
    EXPECT_EQ(m_controller.Rows()[2].texts[kColumnIpAddress], "198.51.100.77");
    EXPECT_EQ(m_controller.Rows()[1].texts[kColumnIpAddress], "198.51.100.11");
    EXPECT_EQ(m_controller.Rows()[2].texts[kColumnMac], "00:00:00:00:00:03");
}

// Both dialogs get the whole list, unchecked rows too, so that no change takes an address one of
// its cameras holds.
TEST_F(MainWindowControllerTest, ChangeDialogsGetEveryListedAddress) {
    // Three rows with distinct addresses; only some are checked below, yet both dialogs must see
    // all three.
    List({{.mac = "00:00:00:00:00:01", .ip = "198.51.100.11"},
          {.mac = "00:00:00:00:00:02", .ip = "198.51.100.12"},
          {.mac = "00:00:00:00:00:03", .ip = "198.51.100.13"}});
    // Flattens each listed entry into "row MAC IP" text for comparison.
    auto listedAs = [](const std::vector<ListedAddress>& listed) {
        std::vector<std::string> texts;
        for (const ListedAddress& a : listed)
            texts.push_back(std::to_string(a.listRow) + " " + a.mac + " " + a.ipAddress);
        return texts;
    };
    const std::vector<std::string> whole = {"0 00:00:00:00:00:01 198.51.100.11",
                                            "1 00:00:00:00:00:02 198.51.100.12",
                                            "2 00:00:00:00:00:03 198.51.100.13"};
    m_controller.SetChecked(0, true);
    m_controller.OnChange();
    ASSERT_EQ(m_dialogs.changeOne.size(), 1u);
    EXPECT_EQ(listedAs(m_dialogs.lastListed), whole);
    // Cleared so that the second check reads only what the several cameras' dialog was given.
    m_dialogs.lastListed.clear();
    m_controller.SetChecked(2, true);
    m_controller.OnChange();
    ASSERT_EQ(m_dialogs.changeSeveral.size(), 1u);
    EXPECT_EQ(listedAs(m_dialogs.lastListed), whole);
}

// A double-click or an Update during a search first stops the search and only then opens its
// dialog.
TEST_F(MainWindowControllerTest, DoubleClickAndUpdateStopARunningSearchFirst) {
    Find();
    Reply(FindReplyBytes({.mac = "00:00:00:00:00:01", .ip = kLoopbackAddress}));
    // The fake's answer is empty, so the dialog opens and nothing is written back.
    m_controller.OnRowDoubleClick(0);
    EXPECT_FALSE(m_controller.Searching());
    EXPECT_EQ(m_dialogs.changeOne.size(), 1u);

    Find();
    // The second Find cleared the list and no reply came, so the status counts 0. The Update
    // dialog still opens, with no rows.
    m_controller.OnUpdate();
    EXPECT_FALSE(m_controller.Searching());
    EXPECT_EQ(m_controller.StatusText(), "0 device(s) found.");
    EXPECT_EQ(m_dialogs.updates, 1);
}

// Rows are checked in the order 2 then 0, yet Update gets them in list order 0, 2, together with
// the total number of rows, which is 3.
TEST_F(MainWindowControllerTest, UpdateTakesTheCheckedRowsInListOrder) {
    List(
        {{.mac = "00:00:00:00:00:01"}, {.mac = "00:00:00:00:00:02"}, {.mac = "00:00:00:00:00:03"}});
    m_controller.OnClearAll();
    m_controller.SetChecked(2, true);
    m_controller.SetChecked(0, true);
    m_controller.OnUpdate();
    ASSERT_EQ(m_dialogs.updateRows.size(), 2u);
    EXPECT_EQ(m_dialogs.updateRows[0].texts[kColumnMac], m_controller.Rows()[0].texts[kColumnMac]);
    EXPECT_EQ(m_dialogs.updateRows[1].texts[kColumnMac], m_controller.Rows()[2].texts[kColumnMac]);
    EXPECT_EQ(m_dialogs.updateListRows, 3);
}

TEST_F(MainWindowControllerTest, PopupMenuAndWebPage) {
    List({{.mac = "00:00:00:00:00:01", .ip = "198.51.100.11", .webPort = 8080},
          {.mac = "00:00:00:00:00:02", .ip = ""},
          {.mac = "00:00:00:00:00:03", .ip = "1.2.3.4/x"}});
    EXPECT_FALSE(m_controller.PopupFor(-1));
    EXPECT_FALSE(m_controller.PopupFor(1)) << "no IP text, no menu";
    auto popup = m_controller.PopupFor(0);
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->webAddress, "http://198.51.100.11:8080");
    auto odd = m_controller.PopupFor(2);
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->webAddress) << "camera texts that are no address open nothing";

    // Only the row with a real address opens a page; the call for row 2 opens nothing.
    m_controller.OnOpenWebPage(0);
    m_controller.OnOpenWebPage(2);
    EXPECT_EQ(m_urls.opened, std::vector<std::string>{"http://198.51.100.11:8080"});
    // OnIpChange opens the single Change dialog for that row's camera.
    m_controller.OnIpChange(0);
    EXPECT_EQ(m_dialogs.changeOne, std::vector<std::string>{"00:00:00:00:00:01"});
}

// Only a strict dotted quad is accepted, with four parts each at most 255 and no trailing dot. The
// port must be all digits and at most 65535, so "", "65536" and "80 " are refused.
TEST(CameraWebAddressTest, Table) {
    const struct {
        const char* ip;
        const char* port;
        std::optional<std::string> address;
    } cases[] = {
        {"198.51.100.11", "80", "http://198.51.100.11:80"},
        {"198.51.100.11", "", std::nullopt},
        {"198.51.100.11", "65536", std::nullopt},
        {"198.51.100.11", "80 ", std::nullopt},
        {"198.51.100", "80", std::nullopt},
        {"198.51.100.11.", "80", std::nullopt},
        {"198.51.100.256", "80", std::nullopt},
        {"evil.example/x", "80", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CameraWebAddress(c.ip, c.port), c.address) << c.ip << ":" << c.port;
    }
}

// Each step moves the window by 100 pixels. Up stops at the opening height of 400, and Down stops
// at the screen height of 700.
TEST_F(MainWindowControllerTest, UpAndDownResizeWithinTheirBounds) {
    const struct {
        bool down;
        int height;
    } steps[] = {
        {false, 400},                                           // not below the opening height
        {true, 500},  {true, 600},  {true, 700},  {true, 700},  // not beyond the screen
        {false, 600}, {false, 500}, {false, 400}, {false, 400},
    };
    for (const auto& s : steps) {
        s.down ? m_controller.OnDown() : m_controller.OnUp();
        EXPECT_EQ(m_view.height, s.height);
    }
}

// Closing during a search stops both the receiver and the find timer.
TEST_F(MainWindowControllerTest, ClosingTheWindowStopsTheReceiver) {
    Find();
    ASSERT_TRUE(m_broadCaster.IsRunning());
    m_controller.OnDestroy();
    EXPECT_FALSE(m_broadCaster.IsRunning());
    EXPECT_FALSE(m_timers.Running(MainWindowController::kFindTimer));
}

// Another host on the LAN answers for a listed camera's MAC: whichever answer comes first, the
// row stays one and says so, and the update will not send the password to it.
TEST_F(MainWindowControllerTest, AnotherAddressForAListedMacMarksTheRowWhicheverCameFirst) {
    // The same MAC in other letters, from another address. The first address to arrive stays shown
    // and the mark names the other. In the third case both replies name .11 but come from two
    // senders, so the row shows .11 and is marked for its first sender and for the two senders.
    const FindReplyFields genuine{.mac = "00:1A:2B:00:00:01", .ip = "198.51.100.11"};
    const FindReplyFields forged{.mac = "00:1a:2b:00:00:01", .ip = "198.51.100.99"};
    struct Arrival {
        const FindReplyFields* fields;
        const char* source;
    };
    const struct {
        Arrival first, second;
        const char* shownIp;
        const char* mark;
    } cases[] = {
        {{&genuine, "198.51.100.11"},
         {&forged, "198.51.100.99"},
         "198.51.100.11",
         "(conflict: 2 addresses, the other 198.51.100.99)"},
        {{&forged, "198.51.100.99"},
         {&genuine, "198.51.100.11"},
         "198.51.100.99",
         "(conflict: 2 addresses, the other 198.51.100.11)"},
        // One address named by two senders: no conflict of addresses, a doubt of its own.
        {{&genuine, "198.51.100.99"},
         {&genuine, "198.51.100.11"},
         "198.51.100.11",
         "(reply came from 198.51.100.99) (2 senders named this address)"},
    };
    // The list is cleared for each case, so the first reply always creates the row and the second
    // finds it.
    for (const auto& c : cases) {
        m_controller.OnListClear();
        m_controller.OnReceiveFrom(FindReplyBytes(*c.first.fields), Source(c.first.source));
        m_controller.OnReceiveFrom(FindReplyBytes(*c.second.fields), Source(c.second.source));
        ASSERT_EQ(m_controller.Rows().size(), 1u) << c.mark;
        EXPECT_EQ(m_controller.Rows()[0].texts[kColumnIpAddress], c.shownIp);
        EXPECT_EQ(m_controller.Rows()[0].mark, c.mark);

        m_controller.OnSelectAll();
        // Update on a marked row must open no dialog. Its prompt must name the doubt.
        const int updates = m_dialogs.updates;
        m_controller.OnUpdate();
        EXPECT_EQ(m_dialogs.updates, updates) << "the password would go to a doubtful address";
        ASSERT_FALSE(m_prompt.shown.empty());
        EXPECT_NE(m_prompt.shown.back().find(c.mark), std::string::npos) << m_prompt.shown.back();
    }
}

// The first reply names the default .11 but comes from .9, so its row is marked. The second reply
// comes from the address it names and stays unmarked.
TEST_F(MainWindowControllerTest, AReplyFromAnotherAddressThanItNamesIsMarked) {
    m_controller.OnReceiveFrom(FindReplyBytes({.mac = "00:1A:2B:00:00:01"}),
                               Source("198.51.100.9"));
    m_controller.OnReceiveFrom(FindReplyBytes({.mac = "00:1A:2B:00:00:02", .ip = "198.51.100.12"}),
                               Source("198.51.100.12"));
    ASSERT_EQ(m_controller.Rows().size(), 2u);
    EXPECT_EQ(m_controller.Rows()[0].mark, "(reply came from 198.51.100.9)");
    EXPECT_EQ(m_controller.Rows()[1].mark, "");
    m_controller.OnClearAll();
    m_controller.SetChecked(1, true);
    m_controller.OnUpdate();
    // Only row 1 is checked, so the unmarked camera updates as before.
    EXPECT_EQ(m_dialogs.updates, 1) << "an unmarked camera updates as before";
}

// Two cameras answering from one address break each other's streams: both rows are marked, each
// naming the other camera. A second host naming a camera's address marks the camera's own row
// too, whichever answer came first. Update refuses such a row and Change asks first.
TEST_F(MainWindowControllerTest, AnAddressTwoSendersOrTwoCamerasNameMarksEveryRowAtIt) {
    // Both replies name .151. When both senders are .151, two cameras hold it and each mark names
    // the other MAC. When the senders differ, both rows note two senders, and the row whose sender
    // differs from .151 also notes that sender.
    const FindReplyFields first{.mac = "00:1A:2B:00:00:01", .ip = "198.51.100.151"};
    const FindReplyFields second{.mac = "00:1A:2B:00:00:02", .ip = "198.51.100.151"};
    const struct {
        const char* name;
        const char* firstSource;
        const char* secondSource;
        const char* firstMark;
        const char* secondMark;
    } cases[] = {
        {"two cameras on one address", "198.51.100.151", "198.51.100.151",
         "(2 cameras hold this address, the other 00:1A:2B:00:00:02)",
         "(2 cameras hold this address, the other 00:1A:2B:00:00:01)"},
        {"another host names the camera's address", "198.51.100.151", "198.51.100.201",
         "(2 senders named this address)",
         "(reply came from 198.51.100.201) (2 senders named this address)"},
        {"the other host answers first", "198.51.100.201", "198.51.100.151",
         "(reply came from 198.51.100.201) (2 senders named this address)",
         "(2 senders named this address)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_controller.OnListClear();
        m_prompt.shown.clear();
        m_dialogs = FakeDialogs();
        // The table gives the sender of each reply, while the replies always name .151.
        m_controller.OnReceiveFrom(FindReplyBytes(first), Source(c.firstSource));
        m_controller.OnReceiveFrom(FindReplyBytes(second), Source(c.secondSource));
        ASSERT_EQ(m_controller.Rows().size(), 2u);
        EXPECT_EQ(m_controller.Rows()[0].mark, c.firstMark);
        EXPECT_EQ(m_controller.Rows()[1].mark, c.secondMark);

        // Row 0 is marked in every case, so Update must refuse it and show its mark in the prompt.
        m_controller.SetChecked(0, true);
        m_controller.OnUpdate();
        EXPECT_EQ(m_dialogs.updates, 0);
        ASSERT_EQ(m_prompt.shown.size(), 1u);
        EXPECT_NE(m_prompt.shown[0].find(c.firstMark), std::string::npos) << m_prompt.shown[0];
        // Change asks DoubtQuestion with the row's address, its mark and "Change"; the fake
        // answers No.
        m_controller.OnChange();
        EXPECT_EQ(m_dialogs.questions, std::vector<std::string>{discovery::DoubtQuestion(
                                           "198.51.100.151", c.firstMark, "Change")});
        EXPECT_TRUE(m_dialogs.changeOne.empty()) << "No opens nothing";
    }
}

// Change on a doubtful row asks first, as Connect does in the viewer; after a change the row and
// the status say what is in doubt now, not what was.
TEST_F(MainWindowControllerTest, ChangeOnADoubtfulRowAsksFirst) {
    // The replies are fed while the search runs and the search is then run out. After it ends, the
    // status appends each doubtful address with its mark.
    Find();
    m_controller.OnReceiveFrom(FindReplyBytes({.mac = "00:1A:2B:00:00:01", .ip = "198.51.100.11"}),
                               Source("198.51.100.11"));
    m_controller.OnReceiveFrom(FindReplyBytes({.mac = "00:1A:2B:00:00:02", .ip = "198.51.100.12"}),
                               Source("198.51.100.9"));
    Tick(11);
    ASSERT_FALSE(m_controller.Searching());
    const std::string doubt = "(reply came from 198.51.100.9)";
    EXPECT_EQ(m_controller.StatusText(),
              "2 device(s) found. In doubt: 198.51.100.12 " + doubt + ".");
    const std::string question = discovery::DoubtQuestion("198.51.100.12", doubt, "Change");
    EXPECT_EQ(question,
              "The address 198.51.100.12 is in doubt (reply came from 198.51.100.9): another "
              "host may have answered in the camera's name, and the password you type would go "
              "to it.\r\nChange anyway?");

    // Row 1 is checked before each case; in the "both" cases row 0 is checked too. Row 0 is not in
    // doubt, so a single question is asked, and only Yes opens the dialog that fits. The cases run
    // in order, and only the last one writes settings back.
    const struct {
        const char* name;
        void (*open)(MainWindowController&);
        bool yes;
        size_t single, several;
    } cases[] = {
        {"Change, No", [](MainWindowController& c) { c.OnChange(); }, false, 0, 0},
        {"double-click, No", [](MainWindowController& c) { c.OnRowDoubleClick(1); }, false, 0, 0},
        {"Change of both, No",
         [](MainWindowController& c) {
             c.SetChecked(0, true);
             c.OnChange();
         },
         false, 0, 0},
        {"Change of both, Yes",
         [](MainWindowController& c) {
             c.SetChecked(0, true);
             c.OnChange();
         },
         true, 0, 1},
        {"Change, Yes", [](MainWindowController& c) { c.OnChange(); }, true, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_dialogs = FakeDialogs();
        m_dialogs.yes = c.yes;
        // The fake's several cameras' dialog writes nothing back, so only "Change, Yes" moves row
        // 1 to .32.
        m_dialogs.answer =
            CameraSettings{"198.51.100.32", "255.255.255.0", "198.51.100.1", 1, "80", "554"};
        m_controller.OnClearAll();
        m_controller.SetChecked(1, true);
        c.open(m_controller);
        EXPECT_EQ(m_dialogs.questions, std::vector<std::string>{question});
        EXPECT_EQ(m_dialogs.changeOne.size(), c.single);
        EXPECT_EQ(m_dialogs.changeSeveral.size(), c.several);
    }
    // The last case went through: the camera answered from .32, and the doubt was the old one's.
    EXPECT_EQ(m_controller.Rows()[1].texts[kColumnIpAddress], "198.51.100.32");
    EXPECT_EQ(m_controller.Rows()[1].mark, "");
    EXPECT_EQ(m_controller.StatusText(), "2 device(s) found.");
    EXPECT_TRUE(m_prompt.shown.empty());
}

// A change that leaves the camera at its address leaves the doubt about that address standing.
TEST_F(MainWindowControllerTest, AChangeAtTheSameAddressKeepsItsDoubt) {
    // The row names .12 but came from .9. The answer keeps .12 and changes only the web port.
    m_controller.OnReceiveFrom(FindReplyBytes({.mac = "00:1A:2B:00:00:02", .ip = "198.51.100.12"}),
                               Source("198.51.100.9"));
    m_dialogs.yes = true;
    m_dialogs.answer =
        CameraSettings{"198.51.100.12", "255.255.255.0", "198.51.100.1", 1, "3080", "554"};
    m_controller.OnRowDoubleClick(0);
    ASSERT_EQ(m_dialogs.changeOne.size(), 1u);
    EXPECT_EQ(m_controller.Rows()[0].texts[kColumnWebPort], "3080");
    EXPECT_EQ(m_controller.Rows()[0].mark, "(reply came from 198.51.100.9)");
    // Writing back the same address also leaves the mark in place.
    m_controller.WriteBack(0, "00:1A:2B:00:00:02", kColumnIpAddress, "198.51.100.12");
    EXPECT_EQ(m_controller.Rows()[0].mark, "(reply came from 198.51.100.9)");
}

// The several cameras' dialog writes back the address a camera took, which another camera holds:
// both rows are marked at once, not only after the next Find.
TEST_F(MainWindowControllerTest, AnAddressWrittenBackThatAnotherCameraHoldsMarksBoth) {
    // Two cameras at distinct addresses, each answering from its own, so neither is marked at
    // first.
    m_controller.OnReceiveFrom(FindReplyBytes({.mac = "00:1A:2B:00:00:01", .ip = "198.51.100.100"}),
                               Source("198.51.100.100"));
    m_controller.OnReceiveFrom(FindReplyBytes({.mac = "00:1A:2B:00:00:02", .ip = "198.51.100.151"}),
                               Source("198.51.100.151"));
    // After this write both rows hold .151, so both are marked at once. The status lists each
    // doubtful row, separated by "; ".
    m_controller.WriteBack(0, "00:1A:2B:00:00:01", kColumnIpAddress, "198.51.100.151");
    EXPECT_EQ(m_controller.Rows()[0].mark,
              "(2 cameras hold this address, the other 00:1A:2B:00:00:02)");
    EXPECT_EQ(m_controller.Rows()[1].mark,
              "(2 cameras hold this address, the other 00:1A:2B:00:00:01)");
    EXPECT_EQ(m_controller.StatusText(),
              "2 device(s) found. In doubt: 198.51.100.151 (2 cameras hold this address, the "
              "other 00:1A:2B:00:00:02); 198.51.100.151 (2 cameras hold this address, the other "
              "00:1A:2B:00:00:01).");
    // One of them moved on: neither is in doubt any more.
    m_controller.WriteBack(1, "00:1A:2B:00:00:02", kColumnIpAddress, "198.51.100.152");
    EXPECT_EQ(m_controller.Rows()[0].mark, "");
    EXPECT_EQ(m_controller.Rows()[1].mark, "");
    EXPECT_EQ(m_controller.StatusText(), "2 device(s) found.");
}

// 5000 distinct MACs are fed, but the list stops at 1024 rows. The status then adds that more
// cameras answered.
TEST_F(MainWindowControllerTest, TheListStopsAtItsBoundAndSaysMoreAnswered) {
    Find();
    for (int i = 0; i < 5000; ++i) {
        char mac[18];
        // The last two bytes count i in hex, for example i = 300 gives "02:00:00:00:01:2C". The
        // buffer holds 17 characters and the terminating NUL.
        std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", i / 256, i % 256);
        m_controller.OnReceiveData(FindReplyBytes({.mac = mac}));
    }
    EXPECT_EQ(m_controller.Rows().size(), 1024u);
    // The index pads to two places only, so the 1024th row reads "1024".
    EXPECT_EQ(m_controller.Rows().back().texts[kColumnIndex], "1024");
    Tick(11);
    EXPECT_EQ(m_controller.StatusText(),
              "1024 device(s) found. More cameras answered than are listed.");
    // The search has ended, so the first call starts a new Find, which clears the list, and the
    // second call stops it with nothing found and without the "more answered" note.
    m_controller.OnFind();
    m_controller.OnFind();
    EXPECT_EQ(m_controller.StatusText(), "0 device(s) found.") << "a new Find starts afresh";
}

}  // namespace
}  // namespace finder
