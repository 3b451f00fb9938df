// The network-settings dialogs on the offscreen platform: their controls by mode, pictures of
// both, and changes of simulated cameras between two namespaces through Sevrano's window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "finder/app/ip_change_multiple_dlg.h"
#include "finder/app/ip_change_single_dlg.h"
#include "finder/app/sevrano_dlg.h"
#include "finder/core/tests/setup_fakes.h"
#include "platform/qt/ip_address_edit.h"
#include "testing/netns_pair.h"
#include "testing/peer_process.h"
#include "testing/qt_widgets.h"
#include "testing/recording_fakes.h"

namespace {

using finder::fakes::FakeCredentials;
using finder::fakes::RecordingLink;
using testing_support::RecordingPrompt;
namespace single_id = finder::ip_change_id;
namespace multiple_id = finder::ip_change_multiple_id;
using testing_support::Control;
using testing_support::ModalWatchdog;
using testing_support::OnNextDialog;
using testing_support::ProcessUntil;

void SetIpField(QWidget& dialog, int controlId, int field, const char* text) {
    Control<platform::IpAddressEdit>(dialog, controlId)
        ->Field(field)
        ->setText(QString::fromLatin1(text));
}

// A picture of the dialog, kept beside the test for a look.
void SavePicture(QWidget& widget, const char* name) {
    // grab() renders the widget into a pixmap even on the offscreen platform, so a null image
    // means nothing was drawn. The width floor of 300 catches a dialog whose layout collapsed. The
    // name is relative, so the file lands in the test run's working directory.
    const QImage picture = widget.grab().toImage();
    ASSERT_FALSE(picture.isNull());
    EXPECT_GE(picture.width(), 300);
    EXPECT_TRUE(picture.save(QString::fromLatin1(name), "PNG"));
}

// These are the settings every single-dialog test is seeded with. The mode value 1 is the one that
// shows the Static button checked, and 80 and 554 are the web and stream ports the dialog
// displays.
finder::CameraSettings Listed() {
    return {"198.51.100.11", "255.255.255.0", "198.51.100.1", 1, "80", "554"};
}

// One table of cases runs the same checks in the three modes. Only the title, the first button's
// text, the user id shown and whether the batch controls are visible differ between them. Change
// mode puts the MAC in the title and labels its button "Change"; edit-row and batch modes label it
// "Save".
TEST(IpChangeDialogsTest, SingleDialogByMode) {
    const struct {
        finder::IpChangeMode mode;
        const char* title;
        const char* button;
        bool batch;
        // A null picture means no PNG is saved for that case.
        const char* picture;
    } cases[] = {
        {finder::IpChangeMode::kChange, "IP Change     [ 00:1A:2B:00:00:0A ]", "Change", false,
         "ip-change-single.png"},
        {finder::IpChangeMode::kEditRow, "IP Change", "Save", false, nullptr},
        {finder::IpChangeMode::kBatch, "IP Change", "Save", true, "ip-change-batch.png"},
    };
    for (const auto& c : cases) {
        // Adds the case's title to any failure reported in this pass of the loop.
        SCOPED_TRACE(c.title);
        FakeCredentials credentials;
        RecordingPrompt prompt;
        // There is no link, so nothing can be sent from these dialogs. The user id "row" appears
        // in the dialog only in edit-row mode; the other modes show "admin" instead.
        finder::IpChangeSetup setup{c.mode, "00:1A:2B:00:00:0A", Listed(), "row", "pw", nullptr,
                                    {}};
        CIPChangeSingleDlg dialog(setup, credentials, prompt);
        // The dialog must be shown before the isVisible checks below, because Qt reports any child
        // of an unshown window as invisible.
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(Control<QPushButton>(dialog, single_id::kButton1)->text(), c.button);
        EXPECT_EQ(Control<QPushButton>(dialog, single_id::kCancel)->text(), "Cancel");
        auto* ip = Control<platform::IpAddressEdit>(dialog, single_id::kIpAddress);
        ASSERT_NE(ip, nullptr);
        // The address from Listed(), split into its four octets.
        EXPECT_EQ(ip->GetOctets(), (platform::IpAddressEdit::Octets{198, 51, 100, 11}));
        EXPECT_TRUE(Control<QRadioButton>(dialog, single_id::kStatic)->isChecked());
        EXPECT_EQ(Control<QLineEdit>(dialog, single_id::kWebPort)->text(), "80");
        EXPECT_TRUE(Control<QLineEdit>(dialog, single_id::kStreamPort)->isReadOnly());
        EXPECT_EQ(Control<QLineEdit>(dialog, single_id::kUserId)->text(),
                  c.mode == finder::IpChangeMode::kEditRow ? "row" : "admin");
        EXPECT_EQ(Control<QLineEdit>(dialog, single_id::kPassword)->echoMode(),
                  QLineEdit::Password);
        // The batch controls start at last address 253 and step "1", and the step list holds ten
        // choices.
        EXPECT_EQ(Control<QLineEdit>(dialog, single_id::kLastAddress)->text(), "253");
        EXPECT_EQ(Control<QComboBox>(dialog, single_id::kStep)->count(), 10);
        EXPECT_EQ(Control<QComboBox>(dialog, single_id::kStep)->currentText(), "1");
        // The last-address box, step, same-value box and tilde are visible only in batch mode. The
        // control id is streamed so that a failure names which one is wrong.
        for (int batchControl : {single_id::kLastAddress, single_id::kStep, single_id::kSameValue,
                                 single_id::kTilde}) {
            EXPECT_EQ(Control(dialog, batchControl)->isVisible(), c.batch) << batchControl;
        }
        if (c.picture != nullptr) {
            SavePicture(dialog, c.picture);
        }
        // Dynamic disables both the address entry and the step choice, and going back to Static
        // enables the address again. With Static on, checking "same value" disables the
        // last-address box.
        Control<QRadioButton>(dialog, single_id::kDynamic)->click();
        EXPECT_FALSE(ip->isEnabled());
        EXPECT_FALSE(Control(dialog, single_id::kStep)->isEnabled());
        Control<QRadioButton>(dialog, single_id::kStatic)->click();
        EXPECT_TRUE(ip->isEnabled());
        Control<QCheckBox>(dialog, single_id::kSameValue)->click();
        EXPECT_FALSE(Control(dialog, single_id::kLastAddress)->isEnabled());
    }
}

// Port 65616 is refused with the invalid-web-port prompt, and the dialog stays open with nothing
// sent. A valid port then sends exactly one message. While it waits, the dialog disables Change
// and the address but keeps Cancel enabled. Cancel rejects the dialog and leaves the link's target
// null.
TEST(IpChangeDialogsTest, SingleDialogRefusesABadPortAndStaysOpen) {
    FakeCredentials credentials;
    RecordingPrompt prompt;
    RecordingLink link;
    finder::IpChangeSetup setup{
        finder::IpChangeMode::kChange, "00:1A:2B:00:00:0A", Listed(), "", "", &link, {}};
    CIPChangeSingleDlg dialog(setup, credentials, prompt);
    dialog.show();
    // 65616 is above 65535, the largest value a 16-bit port number can hold.
    Control<QLineEdit>(dialog, single_id::kWebPort)->setText("65616");
    Control<QPushButton>(dialog, single_id::kButton1)->click();
    EXPECT_EQ(prompt.shown, std::vector<std::string>{finder::kInvalidWebPortText});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(link.sent.empty());

    Control<QLineEdit>(dialog, single_id::kWebPort)->setText("3080");
    Control<QPushButton>(dialog, single_id::kButton1)->click();
    // ASSERT stops the test here, so the later checks never run against a send that did not
    // happen.
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_FALSE(Control(dialog, single_id::kButton1)->isEnabled());
    EXPECT_FALSE(Control(dialog, single_id::kIpAddress)->isEnabled());
    EXPECT_TRUE(Control(dialog, single_id::kCancel)->isEnabled());
    Control<QPushButton>(dialog, single_id::kCancel)->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(link.target, nullptr);
}

// Blanking the gateway's last box is refused before anything is sent. The prompt names the field,
// "Default Gateway", and the dialog stays open with the focus in the blank box.
TEST(IpChangeDialogsTest, SingleDialogRefusesAnAddressWithABlankBox) {
    FakeCredentials credentials;
    RecordingPrompt prompt;
    RecordingLink link;
    finder::IpChangeSetup setup{
        finder::IpChangeMode::kChange, "00:1A:2B:00:00:0A", Listed(), "", "", &link, {}};
    CIPChangeSingleDlg dialog(setup, credentials, prompt);
    dialog.show();
    SetIpField(dialog, single_id::kGateway, 3, "");
    Control<QPushButton>(dialog, single_id::kButton1)->click();
    EXPECT_EQ(prompt.shown,
              std::vector<std::string>{"Default Gateway: the address is incomplete."});
    EXPECT_TRUE(link.sent.empty());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.focusWidget(),
              Control<platform::IpAddressEdit>(dialog, single_id::kGateway)->Field(3))
        << "the blank box takes the focus";
}

TEST(IpChangeDialogsTest, MultipleDialogShowsRowsAndChangedCellsInRed) {
    FakeCredentials credentials;
    RecordingPrompt prompt;
    RecordingLink link;
    std::vector<finder::ListedCamera> cameras;
    for (int i = 0; i < 3; ++i) {
        finder::ListedCamera c;
        c.listRow = i;
        // Status is empty, then MAC 00:1A:2B:00:00:01 to 03, addresses .11 to .13, and the same
        // mask, gateway, mode and ports, in the order of the eight headers checked below.
        c.texts = {"",
                   "00:1A:2B:00:00:0" + std::to_string(i + 1),
                   "198.51.100." + std::to_string(11 + i),
                   "255.255.255.0",
                   "198.51.100.1",
                   "Static",
                   "80",
                   "554"};
        cameras.push_back(c);
    }
    IpChangeDialogsSetup setup{&prompt, &credentials, &link, nullptr, {}, {}};
    CIPChangeMultipleDlg dialog(setup, cameras, {}, nullptr, 0);
    dialog.show();
    QTableWidget* list = dialog.List();
    // The table carries its control id, as a decimal string, as its object name.
    ASSERT_EQ(list->objectName(), QString::number(multiple_id::kChangeList));
    ASSERT_EQ(list->rowCount(), 3);
    const char* titles[] = {"Status",  "Mac Address", "IP Address", "Subnet Mask",
                            "Gateway", "IP Mode",     "Web Port",   "Stream Port"};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(list->horizontalHeaderItem(c)->text(), titles[c]);
    }
    EXPECT_EQ(list->item(2, finder::kColumnIpAddress)->text(), "198.51.100.13");

    // The handler fills and accepts the batch dialog that the Batch click opens. It must be
    // registered before that click, because the click does not return until the dialog has closed
    // and the checks below run.
    OnNextDialog<CIPChangeSingleDlg>([](CIPChangeSingleDlg& batch) {
        EXPECT_EQ(batch.windowTitle(), "IP Change");
        SetIpField(batch, single_id::kIpAddress, 3, "21");
        Control<QLineEdit>(batch, single_id::kLastAddress)->setText("22");
        Control<QLineEdit>(batch, single_id::kWebPort)->setText("3080");
        Control<QPushButton>(batch, single_id::kButton1)->click();
    });
    // The watchdog lives until the end of the test, so it covers the modal batch dialog opened by
    // the next click.
    ModalWatchdog watchdog(20000);
    Control<QPushButton>(dialog, multiple_id::kBatch)->click();
    // Trace with start .21, last address 22 and step 1: row 0 gets .21 and row 1 gets .22. Row 2
    // would be .23, which is past 22, so it keeps .13 and its web port 80.
    EXPECT_EQ(list->item(0, finder::kColumnIpAddress)->text(), "198.51.100.21");
    EXPECT_EQ(list->item(1, finder::kColumnIpAddress)->text(), "198.51.100.22");
    EXPECT_EQ(list->item(2, finder::kColumnIpAddress)->text(), "198.51.100.13")
        << "past the last address";
    EXPECT_EQ(list->item(2, finder::kColumnWebPort)->text(), "80");
    // Only cells the batch changed are drawn in this red: row 0's address and web port. Row 0's
    // unchanged mask and all of the untouched row 2 keep their normal colour.
    const QColor red(210, 0, 0);
    EXPECT_EQ(list->item(0, finder::kColumnIpAddress)->foreground().color(), red);
    EXPECT_EQ(list->item(0, finder::kColumnWebPort)->foreground().color(), red);
    EXPECT_NE(list->item(0, finder::kColumnSubnetMask)->foreground().color(), red);
    EXPECT_NE(list->item(2, finder::kColumnIpAddress)->foreground().color(), red);
    SavePicture(dialog, "ip-change-multiple.png");

    // After Change, a single message has been sent and the other rows are still pending. Cancel is
    // disabled during this wait, and reject(), which Escape calls, does not close the dialog.
    Control<QPushButton>(dialog, multiple_id::kChange)->click();
    EXPECT_EQ(link.sent.size(), 1u);
    EXPECT_FALSE(Control(dialog, multiple_id::kCancel)->isEnabled());
    dialog.reject();  // Escape: the rows are still waiting
    EXPECT_TRUE(dialog.isVisible());
}

// Between two namespaces (tools/netns/pair-run): the fleet on the other host, Sevrano here.
class IpChangeNetnsTest : public testing_support::NetnsPairTest<> {
protected:
    // Writes the given camera objects into a config file, starts the fleet script on port 2999
    // with a lifetime of 120, and opens the window with short timings. Its ASSERT can only return
    // from this helper, so each test wraps the call in ASSERT_NO_FATAL_FAILURE to stop on failure.
    void StartFleet(const std::string& cameras) {
        // The file is named after the running test, so each test gets its own config, and TearDown
        // removes it.
        m_config = testing_support::TempPath(
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".json");
        testing_support::WriteFile(m_config, "{\"cameras\": [" + cameras + "]}");
        m_fleet = std::make_unique<testing_support::PeerProcess>(
            "camfleet.py", std::vector<std::string>{"--bind", "0.0.0.0", "--port", "2999",
                                                    "--config", m_config, "--lifetime", "120"});
        ASSERT_TRUE(m_fleet->Ready());
        SevranoSetup setup;
        setup.prompt = &m_prompt;
        setup.timing.findTickMs = 50;
        setup.ipChange = {100, 50, 50};
        setup.ipChangeMultiple = {1500, 100};
        // Each question is recorded and answered No by returning false. When a multiple dialog is
        // open, each row's status cell 0 is copied into m_outcome under its MAC at the moment of
        // asking.
        setup.ask = [this](std::string_view question) {
            m_questions.emplace_back(question);
            if (m_multiple != nullptr) {
                for (const finder::ChangeRow& row : m_multiple->Controller().Rows()) {
                    m_outcome[row.cells[finder::kColumnMac]] = row.cells[0];
                }
            }
            return false;
        };
        m_window = std::make_unique<CSevranoDlg>(std::move(setup));
        m_window->show();
    }

    // m_config stays empty when StartFleet never ran, and then there is no file to remove.
    void TearDown() override {
        m_window.reset();
        m_fleet.reset();
        if (!m_config.empty()) {
            std::remove(m_config.c_str());
        }
    }

    // The list after a search, by MAC: IP address and web port.
    std::map<std::string, std::pair<std::string, std::string>> Find() {
        // The search is waited for for up to 10000. EXPECT rather than ASSERT means the list is
        // returned even if the search did not end in time.
        Control<QPushButton>(*m_window, finder::sevrano_id::kFind)->click();
        EXPECT_TRUE(ProcessUntil([&] { return !m_window->Controller().Searching(); }, 10000));
        return Listed();
    }
    // Rows are keyed by MAC, so two rows with the same MAC text would fold into one entry, with
    // the later row winning.
    std::map<std::string, std::pair<std::string, std::string>> Listed() const {
        std::map<std::string, std::pair<std::string, std::string>> rows;
        for (const finder::CameraRow& row : m_window->Controller().Rows()) {
            rows[row.texts[finder::kColumnMac]] = {row.texts[finder::kColumnIpAddress],
                                                   row.texts[finder::kColumnWebPort]};
        }
        return rows;
    }

    // The list's rows as the window shows them, for the log: MAC, address, web port, and the
    // doubt beside them.
    std::vector<std::string> Rows() const {
        // Each row and the status line are also printed to stdout, so the test log shows the list
        // as it was.
        std::vector<std::string> rows;
        for (const finder::CameraRow& row : m_window->Controller().Rows()) {
            rows.push_back(row.texts[finder::kColumnMac] + "  " +
                           row.texts[finder::kColumnIpAddress] + "  " +
                           row.texts[finder::kColumnWebPort] + "  " + row.mark);
        }
        for (const std::string& row : rows) {
            std::printf("row: %s\n", row.c_str());
        }
        std::printf("status: %s\n", m_window->Controller().StatusText().c_str());
        return rows;
    }

    // Batch from 198.51.100.<start> with web port 3080 over every listed camera, then Change.
    void ChangeAllByBatch(const char* start = "21") {
        // Selects every row, then runs Change. The nested handlers click Batch in the multiple
        // dialog, fill the batch dialog with the start octet and web port 3080, and then click
        // Change.
        m_window->Controller().OnSelectAll();
        OnNextDialog<CIPChangeMultipleDlg>([this, start](CIPChangeMultipleDlg& dialog) {
            // m_multiple lets the ask callback read the dialog's rows. It is valid only while
            // OnChange runs and is cleared afterwards, so a later question never reads a closed
            // dialog.
            m_multiple = &dialog;
            // Registered before the Batch click below, because that click opens this dialog
            // modally.
            OnNextDialog<CIPChangeSingleDlg>([start](CIPChangeSingleDlg& batch) {
                SetIpField(batch, single_id::kIpAddress, 3, start);
                Control<QLineEdit>(batch, single_id::kWebPort)->setText("3080");
                Control<QPushButton>(batch, single_id::kButton1)->click();
            });
            Control<QPushButton>(dialog, multiple_id::kBatch)->click();
            Control<QPushButton>(dialog, multiple_id::kChange)->click();
        });
        // This watchdog covers both nested modal dialogs for as long as OnChange runs.
        ModalWatchdog watchdog(60000);
        m_window->Controller().OnChange();
        m_multiple = nullptr;
    }

    RecordingPrompt m_prompt;
    std::string m_config;
    std::unique_ptr<testing_support::PeerProcess> m_fleet;
    std::unique_ptr<CSevranoDlg> m_window;
    CIPChangeMultipleDlg* m_multiple = nullptr;
    std::vector<std::string> m_questions;
    std::map<std::string, std::string> m_outcome;  // row status by MAC at the question
};

// One camera at .11 is changed to .31 with web port 3080 through the single dialog, whose title
// carries its MAC. No prompt appears. The list shows the new values as soon as Change returns, and
// a fresh Find sees the same values.
TEST_F(IpChangeNetnsTest, OneCameraIsFoundAgainAtItsNewAddress) {
    ASSERT_NO_FATAL_FAILURE(StartFleet(R"({"mac": "00:1A:2B:00:00:0A", "ip": "198.51.100.11",
        "gateway": "198.51.100.1", "web_port": 80, "stream_port": 554})"));
    ASSERT_EQ(Find().size(), 1u);
    m_window->Controller().SetChecked(0, true);
    OnNextDialog<CIPChangeSingleDlg>([](CIPChangeSingleDlg& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "IP Change     [ 00:1A:2B:00:00:0A ]");
        SetIpField(dialog, single_id::kIpAddress, 3, "31");
        Control<QLineEdit>(dialog, single_id::kWebPort)->setText("3080");
        Control<QPushButton>(dialog, single_id::kButton1)->click();
    });
    {
        ModalWatchdog watchdog(30000);
        m_window->Controller().OnChange();
    }
    // gtest builds the streamed message only when the expectation fails, so front() is reached
    // only when shown is not empty.
    EXPECT_TRUE(m_prompt.shown.empty()) << m_prompt.shown.front();
    using Row = std::pair<std::string, std::string>;
    EXPECT_EQ(Listed()["00:1A:2B:00:00:0A"], (Row{"198.51.100.31", "3080"}));
    EXPECT_EQ(Find()["00:1A:2B:00:00:0A"], (Row{"198.51.100.31", "3080"}))
        << "the camera answers with its new settings";
}

TEST_F(IpChangeNetnsTest, FiveCamerasByBatchAreEachConfirmed) {
    std::string cameras;
    for (int i = 1; i <= 5; ++i) {
        cameras += std::string(i > 1 ? "," : "") + R"({"mac": "00:1A:2B:00:00:0)" +
                   std::to_string(i) + R"(", "ip": "198.51.100.1)" + std::to_string(i) + "\"}";
    }
    ASSERT_NO_FATAL_FAILURE(StartFleet(cameras));
    ASSERT_EQ(Find().size(), 5u);
    ChangeAllByBatch();
    // The single question is the one asked at the end of the batch, and every row's status reads
    // "Complete." at that moment.
    EXPECT_EQ(m_questions.size(), 1u);
    ASSERT_EQ(m_outcome.size(), 5u);
    for (const auto& [mac, status] : m_outcome) {
        EXPECT_EQ(status, "Complete.") << mac;
    }
    const auto listed = Listed();
    const auto found = Find();
    // The list left after the change must match what a new search hears from the cameras.
    EXPECT_EQ(found, listed) << "the list holds what the cameras now report";
    std::set<std::string> addresses;
    for (const auto& [mac, row] : found) {
        addresses.insert(row.first);
        EXPECT_EQ(row.second, "3080") << mac;
    }
    // The addresses are compared as a set, so the order in which rows received .21 to .25 does not
    // matter.
    EXPECT_EQ(addresses, (std::set<std::string>{"198.51.100.21", "198.51.100.22", "198.51.100.23",
                                                "198.51.100.24", "198.51.100.25"}));
    EXPECT_TRUE(m_prompt.shown.empty()) << m_prompt.shown.front();
}

// Camera 02 ("vanish") stops answering, and camera 03 has another password. They end as Timeout
// and Permission denied, while 01 and 04 complete. The list keeps 02 and 03 at their old
// addresses. A new Find no longer hears 02, still finds 03 at .13, and finds 01 and 04 at new
// addresses with web port 3080.
TEST_F(IpChangeNetnsTest, SilentAndRefusingCamerasLeaveTheOthersChanged) {
    ASSERT_NO_FATAL_FAILURE(StartFleet(R"(
        {"mac": "00:1A:2B:00:00:01", "ip": "198.51.100.11"},
        {"mac": "00:1A:2B:00:00:02", "ip": "198.51.100.12", "setup": "vanish"},
        {"mac": "00:1A:2B:00:00:03", "ip": "198.51.100.13", "password": "other"},
        {"mac": "00:1A:2B:00:00:04", "ip": "198.51.100.14"})"));
    ASSERT_EQ(Find().size(), 4u);
    ChangeAllByBatch();
    EXPECT_EQ(m_questions.size(), 1u) << "the batch completes despite the two";
    const std::map<std::string, std::string> outcome = {
        {"00:1A:2B:00:00:01", "Complete."},
        {"00:1A:2B:00:00:02", "Timeout."},
        {"00:1A:2B:00:00:03", "Error: Permission denied. (Please, check your ID or Password.)"},
        {"00:1A:2B:00:00:04", "Complete."},
    };
    EXPECT_EQ(m_outcome, outcome);
    auto listed = Listed();
    EXPECT_EQ(listed["00:1A:2B:00:00:02"].first, "198.51.100.12");
    EXPECT_EQ(listed["00:1A:2B:00:00:03"].first, "198.51.100.13");
    EXPECT_EQ(listed["00:1A:2B:00:00:03"].second, "80");
    auto found = Find();
    // count() is used because operator[] would insert an empty entry for the missing MAC.
    EXPECT_EQ(found.count("00:1A:2B:00:00:02"), 0u) << "it answers nothing any more";
    EXPECT_EQ(found["00:1A:2B:00:00:03"].first, "198.51.100.13");
    for (const char* mac : {"00:1A:2B:00:00:01", "00:1A:2B:00:00:04"}) {
        // Neither changed camera may have ended up at .13, the address camera 03 still holds.
        EXPECT_NE(found[mac].first, listed["00:1A:2B:00:00:03"].first);
        EXPECT_EQ(found[mac], listed[mac]) << mac;
        EXPECT_EQ(found[mac].second, "3080");
    }
}

// A camera that applies another address than the one sent (.151 for .150) beside one that takes
// .151 as asked: its dialog row reads "Error." beside the planned address, the main list shows
// the address the camera holds at once, and both rows are marked as sharing it, each naming the
// other camera; a new Find finds and marks them the same.
TEST_F(IpChangeNetnsTest, ACameraThatTookAnotherAddressIsListedWhereItIsAndMarked) {
    // Two cameras at .100 and .101, where 01 applies another address than the one it is sent. A
    // batch from 150 plans .150 for 01 and .151 for 02. 01 ends at .151 too, so its row reads
    // "Error." and both rows end up marked, each naming the other.
    ASSERT_NO_FATAL_FAILURE(StartFleet(R"(
        {"mac": "00:1A:2B:00:00:01", "ip": "198.51.100.100", "setup": "applied-differently"},
        {"mac": "00:1A:2B:00:00:02", "ip": "198.51.100.101"})"));
    ASSERT_EQ(Find().size(), 2u);
    // The batch fills the rows in list order: the camera that applies differently first.
    m_window->Controller().OnColumnClick(finder::kColumnMac);
    // Prints the list before the change to the log.
    Rows();
    ChangeAllByBatch("150");
    const std::map<std::string, std::string> outcome = {{"00:1A:2B:00:00:01", "Error."},
                                                        {"00:1A:2B:00:00:02", "Complete."}};
    EXPECT_EQ(m_outcome, outcome);
    const std::vector<std::string> marked = {
        "00:1A:2B:00:00:01  198.51.100.151  3080  (2 cameras hold this address, the other "
        "00:1A:2B:00:00:02)",
        "00:1A:2B:00:00:02  198.51.100.151  3080  (2 cameras hold this address, the other "
        "00:1A:2B:00:00:01)"};
    EXPECT_EQ(Rows(), marked) << "the list as the cameras now hold it";
    // The status line names the shared address as in doubt.
    EXPECT_NE(m_window->Controller().StatusText().find("In doubt: 198.51.100.151"),
              std::string::npos);

    ASSERT_EQ(Find().size(), 2u);
    // The list is sorted by MAC again so the rows compare in the same order as marked.
    m_window->Controller().OnColumnClick(finder::kColumnMac);
    EXPECT_EQ(Rows(), marked) << "a new search finds them there";
    EXPECT_TRUE(m_prompt.shown.empty()) << m_prompt.shown.front();
}

}  // namespace
