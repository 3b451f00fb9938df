// Sevrano's window on the offscreen platform: its controls, and a search against the simulated
// fleet between two namespaces.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <tuple>

#include "discovery/broadcast_messages.h"
#include "discovery/found_camera_table.h"
#include "finder/app/about_dlg.h"
#include "finder/app/sevrano_dlg.h"
#include "finder/core/tests/firmware_fleet.h"
#include "platform/net/unique_fd.h"
#include "testing/loopback_camera.h"
#include "testing/netns_pair.h"
#include "testing/peer_process.h"
#include "testing/qt_widgets.h"
#include "testing/recording_fakes.h"

namespace {

using testing_support::FindReplyBytes;
using testing_support::RecordingPrompt;
namespace id = finder::sevrano_id;
using testing_support::Control;
using testing_support::ProcessUntil;

// Reads a cell's display text through the model, which is what the view draws.
QString Cell(CSevranoDlg& window, int row, int column) {
    return window.Model().index(row, column).data().toString();
}

class SevranoWindowTest : public ::testing::Test {
protected:
    // Each test gets a fresh window with only the prompt set. The window is shown so that
    // visibility checks are meaningful.
    SevranoWindowTest() {
        SevranoSetup setup;
        setup.prompt = &m_prompt;
        m_window = std::make_unique<CSevranoDlg>(std::move(setup));
        m_window->show();
    }
    RecordingPrompt m_prompt;
    std::unique_ptr<CSevranoDlg> m_window;
};

// With an empty list, Select All, Clear All, List Clear and Change start disabled. OK and Web Page
// exist but are hidden.
TEST_F(SevranoWindowTest, ControlsCarryTheirTextsAndIds) {
    CSevranoDlg& w = *m_window;
    EXPECT_EQ(w.windowTitle(), "Sevrano v1.4.9");
    const struct {
        int id;
        const char* text;
        bool visible;
        bool enabled;
    } buttons[] = {
        {id::kFind, "Find", true, true},           {id::kSelectAll, "Select All", true, false},
        {id::kClearAll, "Clear All", true, false}, {id::kListClear, "List Clear", true, false},
        {id::kChange, "Change", true, false},      {id::kUpdate, "Update", true, true},
        {id::kClose, "Close", true, true},         {id::kOk, "OK", false, true},
        {id::kWebPage, "Web Page", false, true},
    };
    for (const auto& b : buttons) {
        auto* button = Control<QPushButton>(w, b.id);
        ASSERT_NE(button, nullptr) << b.id;
        EXPECT_EQ(button->text(), b.text);
        EXPECT_EQ(button->isVisible(), b.visible) << b.text;
        EXPECT_EQ(button->isEnabled(), b.enabled) << b.text;
    }
    EXPECT_NE(Control<QToolButton>(w, id::kUp), nullptr);
    EXPECT_NE(Control<QToolButton>(w, id::kDown), nullptr);
    EXPECT_EQ(Control<QLabel>(w, id::kStatus)->text(), "");
    EXPECT_EQ(Control<QLineEdit>(w, id::kUserId)->text(), "admin");
    EXPECT_EQ(Control<QLineEdit>(w, id::kUserPassword)->text(), "brelk");
    // The user id and password fields carry their default texts but are not visible.
    EXPECT_FALSE(Control<QLineEdit>(w, id::kUserId)->isVisible());
    EXPECT_FALSE(Control<QLineEdit>(w, id::kUserPassword)->isVisible());

    auto* list = Control<QTableView>(w, id::kCameraList);
    ASSERT_NE(list, nullptr);
    const char* titles[] = {"Index",   "Mac Address", "IP Address", "Subnet Mask",
                            "Gateway", "IP Mode",     "Web Port",   "Stream Port",
                            "Type",    "SW Ver",      "Reply"};
    ASSERT_EQ(w.Model().columnCount(), 11);
    for (int c = 0; c < 11; ++c) {
        EXPECT_EQ(w.Model().headerData(c, Qt::Horizontal).toString(), titles[c]);
        // Of the 11 columns, only Type is hidden.
        EXPECT_EQ(list->isColumnHidden(c), c == finder::kColumnType) << titles[c];
    }
    // Minimum drawn widths, in pixels, for the MAC and Index columns.
    EXPECT_GE(list->horizontalHeader()->sectionSize(finder::kColumnMac), 110);
    EXPECT_GE(list->horizontalHeader()->sectionSize(finder::kColumnIndex), 40);
}

TEST_F(SevranoWindowTest, RowsChecksAndTheSortArrowFollowTheController) {
    CSevranoDlg& w = *m_window;
    w.Controller().OnReceiveData(
        FindReplyBytes({.mac = "00:1A:2B:00:00:0B", .ip = "192.168.1.20"}));
    w.Controller().OnReceiveData(
        FindReplyBytes({.mac = "00:1A:2B:00:00:0A", .ip = "10.0.0.5", .byte119 = 2}));
    ASSERT_EQ(w.Model().rowCount(), 2);
    EXPECT_EQ(Cell(w, 1, finder::kColumnIpMode), "Dynamic");
    EXPECT_EQ(w.Model().index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);

    ASSERT_TRUE(w.Model().setData(w.Model().index(1, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(w.Controller().Rows()[1].checked);

    auto* header = Control<QTableView>(w, id::kCameraList)->horizontalHeader();
    // Emitting the signal stands for a header click.
    emit header->sectionClicked(finder::kColumnIpAddress);
    EXPECT_EQ(Cell(w, 0, finder::kColumnIpAddress), "10.0.0.5");
    EXPECT_EQ(Cell(w, 0, finder::kColumnIndex), " 1");
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), finder::kColumnIpAddress);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // A click on column 0 leaves both the order and the indicator on the IP address column.
    emit header->sectionClicked(finder::kColumnIndex);
    EXPECT_EQ(header->sortIndicatorSection(), finder::kColumnIpAddress) << "column 0 sorts nothing";
}

// The window as a user meets it: SW Ver sorts by version numbers, Web Port's first click
// ascends, and Change on a doubtful row asks first (No opens nothing).
TEST(SevranoWindowAskTest, VersionsSortByNumberAndChangeOnADoubtfulRowAsks) {
    RecordingPrompt prompt;
    std::vector<std::string> questions;
    SevranoSetup setup;
    setup.prompt = &prompt;
    // Every question is recorded and answered No.
    setup.ask = [&](std::string_view question) {
        questions.emplace_back(question);
        return false;
    };
    CSevranoDlg w(std::move(setup));
    w.show();
    w.Controller().OnReceiveFrom(FindReplyBytes({.mac = "00:1A:2B:00:00:01",
                                                 .firmware = "v1.0.10",
                                                 .ip = "198.51.100.11",
                                                 .webPort = 8080}),
                                 testing_support::SourceAddress("198.51.100.11"));
    // Camera 02 names .12, but its reply comes from .9, which makes its row doubtful.
    w.Controller().OnReceiveFrom(FindReplyBytes({.mac = "00:1A:2B:00:00:02",
                                                 .firmware = "v1.0.9",
                                                 .ip = "198.51.100.12",
                                                 .webPort = 80}),
                                 testing_support::SourceAddress("198.51.100.9"));
    w.Controller().OnReceiveFrom(FindReplyBytes({.mac = "00:1A:2B:00:00:03",
                                                 .firmware = "v1.0.2",
                                                 .ip = "198.51.100.13",
                                                 .webPort = 3080}),
                                 testing_support::SourceAddress("198.51.100.13"));
    auto column = [&](int c) {
        std::vector<std::string> texts;
        for (int r = 0; r < w.Model().rowCount(); ++r) {
            texts.push_back(Cell(w, r, c).toStdString());
        }
        return texts;
    };
    auto* header = Control<QTableView>(w, id::kCameraList)->horizontalHeader();
    // Versions sort by their numbers: 2 < 9 < 10 gives v1.0.2, v1.0.9, v1.0.10. A plain text sort
    // would put v1.0.10 before v1.0.2.
    emit header->sectionClicked(finder::kColumnSwVersion);
    EXPECT_EQ(column(finder::kColumnSwVersion),
              (std::vector<std::string>{"v1.0.2", "v1.0.9", "v1.0.10"}));
    // After moving the sort to IP Address, the first click on Web Port ascends numerically: 80,
    // 3080, 8080. A text sort would put 3080 first.
    emit header->sectionClicked(finder::kColumnIpAddress);
    emit header->sectionClicked(finder::kColumnWebPort);
    EXPECT_EQ(column(finder::kColumnWebPort), (std::vector<std::string>{"80", "3080", "8080"}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // Each row, from column 1 on, is printed to the log.
    for (int r = 0; r < w.Model().rowCount(); ++r) {
        std::printf("row: %s\n",
                    [&] {
                        std::string line;
                        for (int c = 1; c < w.Model().columnCount(); ++c) {
                            line += Cell(w, r, c).toStdString() + "  ";
                        }
                        return line;
                    }()
                        .c_str());
    }

    // The doubtful camera, now first: Change asks, and No opens no dialog.
    ASSERT_EQ(Cell(w, 0, finder::kColumnMac), "00:1A:2B:00:00:02");
    // The watchdog is there in case OnChange opens a modal dialog.
    w.Controller().SetChecked(0, true);
    {
        testing_support::ModalWatchdog watchdog(5000);
        w.Controller().OnChange();
    }
    // One question is asked, built from the address, the doubt and the action "Change". Answering
    // No shows no prompt and opens no dialog.
    EXPECT_EQ(questions, std::vector<std::string>{discovery::DoubtQuestion(
                             "198.51.100.12", "(reply came from 198.51.100.9)", "Change")});
    EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(SevranoWindowTest, CameraTextsAreShownAsPlainText) {
    CSevranoDlg& w = *m_window;
    w.Controller().OnReceiveData(
        FindReplyBytes({.mac = "00:1A:2B:00:00:01", .firmware = "<b>v1</b>\r\n <i>x"}));
    ASSERT_EQ(w.Model().rowCount(), 1);
    EXPECT_EQ(Cell(w, 0, finder::kColumnSwVersion), "<b>v1</b>?? <i>x");
    EXPECT_FALSE(w.Model().index(0, finder::kColumnSwVersion).data(Qt::ToolTipRole).isValid());
    EXPECT_EQ(Control<QLabel>(w, id::kStatus)->textFormat(), Qt::PlainText);
}

TEST(SevranoAboutTest, SaysWhatTheProtocolExposes) {
    CAboutDlg about;
    // The notice is found by its object name. Either of the two wordings about recovering the
    // password is accepted.
    auto* notice = about.findChild<QLabel*>(QStringLiteral("trustedNetworkNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().contains("trusted network"));
    EXPECT_TRUE(notice->text().contains("password can be recovered") ||
                notice->text().contains("recover the camera's password"));
}

// Up from the opening height changes nothing. Down adds 100 pixels, and Up removes them again.
TEST_F(SevranoWindowTest, UpAndDownResizeTheWindow) {
    CSevranoDlg& w = *m_window;
    const int opened = w.height();
    Control<QToolButton>(w, id::kUp)->click();
    EXPECT_EQ(w.height(), opened);
    Control<QToolButton>(w, id::kDown)->click();
    EXPECT_EQ(w.height(), opened + 100);
    Control<QToolButton>(w, id::kUp)->click();
    EXPECT_EQ(w.height(), opened);
}

class SevranoNetnsTest : public testing_support::NetnsPairTest<> {};

TEST_F(SevranoNetnsTest, FindListsTheSimulatedFleet) {
    const std::string config = testing_support::TempPath("sevrano-fleet.json");
    testing_support::WriteFile(config, R"({"cameras": [
      {"mac": "00:1A:2B:00:00:0A", "board": 0, "firmware": "v2.0.1", "ip": "198.51.100.11",
       "mode": "static", "web_port": 80, "stream_port": 554},
      {"mac": "00:1a:2b:00:00:0b", "board": 1, "firmware": "v3.1", "ip": "198.51.100.12",
       "mask": "255.255.0.0", "gateway": "198.51.100.254", "mode": "dynamic",
       "web_port": 8080, "stream_port": 8554, "find_replies": 2, "duplicate_other_case": true},
      {"mac": "00:1A:2B:00:00:0C", "board": 9, "firmware": "v0", "ip": "198.51.100.13",
       "mode": null, "web_port": 3080, "stream_port": 3554}
    ]})");
    testing_support::PeerProcess fleet("camfleet.py",
                                       testing_support::BroadcastFleetArguments(config, "60"));
    ASSERT_TRUE(fleet.Ready());

    RecordingPrompt prompt;
    SevranoSetup setup;
    setup.prompt = &prompt;
    setup.timing.findTickMs = 50;  // the eleven ticks in about half a second
    CSevranoDlg window(std::move(setup));
    window.show();
    Control<QPushButton>(window, id::kFind)->click();
    // While the search runs, Find reads "Stop", and it reads "Find" again afterwards.
    EXPECT_EQ(Control<QPushButton>(window, id::kFind)->text(), "Stop");
    ASSERT_TRUE(ProcessUntil([&] { return !window.Controller().Searching(); }, 10000));
    EXPECT_TRUE(prompt.shown.empty()) << prompt.shown.front();
    EXPECT_EQ(Control<QPushButton>(window, id::kFind)->text(), "Find");
    EXPECT_EQ(Control<QLabel>(window, id::kStatus)->text(), "3 device(s) found.");
    EXPECT_TRUE(Control<QPushButton>(window, id::kChange)->isEnabled());

    // Rows are compared as a set of texts from column 1 on, so row order and the Index column are
    // left out.
    std::set<QStringList> rows;
    for (int r = 0; r < window.Model().rowCount(); ++r) {
        QStringList texts;
        for (int c = 1; c < finder::kColumnCount; ++c) {
            texts << Cell(window, r, c);
        }
        rows.insert(texts);
    }
    const std::set<QStringList> expected = {
        {"00:1A:2B:00:00:0A", "198.51.100.11", "255.255.255.0", "198.51.100.1", "Static", "80",
         "554", "Olvik", "v2.0.1"},
        {"00:1a:2b:00:00:0b", "198.51.100.12", "255.255.0.0", "198.51.100.254", "Dynamic", "8080",
         "8554", "Pesmar", "v3.1"},
        {"00:1A:2B:00:00:0C", "198.51.100.13", "255.255.255.0", "198.51.100.1", "", "3080", "3554",
         "Unknown", "v0"},
    };
    EXPECT_EQ(rows, expected);

    // The picture is saved, loaded back to show that it decodes, and then removed along with the
    // config.
    const QString picture = QString::fromStdString(testing_support::TempPath("sevrano.png"));
    ASSERT_TRUE(window.grab().save(picture, "PNG"));
    QImage image(picture);
    EXPECT_FALSE(image.isNull());
    std::remove(picture.toLocal8Bit().constData());
    std::remove(config.c_str());
}

// A second responder on the camera's link: one host answers for a real camera's MAC with its own
// address, another camera's replies come from an address they do not name, a third camera's
// address is named by a second sender too. Each doubt is seen in the row as drawn, without
// hovering or widening a column; the address cell holds the address alone.
TEST_F(SevranoNetnsTest, ForgedAnswersAreMarkedInTheList) {
    // Six entries make four rows. 0A, also sent in lower case from .99 after 100 ms, is a
    // conflict. 0B's reply comes from .9. 0C is clean. 0D is named at .14 a second time from .66.
    // The status lists each doubt after the count.
    const std::string config = testing_support::TempPath("sevrano-forged.json");
    testing_support::WriteFile(config, R"({"cameras": [
      {"mac": "00:1A:2B:00:00:0A", "ip": "198.51.100.11"},
      {"mac": "00:1a:2b:00:00:0a", "ip": "198.51.100.99", "delay_ms": 100},
      {"mac": "00:1A:2B:00:00:0B", "ip": "198.51.100.12", "reply_from": "198.51.100.9"},
      {"mac": "00:1A:2B:00:00:0C", "ip": "198.51.100.13"},
      {"mac": "00:1A:2B:00:00:0D", "ip": "198.51.100.14"},
      {"mac": "00:1A:2B:00:00:0D", "ip": "198.51.100.14", "reply_from": "198.51.100.66",
       "delay_ms": 100}
    ]})");
    testing_support::PeerProcess fleet("camfleet.py",
                                       testing_support::BroadcastFleetArguments(config, "60"));
    ASSERT_TRUE(fleet.Ready());

    RecordingPrompt prompt;
    SevranoSetup setup;
    setup.prompt = &prompt;
    setup.timing.findTickMs = 50;
    CSevranoDlg window(std::move(setup));
    window.show();
    Control<QPushButton>(window, id::kFind)->click();
    ASSERT_TRUE(ProcessUntil([&] { return !window.Controller().Searching(); }, 10000));
    EXPECT_EQ(Control<QLabel>(window, id::kStatus)->text(),
              "4 device(s) found. In doubt: 198.51.100.11 (conflict: 2 addresses, the other "
              "198.51.100.99); 198.51.100.12 "
              "(reply came from 198.51.100.9); 198.51.100.14 (reply came from 198.51.100.66) (2 "
              "senders named this address).");

    auto* list = Control<QTableView>(window, id::kCameraList);
    // The address, the cell beside it, and the tooltip every cell of the row shows.
    using Shown = std::tuple<std::string, std::string, std::string>;
    const QHeaderView* header = list->horizontalHeader();
    // beside is the column drawn to the right of IP Address. It is found through visual indexes so
    // that moved sections are followed, and its header is "Reply".
    const int beside = header->logicalIndex(header->visualIndex(finder::kColumnIpAddress) + 1);
    std::set<Shown> shown;
    for (int r = 0; r < window.Model().rowCount(); ++r) {
        // The tooltip of the cell beside the address must be the same in every cell of the row.
        const QString tooltip = window.Model().index(r, beside).data(Qt::ToolTipRole).toString();
        for (int c = 0; c < window.Model().columnCount(); ++c) {
            EXPECT_EQ(window.Model().index(r, c).data(Qt::ToolTipRole).toString(), tooltip);
        }
        shown.insert({Cell(window, r, finder::kColumnIpAddress).toStdString(),
                      Cell(window, r, beside).toStdString(), tooltip.toStdString()});
    }
    const std::set<Shown> expected = {
        {"198.51.100.11", "Doubtful", "(conflict: 2 addresses, the other 198.51.100.99)"},
        {"198.51.100.12", "Doubtful", "(reply came from 198.51.100.9)"},
        {"198.51.100.13", "", ""},
        {"198.51.100.14", "Doubtful",
         "(reply came from 198.51.100.66) (2 senders named this address)"},
    };
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(window.Model().headerData(beside, Qt::Horizontal).toString(), "Reply");
    EXPECT_EQ(testing_support::CutTexts(*list).join('\n').toStdString(), "");
    std::remove(config.c_str());
}

// Cameras answer a Find by unicast, and the kernel hands each answer to only one of the sockets
// on the port: a program that binds the port in the middle of the wait may take them all. The
// list may then be short, but never silently.
TEST_F(SevranoNetnsTest, AnotherHolderOfThePortIsNamedInTheStatus) {
    // Three cameras each answer after 200 ms. During that wait, the test binds a second socket to
    // the port, and that socket takes some or all of the answers. The status must then name this
    // test's own process as the other holder of the port.
    const std::string config = testing_support::TempPath("sevrano-shared-port.json");
    testing_support::WriteFile(config, R"({"cameras": [
      {"mac": "00:1A:2B:00:00:51", "ip": "198.51.100.51", "delay_ms": 200},
      {"mac": "00:1A:2B:00:00:52", "ip": "198.51.100.52", "delay_ms": 200},
      {"mac": "00:1A:2B:00:00:53", "ip": "198.51.100.53", "delay_ms": 200}
    ]})");
    testing_support::PeerProcess fleet("camfleet.py", {"--bind", "0.0.0.0", "--port", "2999",
                                                       "--config", config, "--lifetime", "60"});
    ASSERT_TRUE(fleet.Ready());

    RecordingPrompt prompt;
    SevranoSetup setup;
    setup.prompt = &prompt;
    setup.timing.findTickMs = 50;
    CSevranoDlg window(std::move(setup));
    window.show();
    Control<QPushButton>(window, id::kFind)->click();
    // Bound after the finder's sockets, tied to the same interface: the kernel prefers it.
    platform::UniqueFd other(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(other.Valid());
    const int on = 1;
    // SO_REUSEADDR lets this socket bind the port the finder already holds.
    ASSERT_EQ(::setsockopt(other.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    // The length 4 is the length of "eth0", without a terminating zero.
    ASSERT_EQ(::setsockopt(other.Get(), SOL_SOCKET, SO_BINDTODEVICE, "eth0", 4), 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // sin_addr stays zero from the value-initialization, so the socket binds to any local address
    // on the port, given in network byte order.
    local.sin_port = htons(discovery::BROADCAST_PORT);
    ASSERT_EQ(::bind(other.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_TRUE(ProcessUntil([&] { return !window.Controller().Searching(); }, 10000));

    // The holder named in the status is this test process, so its name is read from
    // /proc/self/comm.
    std::ifstream commFile("/proc/self/comm");
    std::string comm;
    std::getline(commFile, comm);
    const int listed = window.Model().rowCount();
    // The count is taken from the model rather than fixed, because the number of answers the
    // finder received varies.
    EXPECT_EQ(Control<QLabel>(window, id::kStatus)->text().toStdString(),
              std::to_string(listed) +
                  " device(s) found. Answers may have gone to another program on this computer "
                  "that holds port 2999: " +
                  comm + " (pid " + std::to_string(::getpid()) + ").");
    std::remove(config.c_str());
}

}  // namespace
