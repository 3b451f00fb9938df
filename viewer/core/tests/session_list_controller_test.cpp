// The session list without a toolkit: a real store in a folder of the test's own, a real
// broadcaster on loopback talking to a camera the test plays, and timers stepped by hand.
#include "viewer/core/session_list_controller.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/trace/notepad_trace.h"
#include "platform/ui/manual_dispatcher.h"
#include "platform/ui/manual_timer_service.h"
#include "testing/loopback_camera.h"
#include "testing/recording_fakes.h"
#include "testing/temp_folder.h"

namespace viewer {
namespace {

using namespace std::chrono_literals;
using testing_support::FindReplyBytes;
using testing_support::FindReplyFields;
using testing_support::LoopbackCamera;
using testing_support::LoopbackOptions;
namespace fs = std::filesystem;

// What a camera played on loopback names, so that its replies are not in doubt.
constexpr char kLoopbackAddress[] = "127.0.0.1";

// FakeView records what the controller shows instead of drawing it: item texts by item number, the
// selection, finder rows and their marks, and counts of focus and status shows.
class FakeView final : public SessionListView {
public:
    void SetCaption(std::string_view text) override { caption = text; }
    void InsertItem(int item, int, std::string_view text) override { items[item] = text; }
    void RemoveItem(int item) override { items.erase(item); }
    void SetItemText(int item, std::string_view text) override { items[item] = text; }
    void SelectItem(int item) override { selected = item; }
    void ExpandRoot() override {}
    void FocusTree() override { ++treeFocus; }
    void ClearFinderRows() override { rows.clear(); }
    void AppendFinderRow(const FinderRow& row) override { rows.push_back(row); }
    void MarkFinderRow(int row, std::string_view mark) override { marks[row] = mark; }
    void SetStatus(std::string_view text) override { status = text; }
    void ShowStatus() override { ++statusShown; }
    void SetFindText(std::string_view text) override { findText = text; }
    // ended stays -1 until the dialog ends, then holds 1 for ok and 0 otherwise, so a test can
    // tell "still open" from "closed".
    void EndDialog(bool ok) override { ended = ok ? 1 : 0; }

    std::string caption;
    std::map<int, std::string> items;
    int selected = -1;
    int treeFocus = 0;
    std::vector<FinderRow> rows;
    std::map<int, std::string> marks;
    std::string status = "Please wait...";
    int statusShown = 0;
    std::string findText = "Find";
    int ended = -1;
};

// FakeDialogs answers every dialog from fields the test sets beforehand and records each call, so
// a test acts and then checks runs, questions, messages and choices.
class FakeDialogs final : public SessionListDialogs {
public:
    std::optional<ConnectValues> RunConnectDialog(ConnectMode mode, const ConnectValues& preset,
                                                  bool keepTyped) override {
        // Whether a search was running is sampled at the moment the dialog runs, so a test can
        // check that the controller stopped the search before opening it.
        runs.push_back(
            {mode, preset, searchingWhenOpened ? searchingWhenOpened() : false, keepTyped});
        // A dialog reopened with what was typed gets retryAnswer instead, so a refused add can be
        // answered with another name on its second run.
        return keepTyped ? retryAnswer : answer;
    }
    bool AskYesNo(std::string_view question) override {
        questions.emplace_back(question);
        return yes;
    }
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
    FinderChoice ShowFinderMenu() override { return finderChoice; }
    ConflictChoice ChooseVersion(std::string_view question) override {
        choices.emplace_back(question);
        return choice;
    }

    struct Run {
        ConnectMode mode;
        ConnectValues preset;
        bool searching;
        bool keepTyped;
    };
    std::vector<Run> runs;
    // Left empty, the dialog counts as cancelled.
    std::optional<ConnectValues> answer;
    std::optional<ConnectValues> retryAnswer;  // a dialog opened again with what was typed
    std::function<bool()> searchingWhenOpened;
    std::vector<std::string> questions;
    bool yes = true;
    std::vector<std::string> messages;
    FinderChoice finderChoice = FinderChoice::kNone;
    std::vector<std::string> choices;
    ConflictChoice choice = ConflictChoice::kKeepMine;
};

class SessionListControllerTest : public ::testing::Test {
protected:
    // Members are built in declaration order, and the camera, dispatcher and prompt are declared
    // before the broadcaster, so they exist when this initializer reads the camera's port.
    SessionListControllerTest()
        : m_broadCaster(m_dispatcher, m_prompt, LoopbackOptions(m_camera.Port())) {}

    // Save writes through a second store over the same folder. Called before Open, the session is
    // already on disk; called after Open, it appears as another window's save.
    void Save(const _SESSION_INFO& session) {
        CSessionStore store(m_base.Path());
        store.Load();
        ASSERT_EQ(store.Add(&session), 1) << store.LastError();
    }
    // Open replaces any earlier controller with one over the fixture's view, dialogs, store,
    // broadcaster and timers, and runs its dialog start-up.
    SessionListController& Open() {
        m_controller = std::make_unique<SessionListController>(m_view, m_dialogs, m_store,
                                                               m_broadCaster, m_timers);
        m_controller->OnInitDialog();
        return *m_controller;
    }
    // ItemOf returns -1 when no item has this text; with duplicate texts, the lowest item number
    // wins because the map iterates in key order.
    int ItemOf(const std::string& text) const {
        for (const auto& [item, t] : m_view.items) {
            if (t == text) {
                return item;
            }
        }
        return -1;
    }
    // SessionFile gives the file's bytes unchanged, including the \r\n line ends the checks
    // compare, and an empty string when the file cannot be opened.
    std::string SessionFile(const std::string& name) const {
        std::ifstream in(m_base.Path() + "/Config/" + name + ".ini", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The find request the camera heard, answered with the replies given.
    void Answer(const std::vector<std::vector<uint8_t>>& replies) {
        // Answer waits up to 5 s for the controller's find request, which must equal this fixed
        // byte sequence exactly. It sends each reply back to the request's source port and then
        // waits for one pending task per reply and runs them. When it returns, every reply has
        // been handled on the test's thread.
        const auto request = m_camera.Receive(5000);
        ASSERT_TRUE(request);
        const std::vector<uint8_t> expected = {0x82, 1,   0xF1, 1,   0,   20,  0,   0,   '0', '0',
                                               ':',  '0', '0',  ':', '0', '0', ':', '0', '0', ':',
                                               '0',  '0', ':',  '0', '0', 0,   0,   0};
        EXPECT_EQ(request->bytes, expected);
        for (const auto& reply : replies) {
            m_camera.SendTo(request->fromPort, reply);
        }
        ASSERT_TRUE(m_dispatcher.WaitForPending(replies.size(), 5s));
        m_dispatcher.RunPending();
    }

    // Members are destroyed in reverse order, so the controller goes before the broadcaster,
    // timers and store it holds references to.
    testing_support::TempFolder m_base{"session-list"};
    CSessionStore m_store{m_base.Path()};
    LoopbackCamera m_camera;
    platform::ManualDispatcher m_dispatcher;
    platform::ManualTimerService m_timers;
    testing_support::RecordingPrompt m_prompt;
    discovery::CBroadCaster m_broadCaster;
    FakeView m_view;
    FakeDialogs m_dialogs;
    std::unique_ptr<SessionListController> m_controller;
};

TEST_F(SessionListControllerTest, OpensWithTheStoredSessionsTheLastOneSelected) {
    // Sessions saved before opening show as "name (host)" items numbered from 1 after the root,
    // and the last one is selected.
    Save({"Gate", "198.51.100.7", "op", "pw", "stream2", 0, 554});
    Save({"Hall", "198.51.100.9", "op", "pw", "stream1", 0, 8554});
    Open();
    EXPECT_EQ(m_view.caption, "Sessions");
    EXPECT_EQ(m_view.items, (std::map<int, std::string>{{kRootItem, "Sessions"},
                                                        {1, "Gate (198.51.100.7)"},
                                                        {2, "Hall (198.51.100.9)"}}));
    EXPECT_EQ(m_view.selected, 2);
    // Opening empties the status, replacing the view's starting text.
    EXPECT_EQ(m_view.status, "");
    EXPECT_TRUE(m_dialogs.messages.empty());
}

TEST_F(SessionListControllerTest, WithoutSessionsTheRootIsSelectedAndDamageIsReported) {
    // An index naming a session that has no file: only the root is listed, and the one message
    // quotes the missing name.
    fs::create_directories(m_base.Path() + "/Config");
    std::ofstream(m_base.Path() + "/Config/__SessionData__.ini") << "Session List=Gone:\r\n";
    Open();
    EXPECT_EQ(m_view.selected, kRootItem);
    ASSERT_EQ(m_dialogs.messages.size(), 1u);
    EXPECT_NE(m_dialogs.messages[0].find("\"Gone\""), std::string::npos) << m_dialogs.messages[0];
}

TEST_F(SessionListControllerTest, NewSessionAddsAnItemAndAFileOrTakesTheItemBack) {
    auto& list = Open();
    // The port text "8554x" is stored as Port=8554: what follows the digits is dropped.
    m_dialogs.answer = ConnectValues{"198.51.100.7", "8554x", "op", "pw", "stream3", "Gate"};
    list.OnNewSession();
    ASSERT_EQ(m_dialogs.runs.size(), 1u);
    EXPECT_EQ(m_dialogs.runs[0].mode, ConnectMode::kNew);
    const int gate = ItemOf("Gate (198.51.100.7)");
    ASSERT_GT(gate, 0);
    EXPECT_EQ(m_view.selected, gate);
    // The file holds the fields in a fixed order, each ended by \r\n, with protocol 0.
    EXPECT_EQ(SessionFile("Gate"),
              "Session Name=Gate\r\nHost Name=198.51.100.7\r\nUser Name=op\r\n"
              "User Password=pw\r\nOption=stream3\r\nProtocol=0\r\nPort=8554\r\n");

    // The store refuses a second "Gate": the item goes again and the file is untouched.
    m_dialogs.answer->ip = "198.51.100.99";
    // The same name with another host is refused by the store; the new item is taken back, and the
    // file keeps the first host.
    list.OnNewSession();
    EXPECT_EQ(ItemOf("Gate (198.51.100.99)"), -1);
    EXPECT_EQ(m_view.items.size(), 2u);
    EXPECT_NE(SessionFile("Gate").find("198.51.100.7"), std::string::npos);

    // A cancelled dialog adds nothing and gives focus back to the tree.
    m_dialogs.answer.reset();
    list.OnNewSession();
    EXPECT_EQ(m_view.treeFocus, 1);
    EXPECT_EQ(m_view.items.size(), 2u);
}

// Another window added "Gate" after this list loaded: adding "Gate" here says why it is refused
// and opens the dialog again with everything typed, until a name is taken or it is cancelled.
TEST_F(SessionListControllerTest, AnAddTheStoreRefusesIsShownAndKeepsWhatWasTyped) {
    // Both ways of adding run in turn, the new-session dialog and the finder's Add, each on a
    // fresh folder, view and dialogs.
    for (const ConnectMode mode : {ConnectMode::kNew, ConnectMode::kAdd}) {
        SCOPED_TRACE(static_cast<int>(mode));
        fs::remove_all(m_base.Path() + "/Config");
        m_dialogs = FakeDialogs{};
        m_view = FakeView{};
        auto& list = Open();
        // Saved after Open, so this list does not show Gate and the name looks free; the refusal
        // comes from the store when the add is made.
        Save({"Gate", "198.51.100.7", "op", "pw", "stream2", 0, 554});
        const ConnectValues typed{"198.51.100.99", "8554", "op2", "pw2", "stream3", "Gate"};
        m_dialogs.answer = typed;
        m_dialogs.retryAnswer = typed;
        // The fixture's store outlives the loop: each round adds a name of its own.
        const std::string taken = "Gate " + std::to_string(static_cast<int>(mode));
        m_dialogs.retryAnswer->name = taken;
        if (mode == ConnectMode::kNew) {
            list.OnNewSession();
        } else {
            m_dialogs.finderChoice = SessionListDialogs::FinderChoice::kAdd;
            list.OnFind();
            // One reply with default fields gives row 0 for the context menu to act on.
            Answer({FindReplyBytes(FindReplyFields{})});
            list.OnFinderContextMenu(0);
        }
        ASSERT_EQ(m_dialogs.messages.size(), 1u);
        EXPECT_EQ(m_dialogs.messages[0],
                  "The session \"Gate\" could not be added: a session named \"Gate\" exists");
        // The first run is refused; the second reopens with keepTyped and the first answer as its
        // preset.
        ASSERT_EQ(m_dialogs.runs.size(), 2u);
        EXPECT_EQ(m_dialogs.runs[1].mode, mode);
        EXPECT_TRUE(m_dialogs.runs[1].keepTyped);
        EXPECT_EQ(m_dialogs.runs[1].preset, typed);
        EXPECT_GT(ItemOf(taken + " (198.51.100.99)"), 0);
        EXPECT_EQ(ItemOf("Gate (198.51.100.99)"), -1);
        // The other window's Gate keeps its host, while the retry's file holds the typed port.
        EXPECT_NE(SessionFile("Gate").find("198.51.100.7"), std::string::npos);
        EXPECT_NE(SessionFile(taken).find("Port=8554"), std::string::npos);
        m_controller.reset();
    }
}

// A session whose file is damaged is not listed, so its name looks free: adding it says what is
// wrong with that file and where it is, never overwrites it, and lets the user pick another name.
TEST_F(SessionListControllerTest, AddingTheNameOfADamagedSessionSaysWhereItsFileIs) {
    // whole is a complete session file text, and the first case cuts three bytes off its end.
    const std::string path = m_base.Path() + "/Config/cut.ini";
    const std::string whole =
        FormatSessionFile({"cut", "198.51.100.7", "op", "pw", "stream2", 0, 554});
    struct Case {
        const char* what;
        std::string bytes;  // empty: a folder in its place
        const char* problem;
    };
    // Each kind of damage must give its own wording inside the same message.
    const Case cases[] = {
        {"cut short", whole.substr(0, whole.size() - 3), "is cut short"},
        {"foreign", "[General]\r\ncolour=blue\r\n", "is not a session file"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\n", 18), "is not a text file"},
        {"folder", "", "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_base.Path() + "/Config");
        fs::create_directories(m_base.Path() + "/Config");
        // The index lists "cut", so loading finds its file damaged, reports it and leaves it out
        // of the list.
        std::ofstream(m_base.Path() + "/Config/__SessionData__.ini") << "Session List=cut:\r\n";
        if (c.bytes.empty()) {
            fs::create_directory(path);
        } else {
            std::ofstream(path, std::ios::binary) << c.bytes;
        }
        m_dialogs = FakeDialogs{};
        m_view = FakeView{};
        auto& list = Open();
        // This first message comes from the load, before any add is tried.
        ASSERT_EQ(m_dialogs.messages.size(), 1u);  // the load's report
        const ConnectValues typed{"198.51.100.99", "554", "op", "pw", "stream1", "cut"};
        m_dialogs.answer = typed;
        list.OnNewSession();
        ASSERT_EQ(m_dialogs.messages.size(), 2u);
        // The refusal names the file's full path and the problem found.
        EXPECT_EQ(m_dialogs.messages[1], "The session \"cut\" could not be added: its file " +
                                             path + " is damaged (it " + c.problem +
                                             ") and is left as it is; move it away or delete it "
                                             "to use this name");
        ASSERT_EQ(m_dialogs.runs.size(), 2u);
        EXPECT_TRUE(m_dialogs.runs[1].keepTyped);
        EXPECT_EQ(ItemOf("cut (198.51.100.99)"), -1);
        // The damaged bytes stay exactly as written, or the folder stays a folder.
        if (!c.bytes.empty()) {
            EXPECT_EQ(SessionFile("cut"), c.bytes);
        } else {
            EXPECT_TRUE(fs::is_directory(path));
        }
        m_controller.reset();
    }
}

TEST_F(SessionListControllerTest, QuickConnectNeverStoresTheSession) {
    auto& list = Open();
    // Quick connect ends the dialog with result 1 and the typed values, port still as text; no
    // file is written even under the name QUICK, and only the root item remains.
    m_dialogs.answer = ConnectValues{"198.51.100.7", "554", "op", "pw", "stream1", "QUICK"};
    list.OnQuickConnect();
    EXPECT_EQ(m_dialogs.runs.at(0).mode, ConnectMode::kQuick);
    EXPECT_EQ(list.Result(), 1);
    EXPECT_EQ(m_view.ended, 1);
    EXPECT_EQ(list.Values(),
              (SessionResult{"198.51.100.7", "554", "op", "pw", "stream1", "QUICK", 0}));
    EXPECT_FALSE(fs::exists(m_base.Path() + "/Config/QUICK.ini"));
    EXPECT_EQ(m_view.items.size(), 1u);
}

TEST_F(SessionListControllerTest, ConnectAndCloseEndTheDialogWithTheirResult) {
    Save({"Gate", "198.51.100.7", "op", "pw", "stream2", 0, 8554});
    auto& list = Open();
    // Connecting with the root selected does nothing: the dialog stays open.
    list.OnSelectItem(kRootItem);
    list.OnConnect();
    EXPECT_EQ(m_view.ended, -1);
    list.OnSelectItem(ItemOf("Gate (198.51.100.7)"));
    list.OnConnect();
    EXPECT_EQ(m_view.ended, 1);
    EXPECT_EQ(list.Result(), 1);
    // The stored port 8554 comes back as text, with protocol 0.
    EXPECT_EQ(list.Values(),
              (SessionResult{"198.51.100.7", "8554", "op", "pw", "stream2", "Gate", 0}));
    // Closing ends with 0, and Result becomes 0 even after an earlier connect.
    list.OnClose();
    EXPECT_EQ(m_view.ended, 0);
    EXPECT_EQ(list.Result(), 0);
}

TEST_F(SessionListControllerTest, DeleteAsksThenRemovesTheItemAndTheFile) {
    Save({"Gate", "198.51.100.7", "op", "pw", "stream2", 0, 554});
    auto& list = Open();
    const int gate = ItemOf("Gate (198.51.100.7)");
    list.OnSelectItem(gate);
    // Answering No keeps the item; the question starts with the item's text followed by " :\r\n".
    m_dialogs.yes = false;
    list.OnDelete();
    ASSERT_EQ(m_dialogs.questions,
              std::vector<std::string>{
                  "Gate (198.51.100.7) :\r\nAre you sure you want to delete this session?"});
    EXPECT_EQ(ItemOf("Gate (198.51.100.7)"), gate);
    m_dialogs.yes = true;
    list.OnDelete();
    EXPECT_EQ(ItemOf("Gate (198.51.100.7)"), -1);
    EXPECT_FALSE(fs::exists(m_base.Path() + "/Config/Gate.ini"));
    // With the root selected, Delete asks nothing and Properties opens no dialog: the two
    // questions are both from the earlier deletes.
    list.OnSelectItem(kRootItem);
    list.OnDelete();
    list.OnProperties();
    EXPECT_EQ(m_dialogs.questions.size(), 2u);
    EXPECT_TRUE(m_dialogs.runs.empty());
}

TEST_F(SessionListControllerTest, PropertiesRewriteTheFileAndRenameTheItemOnlyForAHost) {
    Save({"Gate", "198.51.100.7", "op", "pw", "stream2", 0, 554});
    auto& list = Open();
    const int gate = ItemOf("Gate (198.51.100.7)");
    list.OnSelectItem(gate);
    // Only the password changes, so the file is rewritten but the item text, which shows the host,
    // stays.
    m_dialogs.answer = ConnectValues{"198.51.100.7", "554", "op", "new", "stream2", "Gate"};
    list.OnProperties();
    ASSERT_EQ(m_dialogs.runs.size(), 1u);
    EXPECT_EQ(m_dialogs.runs[0].mode, ConnectMode::kProperties);
    EXPECT_EQ(m_dialogs.runs[0].preset,
              (ConnectValues{"198.51.100.7", "554", "op", "pw", "stream2", "Gate"}));
    EXPECT_NE(SessionFile("Gate").find("User Password=new\r\n"), std::string::npos);
    EXPECT_EQ(m_view.items[gate], "Gate (198.51.100.7)");

    // A new host renames the item, and the port is rewritten with it.
    m_dialogs.answer->ip = "198.51.100.8";
    m_dialogs.answer->port = "8554";
    list.OnProperties();
    EXPECT_EQ(m_view.items[gate], "Gate (198.51.100.8)");
    EXPECT_NE(SessionFile("Gate").find("Host Name=198.51.100.8\r\n"), std::string::npos);
    EXPECT_NE(SessionFile("Gate").find("Port=8554\r\n"), std::string::npos);
    EXPECT_TRUE(m_dialogs.messages.empty());
}

// The trace says that a password changed, never what it was or became.
TEST_F(SessionListControllerTest, APasswordChangeIsTracedWithoutThePassword) {
    Save({"Gate", "198.51.100.7", "op", "Old-Secret-1", "stream2", 0, 554});
    auto& list = Open();
    list.OnSelectItem(ItemOf("Gate (198.51.100.7)"));
    m_dialogs.answer =
        ConnectValues{"198.51.100.7", "554", "op", "New-Secret-2", "stream2", "Gate"};
    std::string traced;
    {
        // The hook collects the trace lines written during Properties only; leaving the block
        // removes it before the checks.
        platform::ScopedTraceHook hook([&](std::string_view line) { traced += line; });
        list.OnProperties();
    }
    EXPECT_NE(SessionFile("Gate").find("User Password=New-Secret-2\r\n"), std::string::npos);
    EXPECT_NE(traced.find("password changed"), std::string::npos) << traced;
    // "Secret" is in both the old and the new password, so one search shows that neither was
    // traced.
    EXPECT_EQ(traced.find("Secret"), std::string::npos) << traced;
}

// A change the store cannot save is reported and not shown as made.
TEST_F(SessionListControllerTest, APropertiesChangeThatCannotBeSavedIsReported) {
    Save({"Gate", "198.51.100.7", "op", "pw", "stream2", 0, 554});
    auto& list = Open();
    const int gate = ItemOf("Gate (198.51.100.7)");
    list.OnSelectItem(gate);
    const std::string file = m_base.Path() + "/Config/Gate.ini";
    // A folder where the file was makes saving fail.
    fs::remove(file);
    fs::create_directory(file);  // nothing can be renamed onto it
    m_dialogs.answer = ConnectValues{"198.51.100.8", "554", "op", "pw", "stream2", "Gate"};
    list.OnProperties();
    ASSERT_EQ(m_dialogs.messages.size(), 1u);
    EXPECT_NE(m_dialogs.messages[0].find("could not be saved"), std::string::npos);
    // Both the item and the fixture's store keep the old host after the failed save.
    EXPECT_EQ(m_view.items[gate], "Gate (198.51.100.7)");
    EXPECT_EQ(m_store.FindByName("Gate")->host, "198.51.100.7");
}

// Another window saved the session since this list loaded it: its changes stay, a value both
// changed is the user's choice (a password never shown), and a session it deleted leaves the list.
TEST_F(SessionListControllerTest, PropertiesMergeWithAnotherWindowsSave) {
    Save({"Gate", "198.51.100.7", "op", "pw", "stream2", 0, 554});
    Save({"Hall", "198.51.100.9", "op", "pw", "stream1", 0, 554});
    auto& list = Open();
    // other is a second store over the same folder, acting as another window that saves after this
    // list loaded.
    CSessionStore other(m_base.Path());
    other.Load();
    const _SESSION_INFO otherGate{"Gate", "198.51.100.70", "op", "theirs", "stream2", 0, 9000};
    ASSERT_EQ(other.Update(&otherGate), 1);

    const int gate = ItemOf("Gate (198.51.100.7)");
    list.OnSelectItem(gate);
    // The user changed port, password and option; the other window changed host, port and
    // password. The file ends with the other window's host, since only it changed that, its port
    // and password by the choice kTakeTheirs, and the user's option stream3, since only the user
    // changed that.
    m_dialogs.answer = ConnectValues{"198.51.100.7", "8554", "op", "mine", "stream3", "Gate"};
    m_dialogs.choice = ConflictChoice::kTakeTheirs;
    list.OnProperties();
    ASSERT_EQ(m_dialogs.choices.size(), 1u);
    const std::string& question = m_dialogs.choices[0];
    // The question shows both ports and names the password field, but shows neither password.
    EXPECT_NE(question.find("Port: yours \"8554\", the other window's \"9000\""), std::string::npos)
        << question;
    EXPECT_NE(question.find("User Password"), std::string::npos) << question;
    EXPECT_EQ(question.find("mine"), std::string::npos) << question;
    EXPECT_EQ(question.find("theirs"), std::string::npos) << question;
    EXPECT_EQ(SessionFile("Gate"),
              "Session Name=Gate\r\nHost Name=198.51.100.70\r\nUser Name=op\r\n"
              "User Password=theirs\r\nOption=stream3\r\nProtocol=0\r\nPort=9000\r\n");
    // The item follows the host taken from the other window.
    EXPECT_EQ(m_view.items[gate], "Gate (198.51.100.70)");
    EXPECT_TRUE(m_dialogs.messages.empty());

    const _SESSION_INFO hall{"Hall", "", "", "", "", 0, 0};
    // The other store deletes Hall; editing it here reports the deletion, drops the item and
    // writes no file back.
    ASSERT_EQ(other.Delete(&hall), 1);
    const int hallItem = ItemOf("Hall (198.51.100.9)");
    list.OnSelectItem(hallItem);
    m_dialogs.answer = ConnectValues{"198.51.100.9", "8554", "op", "pw", "stream1", "Hall"};
    list.OnProperties();
    ASSERT_EQ(m_dialogs.messages.size(), 1u);
    EXPECT_NE(m_dialogs.messages[0].find("deleted in another window"), std::string::npos)
        << m_dialogs.messages[0];
    EXPECT_EQ(ItemOf("Hall (198.51.100.9)"), -1);
    EXPECT_FALSE(fs::exists(m_base.Path() + "/Config/Hall.ini"));
}

// The item's name is what the session is called, whatever its host text holds.
TEST_F(SessionListControllerTest, AHostTextWithAParenthesisStillNamesItsSession) {
    // The item text holds nested parentheses, yet connecting yields the session's own name.
    Save({"Gate", "cam (east)", "op", "pw", "stream2", 0, 554});
    auto& list = Open();
    list.OnSelectItem(ItemOf("Gate (cam (east))"));
    list.OnConnect();
    EXPECT_EQ(list.Result(), 1);
    EXPECT_EQ(list.Values().name, "Gate");
}

TEST_F(SessionListControllerTest, FindListsEachCameraOnceAndCountsDownToItsEnd) {
    auto& list = Open();
    // Starting a search turns the button into Stop and sets the status to "Preparing.".
    list.OnFind();
    EXPECT_EQ(m_view.findText, "Stop");
    EXPECT_EQ(m_view.status, "Preparing.");
    FindReplyFields a;
    a.mac = "00:1A:2B:00:00:0A";
    a.ip = kLoopbackAddress;
    a.streamPort = 554;
    FindReplyFields b;
    b.mac = "00:1a:2b:00:00:0b";
    b.ip = kLoopbackAddress;
    b.streamPort = 8554;
    FindReplyFields bUpper = b;
    bUpper.mac = "00:1A:2B:00:00:0B";
    // Six replies make two rows: replies with the same MAC in either letter case are one camera,
    // and each row keeps the MAC text first heard. Row numbers are padded to two characters.
    Answer({FindReplyBytes(a), FindReplyBytes(b, 123), FindReplyBytes(b), FindReplyBytes(b, 125),
            FindReplyBytes(a), FindReplyBytes(bUpper)});
    const std::vector<FinderRow> rows = {{" 1", "00:1A:2B:00:00:0A", "127.0.0.1", "554"},
                                         {" 2", "00:1a:2b:00:00:0b", "127.0.0.1", "8554"}};
    EXPECT_EQ(list.FinderRows(), rows);
    EXPECT_EQ(m_view.rows, rows);

    // After 1 s the countdown shows 10 sec, and after 10 s it shows " 1 sec" padded. At 11 s the
    // search ends and its timer stops.
    m_timers.Advance(1000);
    EXPECT_EQ(m_view.status, "Please wait ... 10 sec");
    EXPECT_EQ(m_view.statusShown, 1);
    m_timers.Advance(9000);
    EXPECT_EQ(m_view.status, "Please wait ...  1 sec");
    EXPECT_TRUE(list.Searching());
    m_timers.Advance(1000);
    EXPECT_FALSE(list.Searching());
    EXPECT_FALSE(m_timers.Running(SessionListController::kFindTimer));
    // Both answered from loopback: two cameras holding one address, each named in the other's
    // mark.
    EXPECT_EQ(m_view.status,
              "2 device(s) found. In doubt: 127.0.0.1 (2 cameras hold this address, the other "
              "00:1a:2b:00:00:0b); 127.0.0.1 (2 cameras hold this address, the other "
              "00:1A:2B:00:00:0A).");
    // Each row's mark names the other camera's MAC, as both claim one address.
    const std::map<int, std::string> marks = {
        {0, "(2 cameras hold this address, the other 00:1a:2b:00:00:0b)"},
        {1, "(2 cameras hold this address, the other 00:1A:2B:00:00:0A)"}};
    EXPECT_EQ(m_view.marks, marks) << "the first row is marked when the second camera answers";
    EXPECT_EQ(m_view.findText, "Find");
    EXPECT_TRUE(list.Done());
    // After the search ends, the broadcaster is no longer running.
    EXPECT_FALSE(m_broadCaster.IsRunning()) << "the port is still held after the search";
    // The broadcaster showed no prompt during the search.
    EXPECT_TRUE(m_prompt.shown.empty());

    // A second search starts from an empty list; replies to the first are not heard any more.
    list.OnFind();
    EXPECT_TRUE(m_broadCaster.IsRunning());
    Answer({FindReplyBytes(b)});
    // OnFind while searching stops the search. The single row shows that the first search's rows
    // were cleared when this one began.
    list.OnFind();  // "Stop"
    EXPECT_EQ(m_view.status, "1 device(s) found.");
    EXPECT_EQ(list.FinderRows().size(), 1u);
    EXPECT_FALSE(m_broadCaster.IsRunning()) << "the port is still held after a stopped search";
}

TEST_F(SessionListControllerTest, DoubleClickingACameraStopsTheSearchAndConnectsToIt) {
    auto& list = Open();
    list.OnFind();
    FindReplyFields a;
    a.ip = kLoopbackAddress;
    a.streamPort = 3554;
    Answer({FindReplyBytes(a)});
    m_dialogs.searchingWhenOpened = [&] { return list.Searching(); };
    m_dialogs.answer = ConnectValues{kLoopbackAddress, "3554", "op", "pw", "stream1", "QUICK"};
    // Row 5 does not exist, so no dialog opens.
    list.OnFinderDoubleClick(5);
    EXPECT_TRUE(m_dialogs.runs.empty());
    // Double-clicking row 0 stops the search before the dialog runs and presets the row's address
    // and port. Connecting writes no QUICK file.
    list.OnFinderDoubleClick(0);
    ASSERT_EQ(m_dialogs.runs.size(), 1u);
    EXPECT_EQ(m_dialogs.runs[0].mode, ConnectMode::kConnect);
    EXPECT_FALSE(m_dialogs.runs[0].searching);
    EXPECT_EQ(m_dialogs.runs[0].preset.ip, kLoopbackAddress);
    EXPECT_EQ(m_dialogs.runs[0].preset.port, "3554");
    EXPECT_EQ(m_view.status, "1 device(s) found.");
    EXPECT_EQ(list.Result(), 1);
    EXPECT_EQ(list.Values().host, kLoopbackAddress);
    EXPECT_EQ(list.Values().name, "QUICK");
    EXPECT_FALSE(fs::exists(m_base.Path() + "/Config/QUICK.ini"));
}

TEST_F(SessionListControllerTest, AddingAFoundCameraStoresItAsASession) {
    auto& list = Open();
    list.OnFind();
    FindReplyFields a;
    a.ip = "198.51.100.11";
    a.streamPort = 3554;
    Answer({FindReplyBytes(a)});
    m_dialogs.finderChoice = SessionListDialogs::FinderChoice::kAdd;
    // An Add with an empty name stores nothing, though the search was already stopped by the menu.
    m_dialogs.answer = ConnectValues{"198.51.100.11", "3554", "op", "pw", "stream2", ""};
    list.OnFinderContextMenu(0);
    ASSERT_EQ(m_dialogs.runs.size(), 1u);
    EXPECT_EQ(m_dialogs.runs[0].mode, ConnectMode::kAdd);
    EXPECT_FALSE(list.Searching());
    EXPECT_EQ(m_view.items.size(), 1u);  // no name, nothing added

    m_dialogs.answer->name = "Door";
    // Named Door, the camera is stored with the row's port, and the dialog stays open with result
    // 0.
    list.OnFinderContextMenu(0);
    EXPECT_GT(ItemOf("Door (198.51.100.11)"), 0);
    EXPECT_NE(SessionFile("Door").find("Port=3554\r\n"), std::string::npos);
    EXPECT_EQ(list.Result(), 0);

    // Connect from the menu ends the dialog with result 1.
    m_dialogs.finderChoice = SessionListDialogs::FinderChoice::kConnect;
    m_dialogs.answer->name = "QUICK";
    list.OnFinderContextMenu(0);
    EXPECT_EQ(m_dialogs.runs.back().mode, ConnectMode::kConnect);
    EXPECT_EQ(list.Result(), 1);
}

TEST_F(SessionListControllerTest, ClosingStopsTheReceiver) {
    auto& list = Open();
    list.OnFind();
    ASSERT_TRUE(m_broadCaster.IsRunning());
    // Destroying the dialog stops both the broadcaster and the find timer.
    list.OnDestroy();
    EXPECT_FALSE(m_broadCaster.IsRunning());
    EXPECT_FALSE(m_timers.Running(SessionListController::kFindTimer));
}

// Source turns dotted text into an address and fails the test when it does not parse.
in_addr Source(const char* text) {
    in_addr address{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1);
    return address;
}

// Another host answers for a listed camera's MAC: whichever answer comes first, the row stays
// one and is marked, and one from another address than it names is marked too.
TEST_F(SessionListControllerTest, ForgedAnswersMarkTheRowWhicheverCameFirst) {
    // genuine and forged share one MAC in different letter case but name different addresses;
    // other is later sent from an address it does not name.
    FindReplyFields genuine;
    genuine.mac = "00:1A:2B:00:00:0A";
    genuine.ip = "198.51.100.11";
    FindReplyFields forged = genuine;
    forged.mac = "00:1a:2b:00:00:0a";
    forged.ip = "198.51.100.99";
    FindReplyFields other;
    other.mac = "00:1A:2B:00:00:0B";
    other.ip = "198.51.100.12";
    struct Case {
        const FindReplyFields* first;
        const FindReplyFields* second;
        const char* shownIp;
        const char* mark;  // names the address not shown
    };
    // Whichever answer comes first keeps the row's shown address, and the mark names the other
    // one.
    const Case cases[] = {
        {&genuine, &forged, "198.51.100.11", "(conflict: 2 addresses, the other 198.51.100.99)"},
        {&forged, &genuine, "198.51.100.99", "(conflict: 2 addresses, the other 198.51.100.11)"}};
    auto& list = Open();
    for (const Case& c : cases) {
        list.OnFind();
        m_view.marks.clear();
        // Replies go straight to OnReceiveFrom with their sender's address, not through the
        // loopback camera.
        list.OnReceiveFrom(FindReplyBytes(*c.first), Source(c.first->ip.c_str()));
        // This reply names one address but comes from another, so its row is marked with the
        // sender.
        list.OnReceiveFrom(FindReplyBytes(other), Source("198.51.100.9"));
        list.OnReceiveFrom(FindReplyBytes(*c.second), Source(c.second->ip.c_str()));
        ASSERT_EQ(list.FinderRows().size(), 2u) << c.shownIp;
        EXPECT_EQ(list.FinderRows()[0][kFinderIp], c.shownIp);
        EXPECT_EQ(list.FinderRowMark(0), c.mark);
        EXPECT_EQ(list.FinderRowMark(1), "(reply came from 198.51.100.9)");
        const std::map<int, std::string> marks = {{0, c.mark},
                                                  {1, "(reply came from 198.51.100.9)"}};
        EXPECT_EQ(m_view.marks, marks);
        // Stops the search; the next round's OnFind starts from an empty list.
        list.OnFind();  // "Stop"
    }
}

// The connect dialog sends the password it is given to the row's address, at once for Connect
// and later for a session Add keeps: for a doubtful row the user is asked first, naming the doubt
// and the other address, and No opens nothing.
TEST_F(SessionListControllerTest, ConnectingToOrAddingADoubtfulRowAsksFirst) {
    // Four rows of differing doubt: plain, sent from another address, the same reply from two
    // senders, and one MAC claiming two addresses.
    FindReplyFields plain;
    plain.mac = "00:1A:2B:00:00:0A";
    plain.ip = "198.51.100.11";
    FindReplyFields elsewhere;
    elsewhere.mac = "00:1A:2B:00:00:0B";
    elsewhere.ip = "198.51.100.12";
    FindReplyFields twoSenders;
    twoSenders.mac = "00:1A:2B:00:00:0C";
    twoSenders.ip = "198.51.100.13";
    FindReplyFields conflict;
    conflict.mac = "00:1A:2B:00:00:0D";
    conflict.ip = "198.51.100.14";
    FindReplyFields conflictOther = conflict;
    conflictOther.ip = "198.51.100.99";
    auto& list = Open();
    list.OnFind();
    list.OnReceiveFrom(FindReplyBytes(plain), Source("198.51.100.11"));
    list.OnReceiveFrom(FindReplyBytes(elsewhere), Source("198.51.100.66"));
    list.OnReceiveFrom(FindReplyBytes(twoSenders), Source("198.51.100.13"));
    list.OnReceiveFrom(FindReplyBytes(twoSenders), Source("198.51.100.67"));
    list.OnReceiveFrom(FindReplyBytes(conflict), Source("198.51.100.14"));
    list.OnReceiveFrom(FindReplyBytes(conflictOther), Source("198.51.100.99"));
    list.OnFind();  // "Stop"
    ASSERT_EQ(list.FinderRows().size(), 4u);
    // The status lists only the doubtful rows with their marks; the row with two senders carries
    // both of its marks.
    EXPECT_EQ(m_view.status,
              "4 device(s) found. In doubt: 198.51.100.12 (reply came from 198.51.100.66); "
              "198.51.100.13 (reply came from 198.51.100.67) (2 senders named this address); "
              "198.51.100.14 (conflict: 2 addresses, the other 198.51.100.99).");

    enum class Use { kClick, kMenuConnect, kMenuAdd };
    const struct {
        int row;
        Use use;
        bool yes;
        // Each text here must appear in the one question asked.
        std::vector<const char*> doubt;  // named in the question; empty: nothing asked
    } cases[] = {
        {0, Use::kClick, false, {}},
        {0, Use::kMenuConnect, false, {}},
        {0, Use::kMenuAdd, false, {}},
        {1, Use::kClick, false, {"198.51.100.12 is in doubt (reply came from 198.51.100.66)"}},
        {1,
         Use::kMenuConnect,
         false,
         {"198.51.100.12 is in doubt (reply came from 198.51.100.66)", "Connect anyway?"}},
        {1,
         Use::kMenuAdd,
         false,
         {"198.51.100.12 is in doubt (reply came from 198.51.100.66)", "Add anyway?"}},
        {2, Use::kClick, false, {"(2 senders named this address)"}},
        {2, Use::kMenuAdd, false, {"(2 senders named this address)"}},
        {3,
         Use::kMenuAdd,
         false,
         {"198.51.100.14 is in doubt (conflict: 2 addresses, the other 198.51.100.99)"}},
        {3, Use::kMenuConnect, false, {"the other 198.51.100.99"}},
        {1, Use::kClick, true, {"198.51.100.12 is in doubt (reply came from 198.51.100.66)"}},
        {2, Use::kMenuConnect, true, {"(2 senders named this address)", "Connect anyway?"}},
        {3, Use::kMenuAdd, true, {"the other 198.51.100.99", "Add anyway?"}},
    };
    for (const auto& c : cases) {
        m_dialogs.questions.clear();
        m_dialogs.runs.clear();
        m_dialogs.yes = c.yes;
        m_dialogs.finderChoice = c.use == Use::kMenuAdd
                                     ? SessionListDialogs::FinderChoice::kAdd
                                     : SessionListDialogs::FinderChoice::kConnect;
        // Row 0 is never in doubt, so its cases open the dialog without asking, even with No set.
        c.use == Use::kClick ? list.OnFinderDoubleClick(c.row) : list.OnFinderContextMenu(c.row);
        const std::string what = "row " + std::to_string(c.row) +
                                 (c.use == Use::kClick     ? " click"
                                  : c.use == Use::kMenuAdd ? " add"
                                                           : " connect");
        if (c.doubt.empty()) {
            EXPECT_TRUE(m_dialogs.questions.empty()) << what;
        } else {
            ASSERT_EQ(m_dialogs.questions.size(), 1u) << what;
            for (const char* words : c.doubt) {
                EXPECT_NE(m_dialogs.questions[0].find(words), std::string::npos)
                    << what << ": " << m_dialogs.questions[0];
            }
        }
        // The dialog opens when nothing is in doubt or the user answers Yes, preset with the row's
        // address and port.
        const bool opens = c.doubt.empty() || c.yes;
        ASSERT_EQ(m_dialogs.runs.size(), opens ? 1u : 0u) << what;
        if (opens) {
            EXPECT_EQ(m_dialogs.runs[0].mode,
                      c.use == Use::kMenuAdd ? ConnectMode::kAdd : ConnectMode::kConnect)
                << what;
            EXPECT_EQ(m_dialogs.runs[0].preset.ip, list.FinderRows()[c.row][kFinderIp]) << what;
            EXPECT_EQ(m_dialogs.runs[0].preset.port, list.FinderRows()[c.row][kFinderPort]) << what;
        }
    }
    // answer is never set in this test, so each dialog that opens counts as cancelled and nothing
    // connects.
    EXPECT_EQ(list.Result(), 0) << "nothing was connected to";
}

TEST_F(SessionListControllerTest, TheFinderListStopsAtItsBoundAndSaysMoreAnswered) {
    auto& list = Open();
    list.OnFind();
    // 5000 distinct cameras fed without a sender address; controller and view both stop at 1024
    // rows.
    for (int i = 0; i < 5000; ++i) {
        char mac[18];
        // The MAC's last two bytes are i's high and low bytes, so all 5000 MACs differ.
        std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", i / 256, i % 256);
        FindReplyFields camera;
        camera.mac = mac;
        list.OnReceiveData(FindReplyBytes(camera));
    }
    EXPECT_EQ(list.FinderRows().size(), 1024u);
    EXPECT_EQ(m_view.rows.size(), 1024u);
    list.OnFind();  // "Stop"
    // Stopping reports the bound as the count and adds that more cameras answered.
    EXPECT_EQ(m_view.status, "1024 device(s) found. More cameras answered than are listed.");
}

}  // namespace
}  // namespace viewer
