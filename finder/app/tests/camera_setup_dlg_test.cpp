// The update and reboot dialog and its small dialogs on the offscreen platform, and simulated
// cameras updated, rebooted and found again through Sevrano's window between two namespaces.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "discovery/md5.h"
#include "finder/app/camera_setup_dlg.h"
#include "finder/app/sevrano_dlg.h"
#include "finder/app/update_small_dlgs.h"
#include "finder/core/firmware_body.h"
#include "finder/core/tests/firmware_fleet.h"
#include "platform/qt/ip_address_edit.h"
#include "platform/qt/qt_dispatcher.h"
#include "testing/camera_fleet.h"
#include "testing/loopback_camera.h"
#include "testing/netns_pair.h"
#include "testing/peer_process.h"
#include "testing/qt_widgets.h"
#include "testing/recording_fakes.h"
#include "testing/test_process.h"

namespace {

using testing_support::RecordingPrompt;
namespace setup_id = finder::camera_setup_id;
namespace small_id = update_small_id;
using testing_support::Control;
using testing_support::ModalWatchdog;
using testing_support::OnNextDialog;
using testing_support::ProcessUntil;

// Builds a main-window row the way the camera list hands it to the update dialog: index text " 1",
// a static IP mode, the given board type, and checked. The checked flag is why
// ControlsColumnsAndRows finds the first check box ticked.
finder::CameraRow Listed(const char* mac, const char* ip, const char* board) {
    finder::CameraRow row;
    row.texts[finder::kColumnIndex] = " 1";
    row.texts[finder::kColumnMac] = mac;
    row.texts[finder::kColumnIpAddress] = ip;
    row.texts[finder::kColumnIpMode] = "Static";
    row.texts[finder::kColumnType] = board;
    row.checked = true;
    return row;
}

// Fixture for the dialogs on their own. It supplies a recording prompt and a Qt dispatcher, and an
// ask callback whose answers the test controls. Temporary files made through File are deleted in
// TearDown.
class CameraSetupDlgTest : public ::testing::Test {
protected:
    // mainRows goes straight to the dialog's constructor. ControlsColumnsAndRows passes 12 with
    // two rows and still expects two table rows, so mainRows does not set the row count.
    std::unique_ptr<CCameraSetupDlg> Open(const std::vector<finder::CameraRow>& rows,
                                          int mainRows = 2) {
        CameraSetupDlgSetup setup;
        setup.prompt = &m_prompt;
        setup.dispatcher = &m_dispatcher;
        // Every Yes/No question is recorded in m_questions and answered with m_answer, so a test
        // can check what was asked as well as steer the answer.
        setup.ask = [this](std::string_view q) {
            m_questions.emplace_back(q);
            return m_answer;
        };
        return std::make_unique<CCameraSetupDlg>(setup, rows, mainRows);
    }
    // Writes the bytes to a temporary path and remembers it. TearDown runs even after a failed
    // ASSERT ends the test body, so the file is deleted either way.
    std::string File(const std::string& name, const std::string& bytes) {
        std::string path = testing_support::TempPath(name);
        testing_support::WriteFile(path, bytes);
        m_files.push_back(path);
        return path;
    }
    void TearDown() override {
        for (const std::string& path : m_files)
            std::remove(path.c_str());
    }

    RecordingPrompt m_prompt;
    platform::QtDispatcher m_dispatcher;
    std::vector<std::string> m_questions;
    // The answer given to every question; true means yes, so confirmations go ahead unless a test
    // sets it false.
    bool m_answer = true;
    std::vector<std::string> m_files;
};

// Checks the dialog's title, its four buttons by control id, the list's columns and widths, and
// the read-only log. It also checks that unticking a row in the view reaches the controller.
TEST_F(CameraSetupDlgTest, ControlsColumnsAndRows) {
    auto dialog = Open({Listed("00:1A:2B:00:00:11", "198.51.100.11", "Olvik"),
                        Listed("00:1A:2B:00:00:12", "198.51.100.12", "Rundel")},
                       12);
    EXPECT_EQ(dialog->windowTitle(), "Update");
    const std::map<int, QString> buttons = {{setup_id::kUpdate, "Update"},
                                            {setup_id::kReboot, "Reboot"},
                                            {setup_id::kClose, "Close"},
                                            {setup_id::kAuthentication, "Authentication"}};
    for (const auto& [controlId, text] : buttons) {
        auto* button = Control<QPushButton>(*dialog, controlId);
        ASSERT_NE(button, nullptr) << controlId;
        EXPECT_EQ(button->text(), text);
    }
    auto* list = Control<QTableWidget>(*dialog, setup_id::kList);
    ASSERT_NE(list, nullptr);
    // Two rows for the two cameras passed, although mainRows was 12.
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->horizontalHeaderItem(finder::kSetupStatus)->text(), " Status");
    EXPECT_EQ(list->columnWidth(finder::kSetupStatus), 170);
    EXPECT_TRUE(list->isColumnHidden(finder::kSetupGateway));
    EXPECT_FALSE(list->isColumnHidden(finder::kSetupBoardType));
    EXPECT_EQ(list->item(1, finder::kSetupBoardType)->text(), "Rundel");
    EXPECT_EQ(list->item(0, 0)->checkState(), Qt::Checked);
    // A whole MAC and every title, not "00:1A:2B:...".
    EXPECT_EQ(testing_support::CutTexts(*list).join('\n').toStdString(), "");
    // The controller's row is read right after setCheckState, with no event processing in between,
    // so the view must update the model synchronously.
    list->item(0, 0)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(dialog->Controller().Rows()[0].checked);
    EXPECT_TRUE(Control<QPlainTextEdit>(*dialog, setup_id::kLog)->isReadOnly());
}

// Each case gives the three path edits and expects a result after OK: whether the dialog accepted,
// how many message boxes it showed, what the edits still hold, and the kind. For {zf2, missing,
// zif}, the missing second file gives one box and leaves only zf2, clearing the bad path and the
// one after it. An empty first path is refused with no box and nothing cleared.
TEST_F(CameraSetupDlgTest, UpdateFilesTypedInAreNamedAndKindedOnOk) {
    const std::string zif = File("DIALOG_FW.ZIF", "zif firmware");
    const std::string zf2 = File("dialog_fw.zf2", "zf2 firmware");
    const std::string empty = File("dialog_empty.zif", "");
    struct Case {
        std::array<std::string, 3> paths;
        bool accepted;
        int boxes;
        std::array<std::string, 3> left;
        int kind;
    };
    // A temporary path that is never written, so the file does not exist.
    const std::string missing = testing_support::TempPath("dialog_missing.zif");
    const Case cases[] = {
        {{zif, "", ""}, true, 0, {zif, "", ""}, 1},
        {{zif, zf2, ""}, true, 0, {zif, zf2, ""}, 1},
        {{zf2, missing, zif}, false, 1, {zf2, "", ""}, 0},
        {{"", zif, ""}, false, 0, {"", zif, ""}, 0},
        {{zif, empty, ""}, false, 1, {zif, "", ""}, 0},
    };
    for (const Case& c : cases) {
        // Cleared per case so that boxes counts only this case's messages.
        m_prompt.shown.clear();
        CUpdateFileSetDlg dialog(m_prompt);
        EXPECT_EQ(dialog.windowTitle(), "Insert update file path");
        const int edits[] = {small_id::kPath1, small_id::kPath2, small_id::kPath3};
        for (int i = 0; i < 3; ++i)
            Control<QLineEdit>(dialog, edits[i])->setText(QString::fromStdString(c.paths[i]));
        // open() shows the dialog without a modal loop, so click() runs the OK handler and
        // returns. Visibility and result then tell whether it closed.
        dialog.open();
        Control<QPushButton>(dialog, small_id::kOk)->click();
        // An accepted OK both sets Accepted and hides the dialog; a refused one keeps it open, so
        // both must hold.
        EXPECT_EQ(dialog.result() == QDialog::Accepted && !dialog.isVisible(), c.accepted);
        EXPECT_EQ(static_cast<int>(m_prompt.shown.size()), c.boxes);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Control<QLineEdit>(dialog, edits[i])->text().toStdString(), c.left[i]);
        if (c.accepted) {
            // Both accepted cases start with the upper-case "DIALOG_FW.ZIF", and both expect kind
            // 1.
            EXPECT_EQ(dialog.Value().kind, c.kind) << "the kind from the first file, any case";
            // Both accepted cases name zif first, so names[0] is always derived from that path.
            EXPECT_EQ(dialog.Value().names[0], finder::FirmwareFileName(zif));
            EXPECT_EQ(dialog.Value().paths, c.left);
        }
    }
}

TEST_F(CameraSetupDlgTest, AddressRangeAndCredentialsDialogsRefuseWhatCannotBeUsed) {
    CIPAddDlg add(m_prompt);
    EXPECT_EQ(Control<platform::IpAddressEdit>(add, small_id::kStartAddress)->GetOctets(),
              (platform::IpAddressEdit::Octets{192, 168, 1, 30}));
    EXPECT_EQ(Control<QLineEdit>(add, small_id::kLastAddress)->text(), "0");
    EXPECT_EQ(Control<QComboBox>(add, small_id::kBoardType)->count(), 4);
    add.open();
    // Field(3) is the fourth octet edit, since fields count from 0.
    Control<platform::IpAddressEdit>(add, small_id::kStartAddress)->Field(3)->clear();
    Control<QPushButton>(add, small_id::kOk)->click();
    EXPECT_TRUE(add.isVisible()) << "192.168.1. is not 192.168.1.0";
    EXPECT_EQ(m_prompt.shown, std::vector<std::string>{"IP Address: the address is incomplete."});
    m_prompt.shown.clear();
    Control<platform::IpAddressEdit>(add, small_id::kStartAddress)->Field(3)->setText("30");
    // 20 is below the start address's last octet 30, so OK refuses, and the message names 30 as
    // the lower bound.
    Control<QLineEdit>(add, small_id::kLastAddress)->setText("20");
    Control<QPushButton>(add, small_id::kOk)->click();
    EXPECT_TRUE(add.isVisible());
    EXPECT_EQ(m_prompt.shown, std::vector<std::string>{
                                  "Invalid Last Address. \n\n(Greater than or equal to '30'."});
    // 40 is at least 30, so this OK accepts and hides the dialog.
    Control<QLineEdit>(add, small_id::kLastAddress)->setText("40");
    // Combo index 2 comes back as boardType 3.
    Control<QComboBox>(add, small_id::kBoardType)->setCurrentIndex(2);
    Control<QPushButton>(add, small_id::kOk)->click();
    EXPECT_FALSE(add.isVisible());
    // start is returned as dotted text and last as the text typed into its edit, not as a full
    // address.
    EXPECT_EQ(add.Value().start, "192.168.1.30");
    EXPECT_EQ(add.Value().last, "40");
    EXPECT_EQ(add.Value().boardType, 3);

    m_prompt.shown.clear();
    // Seeded with a user id and password; the password edit masks what is typed.
    CAuthDlg auth({"admin", "brelk"}, m_prompt);
    EXPECT_EQ(Control<QLineEdit>(auth, small_id::kPassword)->echoMode(), QLineEdit::Password);
    auth.open();
    // 21 characters is refused with one box, and "operator" is then accepted. The test pins only
    // these two lengths, not the exact limit.
    Control<QLineEdit>(auth, small_id::kUserId)->setText(QString(21, 'a'));
    Control<QPushButton>(auth, small_id::kOk)->click();
    EXPECT_TRUE(auth.isVisible()) << "a user id over its field is refused";
    EXPECT_EQ(m_prompt.shown.size(), 1u);
    Control<QLineEdit>(auth, small_id::kUserId)->setText("operator");
    Control<QPushButton>(auth, small_id::kOk)->click();
    EXPECT_FALSE(auth.isVisible());
    EXPECT_EQ(auth.Value().userId, "operator");
}

// Three cameras are found, all rows are unticked, then only row 1 is ticked. Update must open the
// dialog over exactly that row and show no message box.
TEST_F(CameraSetupDlgTest, UpdateInTheMainWindowOpensTheDialogOverTheCheckedRows) {
    SevranoSetup setup;
    setup.prompt = &m_prompt;
    CSevranoDlg window(std::move(setup));
    for (const char* mac : {"00:1A:2B:00:00:01", "00:1A:2B:00:00:02", "00:1A:2B:00:00:03"})
        window.Controller().OnReceiveData(testing_support::FindReplyBytes({.mac = mac}));
    window.Controller().OnClearAll();
    window.Controller().SetChecked(1, true);
    std::vector<std::string> macs;
    // Runs once the next update dialog appears. The dialog is opened modally from the click below,
    // so the handler reads its rows and closes it inside that modal loop, and the click returns
    // only afterwards.
    OnNextDialog<CCameraSetupDlg>([&](CCameraSetupDlg& dialog) {
        for (const finder::SetupRow& row : dialog.Controller().Rows())
            macs.push_back(row.texts[finder::kSetupMac]);
        Control<QPushButton>(dialog, setup_id::kClose)->click();
    });
    // Armed for 20000 ms around the modal click.
    ModalWatchdog watchdog(20000);
    Control<QPushButton>(window, finder::sevrano_id::kUpdate)->click();
    EXPECT_EQ(macs,
              std::vector<std::string>{window.Controller().Rows()[1].texts[finder::kColumnMac]});
    EXPECT_TRUE(m_prompt.shown.empty());
}

// Between two namespaces (tools/netns/pair-run): the cameras on the other host, Sevrano here.
class CameraSetupNetnsTest : public testing_support::NetnsPairTest<> {
protected:
    // Sets only the update dialog's tick; the default is 200 ms.
    void OpenWindow(int setupTickMs = 200) {
        finder::CameraSetupTiming timing;
        timing.tickMs = setupTickMs;
        OpenWindow(timing);
    }
    // Shortens the find tick to 50 ms and the firmware pauses and polls to 10 to 100 ms, and
    // answers every question yes while recording it. startGapMs is overwritten after the copy, so
    // a caller's value for it never takes effect.
    void OpenWindow(const finder::CameraSetupTiming& cameraSetup) {
        SevranoSetup setup;
        setup.prompt = &m_prompt;
        setup.timing.findTickMs = 50;
        setup.ask = [this](std::string_view q) {
            m_questions.emplace_back(q);
            return true;
        };
        setup.cameraSetup = cameraSetup;
        setup.cameraSetup.startGapMs = 50;
        setup.firmware.headPauseMs = 10;
        setup.firmware.firstPollDelayMs = 100;
        setup.firmware.pollGapMs = 100;
        setup.firmware.loginSettleMs = 10;
        m_window = std::make_unique<CSevranoDlg>(std::move(setup));
        m_window->show();
    }

    // Clicks Find and pumps events for up to 10 s until the controller stops searching. It returns
    // the listed MACs as a set, so order and repeats do not matter.
    std::set<std::string> Find() {
        Control<QPushButton>(*m_window, finder::sevrano_id::kFind)->click();
        EXPECT_TRUE(ProcessUntil([&] { return !m_window->Controller().Searching(); }, 10000));
        std::set<std::string> macs;
        for (const finder::CameraRow& row : m_window->Controller().Rows())
            macs.insert(row.texts[finder::kColumnMac]);
        return macs;
    }

    // Update through the dialog with one file typed into the file dialog.
    static void StartUpdate(CCameraSetupDlg& dialog, const std::string& path) {
        // Answers the file dialog that the Update click opens: it types the path into the first
        // edit and presses OK, so the update starts with one file.
        OnNextDialog<CUpdateFileSetDlg>([path](CUpdateFileSetDlg& files) {
            Control<QLineEdit>(files, small_id::kPath1)->setText(QString::fromStdString(path));
            Control<QPushButton>(files, small_id::kOk)->click();
        });
        Control<QPushButton>(dialog, setup_id::kUpdate)->click();
    }

    // Maps each row's MAC to its status text. Rows sharing a MAC would keep only the last one's
    // status.
    static std::map<std::string, std::string> StatusByMac(CCameraSetupDlg& dialog) {
        std::map<std::string, std::string> status;
        for (const finder::SetupRow& row : dialog.Controller().Rows())
            status[row.texts[finder::kSetupMac]] = row.texts[finder::kSetupStatus];
        return status;
    }

    struct RebootRun {
        std::map<std::string, std::string> status;        // by MAC
        // From 1, matching the "[n]" that starts the dialog's log lines.
        std::map<std::string, int> rowOf;                 // by MAC, from 1
        // Keyed by the table's 0-based row, as itemChanged reports it, so readers index it with
        // rowOf minus 1.
        std::map<int, std::vector<std::string>> history;  // each status text a row showed
        std::string log;
    };

    // Reboots every listed camera through the update dialog; once the dialog is idle, watches
    // settleMs more before it reads the rows and the log.
    RebootRun RebootEveryCamera(int busyMs, int settleMs) {
        RebootRun run;
        OnNextDialog<CCameraSetupDlg>([&](CCameraSetupDlg& dialog) {
            // Connected before Reboot is clicked, so every status text is caught. Only immediate
            // repeats are collapsed, so a text that leaves and comes back is recorded twice, which
            // the greetings test counts.
            QObject::connect(dialog.List(), &QTableWidget::itemChanged,
                             [&](QTableWidgetItem* item) {
                                 if (item->column() != finder::kSetupStatus)
                                     return;
                                 std::vector<std::string>& shown = run.history[item->row()];
                                 const std::string text = item->text().toStdString();
                                 if (shown.empty() || shown.back() != text)
                                     shown.push_back(text);
                             });
            Control<QPushButton>(dialog, setup_id::kReboot)->click();
            // Pumps events until the controller is idle, for at most busyMs.
            EXPECT_TRUE(ProcessUntil([&] { return !dialog.Controller().Busy(); }, busyMs));
            // The predicate is never true, so the event loop runs the whole settleMs and late
            // replies can still change rows before they are read.
            if (settleMs > 0)
                ProcessUntil([] { return false; }, settleMs);
            run.status = StatusByMac(dialog);
            const auto& rows = dialog.Controller().Rows();
            for (size_t r = 0; r < rows.size(); ++r)
                run.rowOf[rows[r].texts[finder::kSetupMac]] = static_cast<int>(r) + 1;
            run.log = Control<QPlainTextEdit>(dialog, setup_id::kLog)->toPlainText().toStdString();
            Control<QPushButton>(dialog, setup_id::kClose)->click();
        });
        // Allows the busy and settle waits plus a 30 s margin.
        ModalWatchdog watchdog(busyMs + settleMs + 30000);
        Control<QPushButton>(*m_window, finder::sevrano_id::kUpdate)->click();
        return run;
    }

    RecordingPrompt m_prompt;
    std::vector<std::string> m_questions;
    std::unique_ptr<CSevranoDlg> m_window;
};

// The third camera is set to "reset-mid-body"; ThreeCamerasUpdatedRebootedAndFoundAgain expects
// its update to fail while the other two complete.
const finder::fakes::FleetCamera kThree[] = {
    {"00:1A:2B:00:00:21", "198.51.100.21", 1, "ok"},
    {"00:1A:2B:00:00:22", "198.51.100.22", 1, "ok"},
    {"00:1A:2B:00:00:23", "198.51.100.23", 1, "reset-mid-body"},
};

// Updates three cameras with one file, then reboots them all in the same dialog. It checks each
// row, the uploaded file's MD5 and name on the cameras, and that Find lists every camera again
// afterwards.
TEST_F(CameraSetupNetnsTest, ThreeCamerasUpdatedRebootedAndFoundAgain) {
    finder::fakes::FirmwareFleet fleet(kThree, "setup_dlg_update");
    ASSERT_TRUE(fleet.Ready());
    // 2 MiB plus 5 bytes, 2,097,157 bytes in all.
    const std::string firmware = finder::fakes::Firmware(2 * 1024 * 1024 + 5);
    const std::string path = testing_support::TempPath("setup_dlg_fw.zif");
    testing_support::WriteFile(path, firmware);
    OpenWindow();
    const std::set<std::string> all = {kThree[0].mac, kThree[1].mac, kThree[2].mac};
    ASSERT_EQ(Find(), all);
    // Ticks every row so that the dialog opens over all three cameras.
    m_window->Controller().OnSelectAll();

    std::map<std::string, std::string> afterUpdate, afterReboot;
    std::string log;
    OnNextDialog<CCameraSetupDlg>([&](CCameraSetupDlg& dialog) {
        StartUpdate(dialog, path);
        // Checked right after the file dialog's OK, so the update has already started and locked
        // its button within that click.
        EXPECT_TRUE(dialog.Controller().Busy());
        EXPECT_FALSE(Control<QPushButton>(dialog, setup_id::kUpdate)->isEnabled());
        EXPECT_TRUE(ProcessUntil([&] { return !dialog.Controller().Busy(); }, 90000));
        afterUpdate = StatusByMac(dialog);
        Control<QPushButton>(dialog, setup_id::kReboot)->click();
        EXPECT_TRUE(ProcessUntil([&] { return !dialog.Controller().Busy(); }, 60000));
        afterReboot = StatusByMac(dialog);
        log = Control<QPlainTextEdit>(dialog, setup_id::kLog)->toPlainText().toStdString();
        Control<QPushButton>(dialog, setup_id::kClose)->click();
    });
    ModalWatchdog watchdog(180000);
    Control<QPushButton>(*m_window, finder::sevrano_id::kUpdate)->click();

    EXPECT_EQ(afterUpdate[kThree[0].mac], "Update Complete.");
    EXPECT_EQ(afterUpdate[kThree[1].mac], "Update Complete.");
    EXPECT_EQ(afterUpdate[kThree[2].mac], "Update failed.");
    EXPECT_NE(log.find("[3] - 198.51.100.23, ERROR"), std::string::npos) << log;
    // The hex MD5 of the exact bytes written, as it should appear in the line each camera records
    // for a received file.
    const std::string md5 =
        "\"md5\": \"" + discovery::Md5::Hex(discovery::Md5::Of(firmware)) + "\"";
    for (int i = 0; i < 2; ++i) {
        const std::string line = fleet.FileLine(kThree[i].ip);
        EXPECT_NE(line.find(md5), std::string::npos) << fleet.Log();
        EXPECT_NE(line.find("\"name\": \"" + finder::FirmwareFileName(path) + "\""),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(fleet.FileLine(kThree[2].ip), "") << "a cut body is never a file";
    for (const auto& camera : kThree)
        EXPECT_EQ(afterReboot[camera.mac], "Reboot Complete.") << camera.mac;
    EXPECT_TRUE(m_prompt.shown.empty());

    // Empties the list so that the next Find must discover each camera again.
    m_window->Controller().OnListClear();
    EXPECT_EQ(Find(), all) << "every camera is back after its reboot";
    std::remove(path.c_str());
}

// The dialog's waits end before the cameras' own reply and hello waits: a camera never heard
// from still ends with a result in its row and a line in the log.
TEST_F(CameraSetupNetnsTest, EveryRebootedRowEndsWithAResultWhenRepliesAreWithheld) {
    const std::string config = testing_support::TempPath("setup_dlg_withheld.json");
    testing_support::WriteFile(config, R"({"cameras": [
      {"mac": "00:1A:2B:00:00:41", "ip": "198.51.100.41", "reboot": "silent"},
      {"mac": "00:1A:2B:00:00:42", "ip": "198.51.100.42", "reboot": "no-hello"},
      {"mac": "00:1A:2B:00:00:43", "ip": "198.51.100.43", "boot_hello_ms": 2500}
    ]})");
    testing_support::PeerProcess fleet("camfleet.py",
                                       testing_support::BroadcastFleetArguments(config, "60"));
    ASSERT_TRUE(fleet.Ready());
    OpenWindow(50);  // the reply wait in 1.5 s, the hello wait in 4.5 s
    ASSERT_EQ(Find().size(), 3u);
    m_window->Controller().OnSelectAll();

    // No settle time: the rows are read as soon as the dialog is idle.
    RebootRun run = RebootEveryCamera(30000, 0);
    auto& [status, rowOf, history, log] = run;

    // Each entry gives a MAC, the row status it must end with, and the log text expected after its
    // "[n] ".
    const std::tuple<const char*, const char*, const char*> expected[] = {
        {"00:1A:2B:00:00:41", "Timeout, There is no response.", "Timeout."},
        {"00:1A:2B:00:00:42", finder::kNotBackText, finder::kNotBackText},
        {"00:1A:2B:00:00:43", "Reboot Complete.", "Reboot complete."},
    };
    for (const auto& [mac, row, line] : expected) {
        EXPECT_EQ(status[mac], row) << mac;
        // The log numbers rows from 1, hence rowOf and not the table row.
        const std::string logged = "[" + std::to_string(rowOf[mac]) + "] " + line;
        EXPECT_NE(log.find(logged), std::string::npos) << logged << " in\n" << log;
    }
    EXPECT_TRUE(m_prompt.shown.empty());
    std::remove(config.c_str());
}

// Cameras greeting after their reboot at 0.3 s, 1.2 s and 5.5 s and never, beside one that
// refuses and one that never answers. The silent one keeps the reply wait running for about 4 s,
// so the first two greet during it and the third during the hello wait. Every row ends once with
// what happened to its camera, is logged once, and never goes back to "Rebooting...".
TEST_F(CameraSetupNetnsTest, EachRebootedCameraEndsItsRowOnceWhicheverWaitItsHelloCameIn) {
    const std::string config = testing_support::TempPath("setup_dlg_greetings.json");
    testing_support::WriteFile(config, R"({"cameras": [
      {"mac": "00:1A:2B:00:00:51", "ip": "198.51.100.51", "boot_hello_ms": 300},
      {"mac": "00:1A:2B:00:00:52", "ip": "198.51.100.52", "boot_hello_ms": 1200},
      {"mac": "00:1A:2B:00:00:53", "ip": "198.51.100.53", "boot_hello_ms": 5500},
      {"mac": "00:1A:2B:00:00:54", "ip": "198.51.100.54", "reboot": "no-hello"},
      {"mac": "00:1A:2B:00:00:55", "ip": "198.51.100.55", "reboot_result": 4},
      {"mac": "00:1A:2B:00:00:56", "ip": "198.51.100.56", "reboot": "silent"}
    ]})");
    testing_support::PeerProcess fleet("camfleet.py",
                                       testing_support::BroadcastFleetArguments(config, "90"));
    ASSERT_TRUE(fleet.Ready());
    // The cameras' own waits (counted in idle seconds of their readers) end the dialog's waits:
    // the reply wait after 3 to 4 s, the hello wait 4 to 5 s later; the dialog's ticks would
    // run longer.
    finder::CameraSetupTiming timing;
    timing.tickMs = 100;
    // At 100 ms a tick, 150 ticks is 15 s and 200 is 20 s, longer than the 4 s and 5 s limits
    // below, so the seconds limits end each wait.
    timing.rebootTicks = 150;
    timing.bootTicks = 200;
    timing.rebootReplySeconds = 4;
    timing.bootHelloSeconds = 5;
    OpenWindow(timing);
    ASSERT_EQ(Find().size(), 6u);
    m_window->Controller().OnSelectAll();

    // A hello or answer that comes late must not move a row that has ended.
    RebootRun run = RebootEveryCamera(60000, 1500);
    auto& [status, rowOf, history, log] = run;

    const std::tuple<const char*, const char*, const char*> expected[] = {
        {"00:1A:2B:00:00:51", "Reboot Complete.", "Reboot complete."},
        {"00:1A:2B:00:00:52", "Reboot Complete.", "Reboot complete."},
        {"00:1A:2B:00:00:53", "Reboot Complete.", "Reboot complete."},
        {"00:1A:2B:00:00:54", finder::kNotBackText, finder::kNotBackText},
        {"00:1A:2B:00:00:55", "ERROR : Authentication failed.", "ERROR : Authentication failed."},
        {"00:1A:2B:00:00:56", "Timeout, There is no response.", "Timeout."},
    };
    // Every prefix is counted for every row. The one that begins the row's expected line must
    // appear exactly once and the others never. For the silent camera, "[n] Timeout." appears once
    // and "[n] Reboot complete." not at all.
    const char* const outcomes[] = {"Reboot complete.", "Timeout.", "ERROR", "Rebooted,"};
    for (const auto& [mac, row, line] : expected) {
        SCOPED_TRACE(mac);
        EXPECT_EQ(status[mac], row);
        const std::vector<std::string>& shown = history[rowOf[mac] - 1];
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), row) << "a row that ended is never set back";
        EXPECT_EQ(std::count(shown.begin(), shown.end(), std::string(row)), 1);
        const std::string number = "[" + std::to_string(rowOf[mac]) + "] ";
        for (const char* outcome : outcomes) {
            size_t count = 0;
            // Searching again from at + 1 counts every occurrence, so a second log line for the
            // same row is caught.
            for (size_t at = log.find(number + outcome); at != std::string::npos;
                 at = log.find(number + outcome, at + 1))
                ++count;
            EXPECT_EQ(count, std::string(line).starts_with(outcome) ? 1u : 0u)
                << number << outcome << " in\n"
                << log;
        }
    }
    EXPECT_TRUE(m_prompt.shown.empty());
    // Prints the rows and the log to the test output for reading; nothing here is checked.
    std::cout << "Rows:\n";
    for (const auto& [mac, row, line] : expected)
        std::cout << "  [" << rowOf[mac] << "] " << mac << "  " << status[mac] << "\n";
    std::cout << "Log:\n" << log << "\n";
    std::remove(config.c_str());
}

// Closing the dialog in the middle of an update must mark every worker failed at once and leave no
// thread behind.
TEST_F(CameraSetupNetnsTest, CloseWhileUpdatingStopsEveryWorkerAndLeavesNoThread) {
    const finder::fakes::FleetCamera slow[] = {
        {"00:1A:2B:00:00:31", "198.51.100.31", 1, "slow-reply", 0, 60000},
        {"00:1A:2B:00:00:32", "198.51.100.32", 1, "slow-reply", 0, 60000},
        {"00:1A:2B:00:00:33", "198.51.100.33", 1, "slow-reply", 0, 60000},
    };
    finder::fakes::FirmwareFleet fleet(slow, "setup_dlg_close");
    ASSERT_TRUE(fleet.Ready());
    const std::string path = testing_support::TempPath("setup_dlg_close.zif");
    testing_support::WriteFile(path, finder::fakes::Firmware(256 * 1024));
    OpenWindow();
    ASSERT_EQ(Find().size(), 3u);
    m_window->Controller().OnSelectAll();

    // Counted before the dialog opens, so any worker thread that outlives the close shows up above
    // this number.
    const size_t threadsBefore = testing_support::ThreadCountOutsideQtPool();
    bool allSent = false;
    std::vector<int> statesAfterClose;
    OnNextDialog<CCameraSetupDlg>([&](CCameraSetupDlg& dialog) {
        StartUpdate(dialog, path);
        // Each camera has its whole body and now waits a minute before it answers.
        allSent = ProcessUntil(
            [&] {
                for (const finder::SetupRow& row : dialog.Controller().Rows())
                    if (row.percent != 100)
                        return false;
                return true;
            },
            30000);
        // The close asks the quit question, which the window's ask answers yes, as checked after
        // the dialog closes.
        Control<QPushButton>(dialog, setup_id::kClose)->click();
        for (int r = 0; r < 3; ++r)
            statesAfterClose.push_back(dialog.Controller().WorkerStatus(r)->state);
    });
    // Well under the cameras' minute: a close that waited for their answers fails here.
    ModalWatchdog watchdog(50000);
    Control<QPushButton>(*m_window, finder::sevrano_id::kUpdate)->click();

    EXPECT_TRUE(allSent);
    ASSERT_FALSE(m_questions.empty());
    EXPECT_EQ(m_questions.back(), finder::kQuitQuestion);
    // The order matches the rows 0 to 2.
    EXPECT_EQ(statesAfterClose, std::vector<int>(3, finder::kStateFailed))
        << "every upload stopped by the close";
    // Threads may take up to 5 s to exit, after which the count must be back at or below the count
    // taken before.
    EXPECT_TRUE(ProcessUntil(
        [&] { return testing_support::ThreadCountOutsideQtPool() <= threadsBefore; }, 5000))
        << testing_support::ThreadCountOutsideQtPool() << " threads, " << threadsBefore
        << " before: " << testing_support::ThreadNames();
    std::remove(path.c_str());
}

}  // namespace
