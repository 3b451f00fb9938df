// The connect and session-list dialogs on the offscreen platform, and the session list's camera
// finder against the simulated fleet between two namespaces.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/qt/ip_address_edit.h"
#include "testing/camera_fleet.h"
#include "testing/netns_pair.h"
#include "testing/peer_process.h"
#include "testing/qt_widgets.h"
#include "testing/recording_fakes.h"
#include "testing/temp_folder.h"
#include "viewer/app/connect_dlg.h"
#include "viewer/app/session_list_dlg.h"

namespace viewer {
namespace {

using testing_support::RecordingPrompt;
namespace cid = connect_id;
namespace lid = session_list_id;
using testing_support::Control;
using testing_support::ProcessUntil;

// Acts on the next connect dialog to open modally, once it is up.
void OnNextConnectDialog(std::function<void(CConnectDialog&)> act) {
    // The poll lives in a shared pointer so it can reschedule itself. Each timer keeps a copy that
    // holds the pointer, which keeps the poll alive until a dialog is found.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, poll] {
        // A modal dialog counts as the connect dialog only if it has a child named by cid::kRun's
        // number. Controls are looked up by their id numbers.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            dialog != nullptr && dialog->findChild<QWidget*>(QString::number(cid::kRun))) {
            act(static_cast<CConnectDialog&>(*dialog));
            *poll = nullptr;
            return;
        }
        // Not found yet, so it checks again in 10 ms.
        QTimer::singleShot(10, *poll);
    };
    // Tests arm this before the click that opens the dialog, because that click returns only after
    // the dialog has closed.
    QTimer::singleShot(0, *poll);
}

// The name field is left alone when name is empty. This suits quick dialogs, where the name row is
// hidden.
void Fill(CConnectDialog& dialog, const char* user, const char* password, const char* name = "") {
    Control<QLineEdit>(dialog, cid::kId)->setText(QString::fromLatin1(user));
    Control<QLineEdit>(dialog, cid::kPassword)->setText(QString::fromLatin1(password));
    if (*name != '\0') {
        Control<QLineEdit>(dialog, cid::kName)->setText(QString::fromLatin1(name));
    }
}

TEST(ConnectDialog, QuickConnectHidesTheNameRowAndIsShorter) {
    RecordingPrompt prompt;
    CConnectDialog quick(ConnectMode::kQuick, {}, &prompt);
    CConnectDialog fresh(ConnectMode::kNew, {}, &prompt);
    quick.show();
    fresh.show();
    EXPECT_EQ(quick.windowTitle(), "Quick Connect");
    EXPECT_EQ(Control<QPushButton>(quick, cid::kRun)->text(), "Connect");
    EXPECT_FALSE(Control(quick, cid::kName)->isVisible());
    EXPECT_FALSE(Control(quick, cid::kNameLabel)->isVisible());
    EXPECT_TRUE(Control(fresh, cid::kName)->isVisible());
    // The hidden name row makes the quick dialog shorter than the new-session dialog.
    EXPECT_LT(quick.height(), fresh.height());
    for (int hidden : {cid::kTest, cid::kHiddenAdd, cid::kHiddenCombo}) {
        EXPECT_FALSE(Control(quick, hidden)->isVisible()) << hidden;
    }
    // These are the defaults a blank quick dialog starts with.
    EXPECT_EQ(Control<QLineEdit>(quick, cid::kPort)->text(), "554");
    EXPECT_EQ(Control<QComboBox>(quick, cid::kStream)->currentText(), "stream1");
    EXPECT_EQ(Control<QComboBox>(quick, cid::kProtocol)->currentText(), "RTP over RTSP (TCP)");
}

TEST(ConnectDialog, AnIllegalNameKeepsTheDialogOpenAndAValidOneEndsIt) {
    RecordingPrompt prompt;
    CConnectDialog dialog(ConnectMode::kNew, {}, &prompt);
    dialog.show();
    auto* address = Control<platform::IpAddressEdit>(dialog, cid::kAddress);
    for (int i = 0; i < 4; ++i) {
        // The nested conditional picks the value for each of the four address fields in turn.
        address->Field(i)->setText(QString::number(i == 0 ? 198 : i == 1 ? 51 : i == 2 ? 100 : 7));
    }
    Fill(dialog, "op", "pw", "Gate:1");
    // The colon is refused with one message, and the dialog stays open and not accepted.
    Control<QPushButton>(dialog, cid::kRun)->click();
    ASSERT_EQ(prompt.shown,
              std::vector<std::string>{"The session name contains an illegal charater : ':'"});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    Control<QLineEdit>(dialog, cid::kName)->setText("Gate");
    // Index 2 selects stream3, the third entry in the stream list.
    Control<QComboBox>(dialog, cid::kStream)->setCurrentIndex(2);
    Control<QPushButton>(dialog, cid::kRun)->click();
    EXPECT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The values come in this order: host, port, user, password, stream, name. Only one prompt was
    // ever shown.
    EXPECT_EQ(dialog.Values(),
              (ConnectValues{"198.51.100.7", "554", "op", "pw", "stream3", "Gate"}));
}

// An address part over 255, typed or pasted, is never taken as a shorter number: typing shows
// 255 and says why; a pasted address is refused with a message.
TEST(ConnectDialog, AnAddressPartOver255IsRefusedOutLoud) {
    // Each case holds the text entered, whether it is pasted, the expected octets, how many fields
    // end up filled, and the single prompt expected.
    struct Case {
        const char* what;
        bool paste;
        platform::IpAddressEdit::Octets octets;
        int filled;
        const char* message;
    };
    // Typed: the first field shows 255 and all four fields fill. Pasted: nothing is taken, so all
    // octets stay 0 and no field is filled.
    const Case cases[] = {
        {"300.1.1.1",
         false,
         {255, 1, 1, 1},
         4,
         "IP Address: 300 is not a valid entry. Please specify a value from 0 to 255."},
        {"300.1.1.1",
         true,
         {0, 0, 0, 0},
         0,
         "IP Address: \"300.1.1.1\" is not an IP address: 300 is not a valid entry. Please "
         "specify a value from 0 to 255."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paste ? "pasted" : "typed");
        RecordingPrompt prompt;
        CConnectDialog dialog(ConnectMode::kNew, {}, &prompt);
        dialog.show();
        dialog.activateWindow();
        // The key events go to the focused widget, so the window must be active before the first
        // field takes focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        auto* address = Control<platform::IpAddressEdit>(dialog, cid::kAddress);
        address->Field(0)->setFocus(Qt::OtherFocusReason);
        if (c.paste) {
            QApplication::clipboard()->setText(QString::fromLatin1(c.what));
            // A null widget sends the key to the focused widget; Ctrl+V pastes from the clipboard
            // set just before.
            QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_V, Qt::ControlModifier);
        } else {
            QTest::keyClicks(static_cast<QWidget*>(nullptr), QString::fromLatin1(c.what));
        }
        EXPECT_EQ(prompt.shown, std::vector<std::string>{c.message});
        EXPECT_EQ(address->GetOctets(), c.octets);
        EXPECT_EQ(address->FilledCount(), c.filled);
    }
}

TEST(ConnectDialog, PresetValuesFillTheFields) {
    // Properties mode loads existing values. The name becomes read-only, and stream2 selects index
    // 1.
    CConnectDialog dialog(ConnectMode::kProperties,
                          {"198.51.100.9", "8554", "op", "pw", "stream2", "Hall"});
    EXPECT_EQ(Control<platform::IpAddressEdit>(dialog, cid::kAddress)->GetOctets(),
              (platform::IpAddressEdit::Octets{198, 51, 100, 9}));
    EXPECT_EQ(Control<QLineEdit>(dialog, cid::kPort)->text(), "8554");
    EXPECT_EQ(Control<QComboBox>(dialog, cid::kStream)->currentIndex(), 1);
    EXPECT_TRUE(Control<QLineEdit>(dialog, cid::kName)->isReadOnly());
    EXPECT_EQ(Control<QLineEdit>(dialog, cid::kPassword)->echoMode(), QLineEdit::Password);
}

// Each test gets its own base folder. askYesNo always answers yes, so a delete goes through
// without a real question.
class SessionListDialogTest : public ::testing::Test {
protected:
    SessionListSetup MakeSetup() {
        SessionListSetup setup;
        setup.baseFolder = m_base.Path();
        setup.prompt = &m_prompt;
        setup.askYesNo = [](std::string_view) { return true; };
        return setup;
    }
    testing_support::TempFolder m_base{"session-dialog"};
    RecordingPrompt m_prompt;
};

TEST_F(SessionListDialogTest, NewSessionDeleteAndQuickConnectThroughTheButtons) {
    {
        // The inner scope destroys this list before a second list is built on the same folder.
        // That second list can only see the session through Config/Gate.ini.
        CListConnectDlg list(MakeSetup());
        list.show();
        EXPECT_EQ(list.windowTitle(), "Sessions");
        EXPECT_EQ(Control<QLabel>(list, lid::kStatus)->text(), "");
        auto* tree = Control<QTreeWidget>(list, lid::kTree);
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        EXPECT_EQ(tree->topLevelItem(0)->text(0), "Sessions");
        auto* finder = Control<QTableWidget>(list, lid::kFinderList);
        EXPECT_TRUE(finder->isColumnHidden(kFinderMac));
        EXPECT_EQ(finder->horizontalHeaderItem(kFinderIp)->text(), "IP Address");
        // "Stream Port" whole, not cut to "Stream P...".
        EXPECT_EQ(testing_support::CutTexts(*finder).join('\n').toStdString(), "");

        OnNextConnectDialog([](CConnectDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "New");
            for (int i = 0; i < 4; ++i) {
                Control<platform::IpAddressEdit>(dialog, cid::kAddress)
                    ->Field(i)
                    ->setText(i == 3 ? "7" : "10");
            }
            Fill(dialog, "op", "pw", "Gate");
            Control<QPushButton>(dialog, cid::kRun)->click();
        });
        Control<QPushButton>(list, lid::kNewSession)->click();
        ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
        // A session appears as its name followed by its address in parentheses, and the new
        // session becomes the current item.
        EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), "Gate (10.10.10.7)");
        EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0)->child(0));
    }
    EXPECT_TRUE(std::filesystem::exists(m_base.Path() + "/Config/Gate.ini"));

    CListConnectDlg again(MakeSetup());
    auto* tree = Control<QTreeWidget>(again, lid::kTree);
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    // Because askYesNo answers yes, Delete removes both the tree item and its ini file.
    Control<QPushButton>(again, lid::kDelete)->click();
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(m_base.Path() + "/Config/Gate.ini"));

    OnNextConnectDialog([](CConnectDialog& dialog) {
        EXPECT_FALSE(Control(dialog, cid::kName)->isVisible());
        Control<platform::IpAddressEdit>(dialog, cid::kAddress)
            ->SetOctets(platform::IpAddressEdit::Octets{198, 51, 100, 7});
        Fill(dialog, "op", "pw");
        Control<QPushButton>(dialog, cid::kRun)->click();
    });
    // A quick connect accepts the list with Result 1 and the name QUICK, and saves no ini file.
    Control<QPushButton>(again, lid::kQuickConnect)->click();
    EXPECT_EQ(again.result(), QDialog::Accepted);
    EXPECT_EQ(again.Result(), 1);
    EXPECT_EQ(again.Values().name, "QUICK");
    EXPECT_EQ(again.Values().host, "198.51.100.7");
    EXPECT_FALSE(std::filesystem::exists(m_base.Path() + "/Config/QUICK.ini"));
    EXPECT_TRUE(m_prompt.shown.empty());
}

// The fixture runs the test between a pair of network namespaces, with the fleet on the other
// side.
class SessionListNetnsTest : public testing_support::NetnsPairTest<> {};

TEST_F(SessionListNetnsTest, FindListsTheFleetAndADoubleClickFillsTheCamerasAddress) {
    // Three cameras. The second has a lower-case MAC, answers twice and also repeats in the other
    // letter case, yet the table still gets exactly one row for it.
    const std::string config = testing_support::TempPath("halvorin-fleet.json");
    testing_support::WriteFile(config, R"({"cameras": [
      {"mac": "00:1A:2B:00:00:0A", "board": 0, "firmware": "v2.0.1", "ip": "198.51.100.11",
       "mode": "static", "web_port": 80, "stream_port": 554},
      {"mac": "00:1a:2b:00:00:0b", "board": 1, "firmware": "v3.1", "ip": "198.51.100.12",
       "mode": "dynamic", "web_port": 8080, "stream_port": 8554, "find_replies": 2,
       "duplicate_other_case": true},
      {"mac": "00:1A:2B:00:00:0C", "board": 9, "firmware": "v0", "ip": "198.51.100.13",
       "mode": null, "web_port": 3080, "stream_port": 3554}
    ]})");
    testing_support::PeerProcess fleet("camfleet.py",
                                       testing_support::BroadcastFleetArguments(config, "60"));
    ASSERT_TRUE(fleet.Ready());

    testing_support::TempFolder base("session-finder");
    RecordingPrompt prompt;
    SessionListSetup setup;
    setup.baseFolder = base.Path();
    setup.prompt = &prompt;
    setup.timing.findTickMs = 50;  // the eleven ticks in about half a second
    CListConnectDlg list(std::move(setup));
    list.show();
    auto* find = Control<QPushButton>(list, lid::kFind);
    find->click();
    // While a search runs, the Find button reads Stop.
    EXPECT_EQ(find->text(), "Stop");
    // Runs the event loop until the search ends, for at most 10000 ms.
    ASSERT_TRUE(ProcessUntil([&] { return !list.Controller().Searching(); }, 10000));
    // front() is only evaluated when the check fails, which means the list is not empty.
    EXPECT_TRUE(prompt.shown.empty()) << prompt.shown.front();
    EXPECT_EQ(find->text(), "Find");
    EXPECT_EQ(Control<QLabel>(list, lid::kStatus)->text(), "3 device(s) found.");

    auto* table = Control<QTableWidget>(list, lid::kFinderList);
    ASSERT_EQ(table->rowCount(), 3);
    int chosen = -1;
    // Rows are compared as a set because replies can arrive in any order.
    std::set<std::pair<QString, QString>> found;
    for (int r = 0; r < table->rowCount(); ++r) {
        found.insert({table->item(r, kFinderIp)->text(), table->item(r, kFinderPort)->text()});
        if (table->item(r, kFinderIp)->text() == "198.51.100.12") {
            chosen = r;
        }
    }
    const std::set<std::pair<QString, QString>> expected = {
        {"198.51.100.11", "554"}, {"198.51.100.12", "8554"}, {"198.51.100.13", "3554"}};
    EXPECT_EQ(found, expected);
    ASSERT_GE(chosen, 0);

    platform::IpAddressEdit::Octets shown{};
    QString port;
    OnNextConnectDialog([&](CConnectDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Connect");
        shown = Control<platform::IpAddressEdit>(dialog, cid::kAddress)->GetOctets();
        port = Control<QLineEdit>(dialog, cid::kPort)->text();
        Fill(dialog, "op", "pw");
        Control<QPushButton>(dialog, cid::kRun)->click();
    });
    // A double-click on the address cell opens Connect with that camera's address and port already
    // filled in.
    emit table->cellDoubleClicked(chosen, kFinderIp);
    EXPECT_EQ(shown, (platform::IpAddressEdit::Octets{198, 51, 100, 12}));
    EXPECT_EQ(port, "8554");
    EXPECT_EQ(list.result(), QDialog::Accepted);
    // The result takes stream1 by default and the QUICK name, with 0 as its last field.
    EXPECT_EQ(list.Values(),
              (SessionResult{"198.51.100.12", "8554", "op", "pw", "stream1", "QUICK", 0}));
    std::remove(config.c_str());
}

// A second responder on the camera's link: one host answers for a real camera's MAC with its own
// address, another camera's replies come from an address they do not name, a third camera's
// address is named by a second sender too. Each doubt is seen in the row as drawn, the address
// cell holding the address alone; a double-click on a doubtful row asks before Connect opens.
TEST_F(SessionListNetnsTest, ForgedAnswersAreMarkedInTheFinderList) {
    const std::string config = testing_support::TempPath("halvorin-forged.json");
    // The entries give one MAC with two addresses, a reply sent from an address the camera does
    // not name, and a MAC that answers twice from different senders. A second MAC also names an
    // address that a real camera already uses.
    testing_support::WriteFile(config, R"({"cameras": [
      {"mac": "00:1A:2B:00:00:0A", "ip": "198.51.100.99"},
      {"mac": "00:1a:2b:00:00:0a", "ip": "198.51.100.11", "delay_ms": 100},
      {"mac": "00:1A:2B:00:00:0B", "ip": "198.51.100.12", "reply_from": "198.51.100.9"},
      {"mac": "00:1A:2B:00:00:0C", "ip": "198.51.100.13"},
      {"mac": "00:1A:2B:00:00:0D", "ip": "198.51.100.14"},
      {"mac": "00:1A:2B:00:00:0D", "ip": "198.51.100.14", "reply_from": "198.51.100.66",
       "delay_ms": 100},
      {"mac": "00:1A:2B:00:00:0E", "ip": "198.51.100.13", "reply_from": "198.51.100.201",
       "delay_ms": 100}
    ]})");
    testing_support::PeerProcess fleet("camfleet.py",
                                       testing_support::BroadcastFleetArguments(config, "60"));
    ASSERT_TRUE(fleet.Ready());

    testing_support::TempFolder base("session-forged");
    RecordingPrompt prompt;
    SessionListSetup setup;
    setup.baseFolder = base.Path();
    setup.prompt = &prompt;
    setup.timing.findTickMs = 50;
    std::vector<std::string> questions;
    // Records each question and answers no, so a doubtful row never reaches Connect.
    setup.askYesNo = [&](std::string_view question) {
        questions.emplace_back(question);
        return false;
    };
    CListConnectDlg list(std::move(setup));
    list.show();
    Control<QPushButton>(list, lid::kFind)->click();
    ASSERT_TRUE(ProcessUntil([&] { return !list.Controller().Searching(); }, 10000));
    // Another MAC's answer from .201 naming .13 marks the real camera's row at .13 too.
    EXPECT_EQ(Control<QLabel>(list, lid::kStatus)->text(),
              "5 device(s) found. In doubt: 198.51.100.99 (conflict: 2 addresses, the other "
              "198.51.100.11); 198.51.100.12 "
              "(reply came from 198.51.100.9); 198.51.100.13 (2 senders named this address); and "
              "2 more.");

    auto* table = Control<QTableWidget>(list, lid::kFinderList);
    const QHeaderView* header = table->horizontalHeader();
    // The reply column is whichever column is drawn just right of the address. It is found through
    // the header because logical and visual column order can differ.
    const int beside = header->logicalIndex(header->visualIndex(kFinderIp) + 1);
    std::set<std::tuple<std::string, std::string, std::string>> shown;
    int doubtful = -1;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QString tooltip = table->item(r, kFinderIp)->toolTip();
        shown.insert({table->item(r, kFinderIp)->text().toStdString(),
                      table->item(r, beside)->text().toStdString(), tooltip.toStdString()});
        if (table->item(r, kFinderIp)->text() == "198.51.100.12") {
            doubtful = r;
        }
    }
    // Both rows at the shared address are doubtful, each with its own tooltip. The tooltips, not
    // the address cells, carry the reasons.
    const std::set<std::tuple<std::string, std::string, std::string>> expected = {
        {"198.51.100.99", "Doubtful", "(conflict: 2 addresses, the other 198.51.100.11)"},
        {"198.51.100.12", "Doubtful", "(reply came from 198.51.100.9)"},
        {"198.51.100.13", "Doubtful", "(2 senders named this address)"},
        {"198.51.100.13", "Doubtful",
         "(reply came from 198.51.100.201) (2 senders named this address)"},
        {"198.51.100.14", "Doubtful",
         "(reply came from 198.51.100.66) (2 senders named this address)"},
    };
    EXPECT_EQ(shown, expected);
    for (const auto& [address, reply, why] : shown) {
        // Prints each row to the test log, so the drawn values can be seen on failure.
        std::printf("row: %s  %s  %s\n", address.c_str(), reply.c_str(), why.c_str());
    }
    EXPECT_EQ(header->model()->headerData(beside, Qt::Horizontal).toString(), "Reply");
    EXPECT_EQ(testing_support::CutTexts(*table).join('\n').toStdString(), "");

    // No: Connect stays unopened, so no password goes to the doubtful address.
    ASSERT_GE(doubtful, 0);
    bool connectOpened = false;
    bool looked = false;
    // If a modal dialog is up 100 ms later, it is recorded and rejected so the loop is not left
    // blocked.
    QTimer::singleShot(100, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            connectOpened = true;
            dialog->reject();
        }
        looked = true;
    });
    // The double-click asks first; the answer no stops the connect dialog from opening.
    emit table->cellDoubleClicked(doubtful, kFinderIp);
    // Runs the event loop until the timer has looked, for at most 5000 ms.
    ProcessUntil([&] { return looked; }, 5000);
    EXPECT_FALSE(connectOpened);
    EXPECT_EQ(list.Result(), 0);
    ASSERT_EQ(questions.size(), 1u);
    // The single question names the address and repeats the same reason shown in the row.
    EXPECT_NE(questions[0].find("198.51.100.12 is in doubt (reply came from 198.51.100.9)"),
              std::string::npos)
        << questions[0];
    std::remove(config.c_str());
}

}  // namespace
}  // namespace viewer
