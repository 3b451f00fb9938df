// The update and reboot dialog's controller over fake workers: the checks before an update, the
// rows' texts and bars as the workers move on, the end of an update, Close, the broadcast and
// HTTP reboots and the cameras added by hand.
#include "finder/core/camera_setup_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "finder/core/camera_setup_rules.h"
#include "finder/core/firmware_body.h"
#include "finder/core/small_dialog_rules.h"
#include "finder/core/tests/setup_fakes.h"
#include "platform/ui/manual_dispatcher.h"
#include "platform/ui/manual_timer_service.h"
#include "testing/peer_process.h"
#include "testing/recording_fakes.h"
#include "testing/test_process.h"

namespace finder {
namespace {

// What the test sees of one fake worker; the controller owns the worker itself.
struct FakeState {
    WorkerSnapshot snapshot;
    std::vector<UploadJob> uploads;
    int stops = 0;
    // StartUpload returns this. Any nonzero value leaves the snapshot's state unchanged.
    int startResult = 0;
    int reboots = 0;
    int bootWaits = 0;
    // This is atomic because the test reads it after waiting for the controller's HTTP reboot,
    // which may run off the test thread.
    std::atomic<int> httpReboots{0};
    // SendReboot returns this; false makes the request count as not sent.
    bool rebootSent = true;
    std::vector<std::vector<uint8_t>> delivered;
    // This is the status callback the controller gave the worker, kept so a test can push log
    // lines as a worker would.
    StatusSink sink;
    WorkerSetup setup;
};

// The fake records each call in the shared FakeState and moves the snapshot's state as a worker
// would: a successful start to connecting, a reboot to sent. The controller owns the worker, but
// the test holds the state through the shared pointer, so the state outlives the worker.
class FakeWorker final : public CameraWorker {
public:
    explicit FakeWorker(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}
    WorkerSnapshot Snapshot() const override { return m_state->snapshot; }
    void SetState(int state) override { m_state->snapshot.state = state; }
    int StartUpload(const UploadJob& job) override {
        m_state->uploads.push_back(job);
        if (m_state->startResult == 0)
            m_state->snapshot.state = kStateConnecting;
        return m_state->startResult;
    }
    void StopUpload() override { ++m_state->stops; }
    bool SendReboot(SetupLink&, const std::string&, const std::string&, int) override {
        ++m_state->reboots;
        m_state->snapshot.state = kStateRebootSent;
        return m_state->rebootSent;
    }
    void AwaitBootHello(int) override {
        ++m_state->bootWaits;
        // As the worker does: a hello already heard stands.
        if (m_state->snapshot.state == kStateRebootAccepted)
            m_state->snapshot.state = kStateBootWait;
    }
    int HttpReboot(const std::string&, const std::string&) override {
        ++m_state->httpReboots;
        return 0;
    }
    void Deliver(std::span<const uint8_t> datagram) override {
        m_state->delivered.emplace_back(datagram.begin(), datagram.end());
    }

private:
    std::shared_ptr<FakeState> m_state;
};

using fakes::Listed;
using fakes::RecordingView;

// Each Advance(kTick) gives the controller one look at the workers' snapshots. The 300 used
// elsewhere only reaches the pause between two starts.
constexpr int kTick = 1000;

class CameraSetupControllerTest : public ::testing::Test {
protected:
    // The factory stores each worker's setup and sink in m_states in creation order, which the
    // tests index by row. The tests check row 1's setup.index to confirm that matching.
    void Open(const std::vector<CameraRow>& cameras) {
        m_controller = std::make_unique<CameraSetupController>(
            m_view, m_timers, m_prompt, m_dispatcher, &m_link, cameras,
            [this](const WorkerSetup& setup, StatusSink sink) {
                auto state = std::make_shared<FakeState>();
                state->setup = setup;
                state->sink = std::move(sink);
                m_states.push_back(state);
                return std::make_unique<FakeWorker>(state);
            });
    }
    void OpenThree() {
        Open({Listed(" 1", "00:1A:2B:00:00:11", "198.51.100.11", "Olvik"),
              Listed(" 2", "00:1A:2B:00:00:12", "198.51.100.12", "Pesmar"),
              Listed(" 3", "00:1A:2B:00:00:13", "198.51.100.13", "Mystery")});
    }
    // The path is kept so TearDown deletes the file.
    std::string FirmwareFile(const std::string& name, const std::string& bytes) {
        std::string path = testing_support::TempPath(name);
        testing_support::WriteFile(path, bytes);
        m_paths.push_back(path);
        return path;
    }
    // This prepares the view's answer to the file dialog: one path in the first slot, kind 1,
    // which UpdateFileKind gives to "zif".
    void ChooseZif(const std::string& bytes = "firmware bytes") {
        UpdateFiles files;
        files.paths[0] = FirmwareFile("setup_fw.zif", bytes);
        files.names[0] = "setup_fw.zif";
        files.kind = 1;
        m_view.files = files;
    }
    std::string Status(size_t row) const { return m_controller->Rows()[row].texts[kSetupStatus]; }
    // How often the line stands in the log.
    size_t LogCount(const std::string& line) const {
        // The search restarts one past each hit, so overlapping occurrences count too.
        const std::string& log = m_controller->Log();
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    }
    // A fresh dialog over three cameras, after a zif update the first and third took whole (the
    // second's board refuses zif files).
    void OpenAfterACompletedUpdate() {
        // The helper resets everything the view and prompt recorded, starts a zif update, and lets
        // the third camera start after the pause. Rows 0 and 2 are then marked done, with 400 of
        // 400 bytes sent, and one tick ends the update.
        m_states.clear();
        m_prompt.shown.clear();
        m_view = RecordingView();
        OpenThree();
        ChooseZif();
        m_controller->OnUpdate();
        m_timers.Advance(300);
        for (size_t r : {0u, 2u})
            m_states[r]->snapshot = {kStateAllDone, 0, 0, 0, 400, 400};
        m_timers.Advance(kTick);
    }
    void TearDown() override {
        m_controller.reset();
        for (const std::string& path : m_paths)
            std::remove(path.c_str());
    }

    RecordingView m_view;
    platform::ManualTimerService m_timers;
    testing_support::RecordingPrompt m_prompt;
    platform::ManualDispatcher m_dispatcher;
    fakes::RecordingLink m_link;
    std::vector<std::shared_ptr<FakeState>> m_states;
    std::unique_ptr<CameraSetupController> m_controller;
    std::vector<std::string> m_paths;
};

// Listed cameras get workers whose kind follows the board: 2 for Pesmar and 0 for Mystery. They
// also get readReplies true, which hand-added cameras do not. SetupStatusWidth is checked at 11
// and 12.
TEST_F(CameraSetupControllerTest, RowsCopyTheCheckedCamerasAndEachGetsAWorker) {
    OpenThree();
    ASSERT_EQ(m_controller->Rows().size(), 3u);
    const SetupRow& row = m_controller->Rows()[1];
    EXPECT_EQ(row.texts[kSetupIndex], " 2");
    EXPECT_EQ(row.texts[kSetupMac], "00:1A:2B:00:00:12");
    EXPECT_EQ(row.texts[kSetupIpAddress], "198.51.100.12");
    EXPECT_EQ(row.texts[kSetupMode], "Static");
    EXPECT_EQ(row.texts[kSetupBoardType], "Pesmar");
    EXPECT_TRUE(row.checked);
    ASSERT_EQ(m_states.size(), 3u);
    EXPECT_EQ(m_states[1]->setup.index, 1);
    EXPECT_EQ(m_states[1]->setup.kind, 2);
    EXPECT_EQ(m_states[2]->setup.kind, 0);
    EXPECT_TRUE(m_states[0]->setup.readReplies);
    EXPECT_EQ(SetupStatusWidth(11), 190);
    EXPECT_EQ(SetupStatusWidth(12), 170);
}

// The Pesmar row is refused before any upload: it is unchecked, its worker is set to refused and
// it gets no job. The update still goes busy with the buttons off, and the link gets no receive
// target.
TEST_F(CameraSetupControllerTest, UpdateChecksThenStartsEachFittingCameraApart) {
    OpenThree();
    const std::string bytes(3000, 'x');
    ChooseZif(bytes);
    m_controller->OnUpdate();

    ASSERT_EQ(m_view.questions.size(), 1u);
    EXPECT_EQ(m_view.questions[0], " 1 file(s) has been selected.\n\n Would you like update?");
    EXPECT_EQ(Status(1), "Can't update, 'zif' only.") << "a Pesmar board takes zf2 files only";
    EXPECT_FALSE(m_controller->Rows()[1].checked);
    EXPECT_EQ(m_states[1]->snapshot.state, kStateRefused);
    EXPECT_TRUE(m_states[1]->uploads.empty());
    EXPECT_TRUE(m_controller->Busy());
    EXPECT_FALSE(m_view.buttonsEnabled);
    EXPECT_EQ(m_link.target, nullptr);

    // The first starts at once, the next one a pause later.
    ASSERT_EQ(m_states[0]->uploads.size(), 1u);
    EXPECT_TRUE(m_states[2]->uploads.empty());
    // By 300 the pause is over and the third camera starts.
    m_timers.Advance(300);
    ASSERT_EQ(m_states[2]->uploads.size(), 1u);
    const UploadJob& job = m_states[0]->uploads[0];
    EXPECT_EQ(job.userId, "admin");
    EXPECT_EQ(job.password, "brelk");
    ASSERT_TRUE(job.bodies[0]);
    // The body is built from the file's bytes as a zif under the chosen name. The second slot
    // stays empty because only one file was chosen.
    EXPECT_EQ(*job.bodies[0], BuildFirmwareBody(FirmwareKind::kZif, "setup_fw.zif", bytes).Value());
    EXPECT_FALSE(job.bodies[1]);

    const std::string& log = m_controller->Log();
    EXPECT_EQ(log, m_view.log);
    // The length line comes from the 3000-byte file; the view's log must match the controller's
    // byte for byte.
    const std::string expected = "File path :\r\n" + m_paths[0] +
                                 "\r\n1 file(s) has been selected.\r\nIP Address Checking...\r\n"
                                 "\r\n------------------ Ready ------------------\r\n\r\n"
                                 "\r\n------------------ Update -----------------\r\n\r\n"
                                 "File Length : 3000 Bytes\r\n\r\n";
    EXPECT_EQ(log, expected);
}

// Each case sets only row 0's snapshot and ticks once. The percent is sent × 100 / total, rounded
// down: 100/400 gives 25 and 500/800 gives 62. File index 1 adds the prefix "2nd" and 2 adds
// "3rd". "Update Complete." shows 100 even with a total of 0.
TEST_F(CameraSetupControllerTest, RowsFollowTheWorkersStatesAndBytes) {
    OpenThree();
    ChooseZif();
    m_controller->OnUpdate();
    m_timers.Advance(300);
    struct Case {
        int state, fileIndex, error;
        size_t sent, total;
        const char* status;
        int percent;
    };
    const Case cases[] = {
        {kStateConnecting, 0, 0, 0, 400, "Connecting...", 0},
        {kStateUpdateRequested, 0, 0, 0, 400, "Request.", 0},
        {kStateUploading, 0, 0, 100, 400, "File Upload.", 25},
        {kStateWriting, 0, 0, 400, 400, "Updating...", 100},
        {kStateFileDone, 1, 0, 400, 800, "2nd Update success.", 50},
        {kStateWriting, 2, 0, 600, 800, "3rd Updating...", 75},
        {kStateFailed, 1, 0, 500, 800, "2nd Update failed.", 62},
        {kStateError, 0, kErrorPermission, 0, 400, "ERROR : Authentication failed.", 0},
        {kStateTimeout, 0, 0, 0, 400, "Timeout, There is no response.", 0},
        {kStateAllDone, 0, 0, 0, 0, "Update Complete.", 100},
    };
    for (const Case& c : cases) {
        // The other camera still sends, so the update goes on.
        m_states[2]->snapshot.state = kStateUploading;
        m_states[0]->snapshot = {c.state, c.fileIndex, c.error, 0, c.sent, c.total};
        m_timers.Advance(kTick);
        EXPECT_EQ(Status(0), c.status) << c.state;
        EXPECT_EQ(m_controller->Rows()[0].percent, c.percent) << c.state;
        EXPECT_TRUE(m_controller->Busy());
    }
    EXPECT_EQ(Status(1), "Can't update, 'zif' only.") << "a left-out row keeps its text";
}

// The update ends once every started camera has ended, failed ones included. Every worker, the
// refused Pesmar one too, then gets StopUpload.
TEST_F(CameraSetupControllerTest, UpdateEndsWhenEveryCameraEndedAFailedOneToo) {
    OpenThree();
    ChooseZif();
    m_controller->OnUpdate();
    m_timers.Advance(300);
    m_states[0]->snapshot.state = kStateAllDone;
    m_states[2]->snapshot.state = kStateFailed;
    m_timers.Advance(kTick);
    EXPECT_FALSE(m_controller->Busy());
    EXPECT_TRUE(m_view.buttonsEnabled);
    EXPECT_FALSE(m_timers.Running(CameraSetupController::kUpdateTimer));
    EXPECT_EQ(Status(0), "Update Complete.");
    EXPECT_EQ(Status(2), "Update failed.");
    for (const auto& state : m_states)
        EXPECT_GE(state->stops, 1) << "every sender is joined at the end";
}

TEST_F(CameraSetupControllerTest, UpdateThatRunsOutOfTimeStopsTheCamerasStillSending) {
    OpenThree();
    ChooseZif();
    m_controller->OnUpdate();
    m_timers.Advance(300);
    m_states[0]->snapshot.state = kStateAllDone;
    m_states[2]->snapshot.state = kStateWriting;
    // After 149 ticks the update is still busy. The 150th ends it and stops the camera still
    // writing.
    m_timers.Advance(149 * kTick);
    EXPECT_TRUE(m_controller->Busy());
    const int stopsBefore = m_states[2]->stops;
    m_timers.Advance(kTick);
    EXPECT_FALSE(m_controller->Busy());
    EXPECT_GT(m_states[2]->stops, stopsBefore);
}

TEST_F(CameraSetupControllerTest, UpdateRefusedBeforeAnyCameraIsTouched) {
    struct Case {
        const char* name;
        std::vector<CameraRow> rows;
        bool chooseFile;
        bool unreadable;
        bool answer;
        std::vector<std::string> boxes;
        int questions;
    };
    // This second row shares row 1's address and is unchecked below. The duplicate is still
    // refused, so unchecked rows count in the address check.
    CameraRow unchecked = Listed(" 2", "00:1A:2B:00:00:12", "198.51.100.11", "Olvik");
    // In the duplicate case the file is unreadable too, yet only the duplicate box shows, after
    // the one question. The address check therefore runs before the file is read. "no file chosen"
    // asks nothing and shows no box.
    const Case cases[] = {
        {"no file chosen",
         {Listed(" 1", "00:1A:2B:00:00:11", "198.51.100.11", "Olvik")},
         false,
         false,
         true,
         {},
         0},
        {"answered No",
         {Listed(" 1", "00:1A:2B:00:00:11", "198.51.100.11", "Olvik")},
         true,
         false,
         false,
         {},
         1},
        {"one address twice",
         {Listed(" 1", "00:1A:2B:00:00:11", "198.51.100.11", "Olvik"), unchecked},
         true,
         true,
         true,
         {kDuplicateAddressText},
         1},
        {"file gone",
         {Listed(" 1", "00:1A:2B:00:00:11", "198.51.100.11", "Olvik")},
         true,
         true,
         true,
         {kUpdateErrorText},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_states.clear();
        m_prompt.shown.clear();
        m_view = RecordingView();
        Open(c.rows);
        // Only the two-row case has a second row to uncheck.
        if (c.rows.size() > 1)
            m_controller->SetChecked(1, false);
        if (c.chooseFile) {
            ChooseZif();
            if (c.unreadable)
                m_view.files->paths[0] = "/nonexistent/setup_fw.zif";
        }
        m_view.answer = c.answer;
        m_controller->OnUpdate();
        EXPECT_EQ(m_prompt.shown, c.boxes);
        EXPECT_EQ(static_cast<int>(m_view.questions.size()), c.questions);
        for (const auto& state : m_states)
            EXPECT_TRUE(state->uploads.empty());
        EXPECT_FALSE(m_controller->Busy());
        EXPECT_TRUE(m_view.buttonsEnabled);
    }
}

// After an update that completed, the next operation says what happened to it, in a box or in
// the rows, and no row still reads how the last one ended.
TEST_F(CameraSetupControllerTest, NextOperationSaysWhatHappenedAndLeavesNoStaleStatus) {
    // After a completed update, each next step clears the old "Update Complete." and the rows'
    // bars. An unknown kind marks the rows of known boards and leaves "Ready." in row 2. An empty
    // file blanks every row. A reboot of row 1 alone blanks the others.
    enum class Next { kUnknownKind, kEmptyFile, kReboot };
    const struct {
        const char* name;
        Next next;
        std::vector<std::string> statuses;
    } cases[] = {
        {"a file of no known kind",
         Next::kUnknownKind,
         {"Can't update, unknown file kind.", "Can't update, unknown file kind.", "Ready."}},
        {"an empty file", Next::kEmptyFile, {"", "", ""}},
        {"a reboot of the second camera", Next::kReboot, {"", "Rebooting...", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenAfterACompletedUpdate();
        ASSERT_FALSE(m_controller->Busy());
        ASSERT_EQ(Status(0), "Update Complete.");
        ASSERT_EQ(Status(2), "Update Complete.");
        for (int r = 0; r < 3; ++r)
            m_controller->SetChecked(r, true);

        std::vector<std::string> boxes;
        if (c.next == Next::kReboot) {
            m_controller->SetChecked(0, false);
            m_controller->SetChecked(2, false);
            m_controller->OnReboot();
        } else {
            UpdateFiles files;
            // A ".bin" path gets kind 0, the fallback for no known kind; the empty file keeps kind
            // 1.
            const char* name = c.next == Next::kEmptyFile ? "setup_empty.zif" : "setup_fw.bin";
            files.paths[0] = FirmwareFile(name, c.next == Next::kEmptyFile ? "" : "firmware");
            files.names[0] = name;
            files.kind = c.next == Next::kEmptyFile ? 1 : 0;
            m_view.files = files;
            m_controller->OnUpdate();
            boxes = {c.next == Next::kEmptyFile ? EmptyFileText(files.paths[0])
                                                : UnknownFileKindText("setup_fw.bin")};
            EXPECT_NE(m_controller->Log().find(boxes[0]), std::string::npos);
            EXPECT_EQ(m_states[0]->uploads.size(), 1u) << "the first camera got nothing new";
            EXPECT_TRUE(m_states[1]->uploads.empty());
        }
        EXPECT_EQ(m_prompt.shown, boxes);
        for (size_t r = 0; r < 3; ++r) {
            EXPECT_EQ(Status(r), c.statuses[r]) << r;
            EXPECT_EQ(m_controller->Rows()[r].percent, 0) << r;
        }
        m_controller.reset();
    }
}

// An update that ends before some cameras began leaves none of their rows reading "Ready.".
TEST_F(CameraSetupControllerTest, UpdateEndedBeforeACameraBeganEndsItsRowToo) {
    // The update ends before row 2's start, either because the file was deleted after it was
    // chosen or because row 0's start fails. Both rows 0 and 2 must show an end text, not
    // "Ready.".
    const struct {
        const char* name;
        bool fileGone;
        int failingStart;                   // row whose start fails, or -1
        std::vector<std::string> statuses;  // rows 0 and 2
    } cases[] = {
        {"file gone after it was chosen", true, -1, {"Update failed.", "Update failed."}},
        {"the first camera could not start", false, 0, {"ERROR.", "Update failed."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenAfterACompletedUpdate();
        ASSERT_FALSE(m_controller->Busy());
        ASSERT_EQ(m_controller->Rows()[0].percent, 100);

        ChooseZif();
        if (c.fileGone) {
            ASSERT_EQ(std::remove(m_view.files->paths[0].c_str()), 0);
        }
        if (c.failingStart >= 0)
            m_states[static_cast<size_t>(c.failingStart)]->startResult = -1;
        m_view.controller = m_controller.get();
        m_view.shown.clear();
        m_controller->OnUpdate();
        // Ten ticks give any pending start its chance; row 2 must still have only its upload from
        // the earlier update.
        m_timers.Advance(10 * kTick);

        EXPECT_EQ(m_prompt.shown, std::vector<std::string>{kUpdateErrorText});
        if (c.fileGone) {
            EXPECT_NE(m_controller->Log().find("ERROR : Can't read " + m_view.files->paths[0]),
                      std::string::npos);
        }
        for (size_t i = 0; i < 2; ++i) {
            const size_t r = i * 2;
            EXPECT_EQ(Status(r), c.statuses[i]) << r;
            // The view must have been told the final text, not only the row model.
            EXPECT_EQ(m_view.shown[static_cast<int>(r)], c.statuses[i]) << "the view heard " << r;
            EXPECT_EQ(m_controller->Rows()[r].percent, 0) << "nothing was sent to " << r;
        }
        EXPECT_EQ(m_states[2]->uploads.size(), 1u) << "no upload after the end";
        EXPECT_FALSE(m_controller->Busy());
        EXPECT_TRUE(m_view.buttonsEnabled);
        m_controller.reset();
    }
}

// A file of no known kind is the wrong file, not the wrong cameras: the next file chosen goes to
// the cameras the user had checked.
TEST_F(CameraSetupControllerTest, FileOfNoKnownKindKeepsTheUsersChecks) {
    // The user leaves row 2 out, and the unknown-kind refusal must keep those checks rather than
    // uncheck rows.
    OpenThree();
    m_controller->SetChecked(2, false);
    UpdateFiles unknown;
    unknown.paths[0] = FirmwareFile("setup_fw.bin", "firmware");
    unknown.names[0] = "setup_fw.bin";
    unknown.kind = 0;
    m_view.files = unknown;
    m_controller->OnUpdate();
    EXPECT_EQ(m_prompt.shown, std::vector<std::string>{UnknownFileKindText("setup_fw.bin")});
    m_timers.Advance(kTick);
    ASSERT_FALSE(m_controller->Busy());
    const std::vector<bool> userChecks = {true, true, false};
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(m_controller->Rows()[r].checked, userChecks[r]) << r;
        EXPECT_TRUE(m_states[r]->uploads.empty()) << r;
    }
    EXPECT_EQ(Status(0), "Can't update, unknown file kind.");
    EXPECT_EQ(Status(1), "Can't update, unknown file kind.");

    ChooseZif();
    m_controller->OnUpdate();
    EXPECT_EQ(m_states[0]->uploads.size(), 1u);
    EXPECT_TRUE(m_states[1]->uploads.empty());
    // Row 1's Pesmar board refuses the zif again and gets no upload.
    EXPECT_EQ(Status(1), "Can't update, 'zif' only.");
    EXPECT_TRUE(m_states[2]->uploads.empty()) << "the user left it out";
}

// Update and Reboot each show the same selection box when nothing is checked.
TEST_F(CameraSetupControllerTest, NothingCheckedAsksForASelection) {
    OpenThree();
    for (int r = 0; r < 3; ++r)
        m_controller->SetChecked(r, false);
    m_controller->OnUpdate();
    m_controller->OnReboot();
    EXPECT_EQ(m_prompt.shown, (std::vector<std::string>{kPleaseSelect, kPleaseSelect}));
}

// Row 2's start fails after row 0 has started. One error box shows, row 0's sender is stopped, and
// the update timer ends.
TEST_F(CameraSetupControllerTest, FailedStartStopsTheUpdateAndTheCamerasAlreadySending) {
    OpenThree();
    ChooseZif();
    m_states[2]->startResult = -1;
    m_controller->OnUpdate();
    m_timers.Advance(300);
    EXPECT_EQ(Status(2), "ERROR.");
    EXPECT_EQ(m_prompt.shown, std::vector<std::string>{kUpdateErrorText});
    EXPECT_GE(m_states[0]->stops, 1);
    EXPECT_FALSE(m_controller->Busy());
    EXPECT_FALSE(m_timers.Running(CameraSetupController::kUpdateTimer));
}

// Answering No leaves the update running. Answering Yes ends the dialog, stops every worker and
// both timers. Ten ticks later row 2, whose start was still pending, has still not been started.
TEST_F(CameraSetupControllerTest, CloseWhileBusyAsksAndStopsEveryWorker) {
    OpenThree();
    ChooseZif();
    m_controller->OnUpdate();
    m_view.answer = false;
    m_controller->OnClose();
    EXPECT_EQ(m_view.questions.back(), kQuitQuestion);
    EXPECT_EQ(m_view.ends, 0);
    EXPECT_EQ(m_states[0]->stops, 0) << "No keeps the update running";
    m_view.answer = true;
    m_controller->OnClose();
    EXPECT_EQ(m_view.ends, 1);
    for (const auto& state : m_states)
        EXPECT_GE(state->stops, 1);
    EXPECT_FALSE(m_timers.Running(CameraSetupController::kUpdateTimer));
    EXPECT_FALSE(m_timers.Running(CameraSetupController::kStartTimer));
    m_timers.Advance(10 * kTick);
    EXPECT_TRUE(m_states[2]->uploads.empty()) << "no camera starts after the close";

    // Idle, the dialog closes without a question.
    m_view = RecordingView();
    // Idle, Close ends the dialog with no question.
    OpenThree();
    m_controller->OnClose();
    EXPECT_TRUE(m_view.questions.empty());
    EXPECT_EQ(m_view.ends, 1);
}

TEST_F(CameraSetupControllerTest, WorkerLinesReachTheLogOnlyWhileTheDialogLives) {
    OpenThree();
    // A line from another thread is queued on the dispatcher and reaches the log only when
    // RunPending runs it, with "\r\n" appended.
    std::thread([&] { m_states[0]->sink("[1] - 198.51.100.11, Connecting..."); }).join();
    EXPECT_EQ(m_controller->Log(), "") << "a line arrives as a queued copy";
    m_dispatcher.RunPending();
    EXPECT_EQ(m_controller->Log(), "[1] - 198.51.100.11, Connecting...\r\n");
    StatusSink late = m_states[1]->sink;
    m_controller.reset();
    // A sink kept past the controller still queues a task, but running it must touch nothing.
    late("late line");
    EXPECT_EQ(m_dispatcher.RunPending(), 1u);  // and does nothing
}

// The builder writes the reply header and copies the MAC text from byte 10, cutting it at the
// given length.
std::vector<uint8_t> Reply(const std::string& mac, size_t length = 30) {
    std::vector<uint8_t> b(length, 0);
    b[0] = 0x82;
    b[1] = 2;
    b[2] = 0xF4;
    b[3] = 0x07;
    for (size_t i = 0; i < mac.size() && 10 + i < length; ++i)
        b[10 + i] = static_cast<uint8_t>(mac[i]);
    return b;
}

TEST_F(CameraSetupControllerTest, RepliesGoToTheCameraOfTheirMac) {
    OpenThree();
    // Routing: a lower-case MAC still reaches row 1, and an unknown MAC reaches no row. A 29-byte
    // datagram is dropped even though its MAC fits. One whose first byte was changed, named a
    // request here, reaches nobody.
    m_controller->OnReceiveData(Reply("00:1a:2b:00:00:12"));
    m_controller->OnReceiveData(Reply("00:1A:2B:00:00:99"));
    m_controller->OnReceiveData(Reply("00:1A:2B:00:00:11", 29));
    auto request = Reply("00:1A:2B:00:00:11");
    request[0] = 0x81;
    m_controller->OnReceiveData(request);
    EXPECT_TRUE(m_states[0]->delivered.empty());
    EXPECT_EQ(m_states[1]->delivered.size(), 1u);
    EXPECT_TRUE(m_states[2]->delivered.empty());
}

// While replies are awaited the link's target is the controller, and the unchecked row is marked
// skipped without a reboot. After a tick only the camera that accepted gets AwaitBootHello, and
// the hello timer runs. A rebooted snapshot ends the reboot and releases the link, with each row
// logged once.
TEST_F(CameraSetupControllerTest, BroadcastRebootWaitsForAcceptanceThenForTheHello) {
    OpenThree();
    m_controller->SetChecked(2, false);
    m_controller->OnReboot();
    EXPECT_TRUE(m_controller->Busy());
    EXPECT_EQ(m_link.target, m_controller.get());
    EXPECT_EQ(m_states[0]->reboots, 1);
    EXPECT_EQ(m_states[2]->reboots, 0);
    EXPECT_EQ(m_states[2]->snapshot.state, kStateRebootSkipped);
    EXPECT_EQ(Status(0), "Rebooting...");

    m_states[0]->snapshot.state = kStateRebootAccepted;
    m_states[1]->snapshot = {kStateError, 0, kErrorPermission, 0, 0, 0};
    m_timers.Advance(kTick);
    EXPECT_EQ(m_states[0]->bootWaits, 1);
    EXPECT_EQ(m_states[1]->bootWaits, 0) << "a camera that refused is not awaited";
    EXPECT_TRUE(m_timers.Running(CameraSetupController::kBootHelloTimer));

    m_states[0]->snapshot.state = kStateRebooted;
    m_timers.Advance(kTick);
    EXPECT_EQ(Status(0), "Reboot Complete.");
    EXPECT_EQ(Status(1), "ERROR : Authentication failed.");
    EXPECT_FALSE(m_controller->Busy());
    EXPECT_TRUE(m_view.buttonsEnabled);
    EXPECT_EQ(m_link.target, nullptr);
    const std::string& log = m_controller->Log();
    EXPECT_NE(log.find("\r\n------------------ Reboot -----------------\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(LogCount("[1] Rebooting... Please wait.\r\n"), 1u);
    EXPECT_EQ(LogCount("[2] ERROR : Authentication failed.\r\n"), 1u);
    EXPECT_EQ(LogCount("[1] Reboot complete.\r\n"), 1u);
    EXPECT_EQ(LogCount("[2] Timeout."), 0u) << log;
}

// Six cameras whose answers and hellos come in every order against the two waits: each row ends
// once with what happened to its camera, is logged once, and is never set back.
TEST_F(CameraSetupControllerTest, EveryRebootedRowEndsOnceWithWhatHappenedToItsCamera) {
    std::vector<CameraRow> six;
    for (int i = 1; i <= 6; ++i)
        six.push_back(Listed(" " + std::to_string(i), "00:1A:2B:00:00:2" + std::to_string(i),
                             "198.51.100.2" + std::to_string(i), "Olvik"));
    Open(six);
    m_view.controller = m_controller.get();
    m_controller->OnReboot();
    // Before the first tick: the sixth camera took the reboot and is back already.
    m_states[5]->snapshot.state = kStateRebooted;
    m_states[0]->snapshot.state = kStateRebootAccepted;
    m_states[2]->snapshot.state = kStateRebootAccepted;
    m_states[3]->snapshot = {kStateError, 0, kErrorPermission, 0, 0, 0};
    m_states[4]->snapshot.state = kStateRebootAccepted;
    // The first tick sees row 6 already rebooted, row 4 refused, rows 1, 3 and 5 accepted, and row
    // 2 silent.
    m_timers.Advance(kTick);
    // The first greets while the reply wait still runs for the second, which never answers.
    m_states[0]->snapshot.state = kStateRebooted;
    m_timers.Advance(kTick);
    m_timers.Advance(kTick);
    // The reply wait still runs because row 2 has not answered, so no hello wait has begun yet.
    ASSERT_TRUE(m_timers.Running(CameraSetupController::kRebootTimer));
    m_states[1]->snapshot.state = kStateTimeout;
    m_timers.Advance(kTick);
    // Only when the reply wait ends do rows 3 and 5 get AwaitBootHello. Row 1 had already rebooted
    // and gets none.
    ASSERT_TRUE(m_timers.Running(CameraSetupController::kBootHelloTimer));
    EXPECT_EQ(m_states[2]->bootWaits, 1);
    EXPECT_EQ(m_states[4]->bootWaits, 1);
    for (size_t r : {0u, 1u, 3u, 5u})
        EXPECT_EQ(m_states[r]->bootWaits, 0) << "row " << r + 1 << " had already ended";
    m_timers.Advance(kTick);
    m_states[2]->snapshot.state = kStateRebooted;
    m_timers.Advance(kTick);
    m_states[4]->snapshot.state = kStateTimeout;  // its own wait for the hello ran out
    m_timers.Advance(kTick);
    EXPECT_FALSE(m_controller->Busy());

    // A row shows one text for its outcome, while the log uses a shorter one for completion and
    // timeout.
    const char* const ended[] = {"Reboot Complete.", "Timeout, There is no response.",
                                 "Reboot Complete.", "ERROR : Authentication failed.",
                                 kNotBackText,       "Reboot Complete."};
    const char* const logged[] = {"Reboot complete.", "Timeout.",
                                  "Reboot complete.", "ERROR : Authentication failed.",
                                  kNotBackText,       "Reboot complete."};
    for (size_t r = 0; r < 6; ++r) {
        SCOPED_TRACE("row " + std::to_string(r + 1));
        EXPECT_EQ(Status(r), ended[r]);
        // Once it has ended a row shows nothing else: its history ends with its one result.
        const std::vector<std::string>& history = m_view.history[static_cast<int>(r)];
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history.back(), ended[r]);
        EXPECT_EQ(std::count(history.begin(), history.end(), std::string(ended[r])), 1);
        const std::string number = "[" + std::to_string(r + 1) + "] ";
        EXPECT_EQ(LogCount(number + logged[r] + "\r\n"), 1u) << m_controller->Log();
        // Under the row's number no other outcome's words may appear in the log.
        for (const char* other : {"Timeout.", "Reboot complete.", "ERROR", "Rebooted,"}) {
            if (std::string(logged[r]).find(other) == std::string::npos) {
                EXPECT_EQ(LogCount(number + other), 0u) << other << " in\n" << m_controller->Log();
            }
        }
    }
}

// The dialog's own waits may run out before the cameras' do: each row still ends by what it last
// heard from its camera.
TEST_F(CameraSetupControllerTest, RebootWaitsThatRunOutEndEachRowByWhatItHeard) {
    // Both waits are cut to three ticks, and the factory ignores setup and sink.
    CameraSetupTiming timing;
    timing.rebootTicks = 3;
    timing.bootTicks = 3;
    m_controller = std::make_unique<CameraSetupController>(
        m_view, m_timers, m_prompt, m_dispatcher, &m_link,
        std::vector<CameraRow>{Listed(" 1", "00:1A:2B:00:00:11", "198.51.100.11", "Olvik"),
                               Listed(" 2", "00:1A:2B:00:00:12", "198.51.100.12", "Olvik"),
                               Listed(" 3", "00:1A:2B:00:00:13", "198.51.100.13", "Olvik")},
        [this](const WorkerSetup&, StatusSink) {
            m_states.push_back(std::make_shared<FakeState>());
            return std::make_unique<FakeWorker>(m_states.back());
        },
        timing);
    m_controller->OnReboot();
    m_states[0]->snapshot.state = kStateRebootAccepted;
    m_states[2]->snapshot.state = kStateRebootAccepted;
    // Three ticks end the reply wait. Row 2, never answered, times out, while rows 1 and 3 move on
    // to the hello wait.
    for (int i = 0; i < 3; ++i)
        m_timers.Advance(kTick);
    ASSERT_TRUE(m_timers.Running(CameraSetupController::kBootHelloTimer));
    EXPECT_EQ(Status(1), "Timeout, There is no response.");
    m_states[2]->snapshot.state = kStateRebooted;
    // The hello wait runs out. Row 1 never greeted and ends as not back, while row 3 greeted and
    // ends complete.
    for (int i = 0; i < 3; ++i)
        m_timers.Advance(kTick);
    EXPECT_FALSE(m_controller->Busy());
    EXPECT_EQ(Status(0), kNotBackText);
    EXPECT_EQ(Status(2), "Reboot Complete.");
    EXPECT_EQ(LogCount("[1] " + std::string(kNotBackText) + "\r\n"), 1u);
    EXPECT_EQ(LogCount("[2] Timeout.\r\n"), 1u);
    EXPECT_EQ(LogCount("[3] Reboot complete.\r\n"), 1u);
}

// A program that binds the port during the wait may take the cameras' answers: the log says so
// once, not on every tick, and says a new holder when one comes.
TEST_F(CameraSetupControllerTest, APortHolderAppearingDuringARebootIsLoggedOnce) {
    // The link's warning changes during the wait. Each distinct warning reaches the log once, in
    // the order it appeared, though several ticks saw it.
    OpenThree();
    m_controller->OnReboot();
    m_timers.Advance(kTick);
    const std::string first = "Answers may have gone to another program: camfleet (pid 7).";
    m_link.portWarning = first;
    for (int i = 0; i < 3; ++i)
        m_timers.Advance(kTick);
    const std::string second = "Answers may have gone to another program: other (pid 8).";
    m_link.portWarning = second;
    for (int i = 0; i < 3; ++i)
        m_timers.Advance(kTick);
    ASSERT_TRUE(m_controller->Busy()) << "still waiting for the cameras' answers";

    const std::string& log = m_controller->Log();
    EXPECT_EQ(LogCount(first + "\r\n"), 1u);
    EXPECT_EQ(LogCount(second + "\r\n"), 1u);
    EXPECT_LT(log.find(first), log.find(second));
}

TEST_F(CameraSetupControllerTest, RebootThatNoCameraAcceptsEndsIdle) {
    OpenThree();
    m_controller->OnReboot();
    for (auto& state : m_states)
        state->snapshot.state = kStateTimeout;
    // All three time out, so the first tick ends the reboot without starting the hello timer.
    m_timers.Advance(kTick);
    EXPECT_FALSE(m_controller->Busy());
    EXPECT_FALSE(m_timers.Running(CameraSetupController::kBootHelloTimer));
    for (size_t r = 0; r < 3; ++r)
        EXPECT_EQ(Status(r), "Timeout, There is no response.");

    // A request that does not go out ends the reboot with a box.
    m_states[0]->rebootSent = false;
    m_controller->OnReboot();
    EXPECT_EQ(Status(0), "Error.");
    EXPECT_EQ(m_prompt.shown, std::vector<std::string>{"Error."});
    EXPECT_FALSE(m_controller->Busy());
    EXPECT_EQ(m_link.target, nullptr) << "nothing is awaited, so the port is not held";
}

TEST_F(CameraSetupControllerTest, AddedCamerasByRange) {
    struct Case {
        const char* last;
        size_t added;
    };
    // Addresses are added from .30 through the given last byte. "40" adds 11 (.30 to .40), "20"
    // adds none, and "0", "300", "abc" and "30" each add only .30. AddCameras returns true even
    // when it adds nothing.
    const Case cases[] = {{"0", 1}, {"40", 11}, {"20", 0}, {"300", 1}, {"abc", 1}, {"30", 1}};
    for (const Case& c : cases) {
        m_states.clear();
        Open({});
        EXPECT_TRUE(m_controller->AddCameras("192.168.1.30", c.last, 2));
        ASSERT_EQ(m_controller->Rows().size(), c.added) << c.last;
        ASSERT_EQ(m_states.size(), c.added);
        if (c.added == 0)
            continue;
        const SetupRow& last = m_controller->Rows().back();
        EXPECT_EQ(last.texts[kSetupMac], "00:00:00:00:00:00");
        EXPECT_EQ(last.texts[kSetupBoardType], "Pesmar");
        // The last row's address is .29 plus the count added, so 11 rows end at .40. Hand-added
        // rows get a zero MAC and do not read replies.
        EXPECT_EQ(last.texts[kSetupIpAddress], "192.168.1." + std::to_string(29 + c.added));
        EXPECT_FALSE(m_states.back()->setup.readReplies);
        EXPECT_EQ(m_states.back()->setup.kind, 2);
    }
    // After the last case, "30", the only row is numbered " 1".
    EXPECT_EQ(m_controller->Rows()[0].texts[kSetupIndex], " 1");
}

TEST_F(CameraSetupControllerTest, HandAddedCameraMakesRebootUseHttpForEveryCheckedRow) {
    OpenThree();
    m_controller->SetChecked(1, false);
    // An address already listed is refused with a box naming it.
    EXPECT_FALSE(m_controller->AddCameras("198.51.100.11", "0", 1)) << "already listed";
    EXPECT_EQ(m_prompt.shown, std::vector<std::string>{"Duplicate IP Address (198.51.100.11)"});
    // OnAdd takes the range and kind from the view. Kind 5 gives the board text "Unknown". Adding
    // checks every row, the one unchecked before included, and makes the controller reboot by
    // HTTP.
    m_view.range = AddressRangeChoice{"198.51.100.40", "41", 5};
    m_controller->OnAdd();
    ASSERT_EQ(m_controller->Rows().size(), 5u);
    EXPECT_EQ(m_controller->Rows()[3].texts[kSetupIndex], " 4");
    EXPECT_EQ(m_controller->Rows()[4].texts[kSetupBoardType], "Unknown");
    EXPECT_TRUE(m_controller->RebootByHttp());
    EXPECT_GE(m_view.resets, 1);
    for (const SetupRow& row : m_controller->Rows())
        EXPECT_TRUE(row.checked) << "adding checks every row";

    // Every checked row is rebooted by HTTP and none by broadcast. The dialog never goes busy, and
    // the test waits for the background reboot to finish.
    m_controller->OnReboot();
    EXPECT_FALSE(m_controller->Busy()) << "the HTTP reboot never makes the dialog busy";
    ASSERT_TRUE(testing_support::WaitUntil([&] { return !m_controller->HttpRebootRunning(); }));
    for (const auto& state : m_states) {
        EXPECT_EQ(state->httpReboots.load(), 1);
        EXPECT_EQ(state->reboots, 0);
    }
}

TEST_F(CameraSetupControllerTest, AuthenticationReplacesTheCredentialsOnlyOnOk) {
    OpenThree();
    // With no credentials in the view, taken here as a cancelled dialog, "admin" stays. After OK
    // the next upload carries the new pair.
    m_controller->OnAuthentication();
    EXPECT_EQ(m_controller->CurrentCredentials().userId, "admin");
    m_view.credentials = Credentials{"operator", "secret"};
    m_controller->OnAuthentication();
    ChooseZif();
    m_controller->OnUpdate();
    ASSERT_EQ(m_states[0]->uploads.size(), 1u);
    EXPECT_EQ(m_states[0]->uploads[0].userId, "operator");
    EXPECT_EQ(m_states[0]->uploads[0].password, "secret");
}

}  // namespace
}  // namespace finder
