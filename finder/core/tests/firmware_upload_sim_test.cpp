// Firmware uploads to simulated cameras (tools/camsim/camfw.py), several at once, each camera on
// its own loopback address. The simulator parses the multipart body strictly and logs the digest
// of the file it received, so every check of the bytes is made on the camera's side.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/md5.h"
#include "finder/core/camera_instance.h"
#include "finder/core/camera_setup_controller.h"
#include "finder/core/firmware_body.h"
#include "finder/core/tests/setup_fakes.h"
#include "platform/ui/manual_dispatcher.h"
#include "platform/ui/manual_timer_service.h"
#include "testing/peer_process.h"
#include "testing/recording_fakes.h"
#include "testing/test_process.h"

namespace finder {
namespace {

using namespace std::chrono_literals;

// One simulated camera as written into camfw.py's config. scenario, polls and replyMs are passed
// to the simulator unchanged.
struct SimCamera {
    std::string ip;
    int kind = 1;
    std::string scenario = "ok";
    int polls = 1;
    int replyMs = 0;
    std::string password = "brelk";  // the camera's own; the worker sends "brelk"
};

// A firmware image whose bytes differ everywhere and which does not end in CR LF.
std::string Firmware(size_t size, unsigned seed) {
    // An xorshift generator seeded per call, so the files of one test can be told apart by their
    // digests.
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        // Three xorshift steps per byte; only the low byte of the state is kept.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    // The closing delimiter of some kinds follows the file directly, so a file ending in CR LF
    // would blur where the file stops.
    bytes.back() = 'E';
    return bytes;
}

class FirmwareUploadTest : public ::testing::Test {
protected:
    void StartFleet(const std::vector<SimCamera>& cameras) {
        // Config and log are named after the test, so a test never reads the log of another.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_fleet = StartPages(cameras, name, m_logPath);
        ASSERT_TRUE(m_fleet->Ready());
    }

    // camfw.py serving the cameras on a port of its choosing, logging to logPath.
    static std::unique_ptr<testing_support::PeerProcess> StartPages(
        const std::vector<SimCamera>& cameras, const std::string& name, std::string& logPath) {
        // The JSON is built by hand with no escaping, so ips, scenarios and passwords must not
        // contain quotes.
        std::string config = R"({"cameras": [)";
        for (size_t i = 0; i < cameras.size(); ++i) {
            const SimCamera& c = cameras[i];
            config += (i ? "," : "") + std::string(R"({"ip": ")") + c.ip + R"(", "kind": )" +
                      std::to_string(c.kind) + R"(, "scenario": ")" + c.scenario +
                      R"(", "polls": )" + std::to_string(c.polls) + R"(, "reply_ms": )" +
                      std::to_string(c.replyMs) + R"(, "password": ")" + c.password + "\"}";
        }
        config += "]}";
        std::string configPath = testing_support::TempPath(name + ".json");
        testing_support::WriteFile(configPath, config);
        // The log is created empty before the simulator starts, so Events sees only this run's
        // entries.
        logPath = testing_support::TempPath(name + ".log");
        testing_support::WriteFile(logPath, "");
        // No --port is given, so the simulator picks one and Port() reports it. Worker points each
        // camera's HTTP port there.
        return std::make_unique<testing_support::PeerProcess>(
            "camfw.py", std::vector<std::string>{"--config", configPath, "--log", logPath,
                                                 "--lifetime", "180"});
    }

    // A worker ready for the update of the given bodies, the files' kind taken by the camera.
    CCameraInstance& Worker(const std::string& ip, int kind, const std::vector<std::string>& files,
                            FirmwareTiming timing = Fast()) {
        // Each line the worker reports is filed under the camera's ip. The callback can run on the
        // worker's thread, so the map is locked.
        auto camera = std::make_unique<CCameraInstance>(
            [this, ip](std::string line) {
                std::lock_guard lock(m_linesMutex);
                m_lines[ip].push_back(std::move(line));
            },
            timing);
        camera->m_nIndex = static_cast<int>(m_workers.size());
        camera->m_strIPAddress = ip;
        // Before StartFleet there is no simulator, and port 9 is used instead.
        camera->m_nHttpPort = static_cast<uint16_t>(m_fleet ? m_fleet->Port() : 9);
        camera->m_nExtType = kind;
        camera->m_nUpdateMethod = 2;
        camera->m_nPort = 80;
        camera->m_nState = kStateReady;
        for (size_t i = 0; i < files.size(); ++i) {
            // Each file gets its own multipart body, named fw0.bin, fw1.bin and so on by its
            // index.
            auto body = BuildFirmwareBody(static_cast<FirmwareKind>(kind),
                                          "fw" + std::to_string(i) + ".bin", files[i]);
            // EXPECT rather than ASSERT, because ASSERT only compiles in functions returning void
            // and this one returns a reference.
            EXPECT_TRUE(body.Ok());
            camera->m_files[i] = std::make_shared<const std::string>(std::move(body).Value());
        }
        m_workers.push_back(std::move(camera));
        return *m_workers.back();
    }

    // Pauses are shortened so the tests run quickly. The 30 s reply wait stays well under
    // WaitAllOver's 120 s limit.
    static FirmwareTiming Fast() {
        FirmwareTiming t;
        t.headPauseMs = 10;
        t.firstPollDelayMs = 50;
        t.pollGapMs = 50;
        t.loginSettleMs = 10;
        t.rebootSettleMs = 10;
        t.replyMs = 30000;
        return t;
    }

    // The states the tests treat as an ended update; any other state keeps WaitAllOver waiting.
    static bool Over(int state) {
        return state == kStateAllDone || state == kStateFailed || state == kStateError ||
               state == kStateTimeout;
    }

    void WaitAllOver() {
        ASSERT_TRUE(testing_support::WaitUntil(
            [&] {
                for (auto& w : m_workers)
                    if (!Over(w->m_nState.load()) || w->SenderRunning())
                        return false;
                return true;
            },
            120s));
    }

    // What the camera at ip logged, in order: the digest of each file received, or the event.
    std::vector<std::string> Events(const std::string& ip) {
        // The whole log is read on every call and scanned line by line, skipping lines for other
        // ips.
        std::vector<std::string> digests;
        std::string log = testing_support::ReadFile(m_logPath);
        size_t start = 0;
        while (start < log.size()) {
            size_t end = log.find('\n', start);
            // The last line may lack a newline; a length of npos takes the rest of the log.
            std::string line = log.substr(start, end == std::string::npos ? end : end - start);
            start = end == std::string::npos ? log.size() : end + 1;
            if (line.find("\"ip\": \"" + ip + "\"") == std::string::npos)
                continue;
            if (line.find("\"event\": \"file\"") == std::string::npos) {
                // Other events keep the text from "event" onward, so a reboot line yields its
                // event and form fields.
                if (line.find("\"event\"") != std::string::npos)
                    digests.push_back(line.substr(line.find("\"event\"")));
                continue;
            }
            size_t md5 = line.find("\"md5\": \"");
            // md5 + 8 skips the key and its opening quote; the digest is the next 32 hex
            // characters.
            if (md5 != std::string::npos)
                digests.push_back(line.substr(md5 + 8, 32));
        }
        return digests;
    }

    std::vector<std::string> Lines(const std::string& ip) {
        std::lock_guard lock(m_linesMutex);
        // The vector is copied under the lock because a worker may still be appending. operator[]
        // inserts an empty vector for an ip that never logged.
        return m_lines[ip];
    }

    static std::string Md5Hex(const std::string& bytes) {
        return discovery::Md5::Hex(discovery::Md5::Of(bytes));
    }

    std::unique_ptr<testing_support::PeerProcess> m_fleet;
    std::string m_logPath;
    // The vector holds pointers, so the references Worker returns stay valid when later pushes
    // grow it.
    std::vector<std::unique_ptr<CCameraInstance>> m_workers;
    std::mutex m_linesMutex;
    // Lines per camera ip, written from worker threads through the callback set in Worker.
    std::map<std::string, std::vector<std::string>> m_lines;
};

TEST_F(FirmwareUploadTest, ThreeCamerasAtOnceEachReceiveExactlyTheirFiles) {
    // Three page kinds at once, including kind 0, each on its own loopback address.
    StartFleet({{"127.0.0.11", 1, "ok", 2},
                {"127.0.0.12", 3, "split-status"},
                {"127.0.0.13", 0, "ok", 0}});
    // Sizes are picked around edges: 700000 bytes, a single byte, and exactly 3 KiB. The dat file
    // is one byte over 1 MiB and the any file one byte under 1 KiB.
    const std::vector<std::string> three = {Firmware(700000, 1), Firmware(1, 2),
                                            Firmware(1024 * 3, 3)};
    const std::string dat = Firmware(1024 * 1024 + 1, 4);
    const std::string any = Firmware(1023, 5);
    std::vector<CCameraInstance*> workers = {&Worker("127.0.0.11", 1, three),
                                             &Worker("127.0.0.12", 3, {dat}),
                                             &Worker("127.0.0.13", 0, {any})};
    for (CCameraInstance* w : workers)
        ASSERT_EQ(w->FileUpdateStart(), 0);
    WaitAllOver();

    // The camera must log one digest per file, in the order the files were given.
    EXPECT_EQ(Events("127.0.0.11"),
              (std::vector<std::string>{Md5Hex(three[0]), Md5Hex(three[1]), Md5Hex(three[2])}));
    EXPECT_EQ(Events("127.0.0.12"), std::vector<std::string>{Md5Hex(dat)});
    EXPECT_EQ(Events("127.0.0.13"), std::vector<std::string>{Md5Hex(any)});
    for (CCameraInstance* w : workers) {
        EXPECT_EQ(w->m_nState.load(), kStateAllDone) << w->m_strIPAddress;
        // The row's bar counts every body byte once.
        EXPECT_EQ(w->m_nBytesSent.load(), w->BytesTotal()) << w->m_strIPAddress;
        ASSERT_FALSE(Lines(w->m_strIPAddress).empty());
        // The row prefix is the 1-based index: the worker at index 0 prints "[1]".
        EXPECT_EQ(Lines(w->m_strIPAddress).back(), "[" + std::to_string(w->m_nIndex + 1) + "] - " +
                                                       w->m_strIPAddress + ", Update complete.");
    }
    const std::vector<std::string> numbered = Lines("127.0.0.11");
    // Each per-file success line, numbered i/3, must appear exactly once.
    for (int i = 1; i <= 3; ++i) {
        std::string tail = "Update success. (" + std::to_string(i) + "/3)";
        EXPECT_EQ(std::count_if(numbered.begin(), numbered.end(),
                                [&](const std::string& l) { return l.ends_with(tail); }),
                  1)
            << tail;
    }
    // After three files, m_nFileIndex rests on the last index, 2.
    EXPECT_EQ(workers[0]->m_nFileIndex.load(), 2);
}

TEST_F(FirmwareUploadTest, ACameraFailingMidwayShowsItsErrorWhileTheOthersFinish) {
    StartFleet(
        {{"127.0.0.11", 1, "reset-mid-body"}, {"127.0.0.12", 3, "ok"}, {"127.0.0.13", 1, "ok"}});
    // 4 MiB, so the reset lands while much of the body is still unsent.
    const std::string file = Firmware(4 * 1024 * 1024, 7);
    CCameraInstance& failing = Worker("127.0.0.11", 1, {file});
    CCameraInstance& newer = Worker("127.0.0.12", 3, {file});
    CCameraInstance& older = Worker("127.0.0.13", 1, {file});
    for (CCameraInstance* w : {&failing, &newer, &older})
        ASSERT_EQ(w->FileUpdateStart(), 0);
    WaitAllOver();

    EXPECT_EQ(failing.m_nState.load(), kStateFailed);
    EXPECT_EQ(failing.m_nError.load(), kErrorNetwork);
    ASSERT_FALSE(Lines("127.0.0.11").empty());
    // Where it stood depends on how much the buffers took; why does not.
    const std::string last = Lines("127.0.0.11").back();
    // Only the fixed parts of the line are checked, since the byte count and the stage depend on
    // buffering.
    EXPECT_TRUE(last.starts_with("[1] - 127.0.0.11, ERROR : Upload failed while ")) << last;
    EXPECT_NE(last.find(" bytes sent, the camera "), std::string::npos) << last;
    EXPECT_TRUE(last.ends_with(" the connection.")) << last;
    for (CCameraInstance* w : {&newer, &older}) {
        EXPECT_EQ(w->m_nState.load(), kStateAllDone) << w->m_strIPAddress;
        EXPECT_EQ(Events(w->m_strIPAddress), std::vector<std::string>{Md5Hex(file)});
    }
}

TEST_F(FirmwareUploadTest, EachCameraAnswerEndsInItsState) {
    // filesReceived counts the file events the camera logged, so 0 means the upload itself was
    // refused.
    struct Case {
        SimCamera camera;
        int finalState;
        std::string lastLine;
        size_t filesReceived;
    } cases[] = {
        {{"127.0.0.11", 3, "status-500"}, kStateFailed, "ERROR : Update failed.", 1},
        {{"127.0.0.12", 1, "login-refused"},
         kStateError,
         "ERROR : Authentication failed. (Please, check your ID or Password.) The file was sent; "
         "its result cannot be read without them.",
         1},
        {{"127.0.0.13", 1, "state-failure"}, kStateFailed, "Update Failed.", 1},
        // Kept as cameras expect it: polls without a verdict count the file as done.
        {{"127.0.0.14", 2, "no-verdict"}, kStateAllDone, "Update complete.", 1},
        // Another password on the camera: the older board takes the file and refuses the login,
        // the newer one refuses the upload.
        {{"127.0.0.16", 1, "ok", 1, 0, "other"},
         kStateError,
         "ERROR : Authentication failed. (Please, check your ID or Password.) The file was sent; "
         "its result cannot be read without them.",
         1},
        {{"127.0.0.17", 3, "ok", 1, 0, "other"}, kStateError, "ERROR : Update failed.", 0},
    };
    std::vector<SimCamera> fleet;
    for (const Case& c : cases)
        fleet.push_back(c.camera);
    StartFleet(fleet);
    FirmwareTiming timing = Fast();
    // Three polls bound the no-verdict camera's wait, after which its file counts as done.
    timing.pollAttempts = 3;
    const std::string file = Firmware(5000, 9);
    for (const Case& c : cases) {
        // Workers are created in case order, so m_workers[i] belongs to cases[i]. The refused
        // worker comes after them, at index 6.
        ASSERT_EQ(Worker(c.camera.ip, c.camera.kind, {file}, timing).FileUpdateStart(), 0);
    }
    // Nothing listens on this camera's address: a refused connect is no connection.
    CCameraInstance& refused = Worker("127.0.0.15", 1, {file}, timing);
    ASSERT_EQ(refused.FileUpdateStart(), 0);
    WaitAllOver();

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(m_workers[i]->m_nState.load(), c.finalState) << c.camera.scenario;
        ASSERT_FALSE(Lines(c.camera.ip).empty()) << c.camera.scenario;
        EXPECT_TRUE(Lines(c.camera.ip).back().ends_with(c.lastLine))
            << c.camera.scenario << ": " << Lines(c.camera.ip).back();
        EXPECT_EQ(Events(c.camera.ip).size(), c.filesReceived) << c.camera.scenario;
    }
    const std::vector<std::string> status = Lines("127.0.0.11");
    // The status error line quotes the camera's status text and ends with a space.
    EXPECT_NE(std::find(status.begin(), status.end(),
                        "[1] - 127.0.0.11, STATUS ERROR : \"status = 500 Internal Error\" "),
              status.end());
    EXPECT_EQ(refused.m_nState.load(), kStateFailed);
    EXPECT_EQ(refused.m_nError.load(), kErrorNetwork);
    // The socket error is kept too: a connect to an address nothing listens on gives ECONNREFUSED.
    EXPECT_EQ(refused.m_nWsaError.load(), ECONNREFUSED);
    // The row of a camera that refused the ID or password says so.
    for (size_t i : {1u, 4u, 5u}) {
        SCOPED_TRACE(cases[i].camera.ip);
        EXPECT_EQ(m_workers[i]->m_nError.load(), kErrorPermission);
        const std::vector<std::string> lines = Lines(cases[i].camera.ip);
        // The password message must appear exactly once per row, whether or not the file was sent
        // first.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                    return l.find(kPasswordRefused) != std::string::npos;
                                }),
                  1);
    }
}

// Each camera's pages are at the web port its find reply gave: here two cameras, each on a port
// of its own, neither 80.
TEST_F(FirmwareUploadTest, UpdateReachesEachCameraAtTheWebPortTheListShows) {
    std::string logs[2];
    // Two simulators with one camera each, so each camera sits on a port its own simulator chose.
    auto first = StartPages({{"127.0.0.11", 1, "ok"}}, "web_port_first", logs[0]);
    auto second = StartPages({{"127.0.0.12", 1, "ok"}}, "web_port_second", logs[1]);
    ASSERT_TRUE(first->Ready() && second->Ready());
    // Port 80 is ruled out, so a worker that ignored the listed port would reach neither camera.
    ASSERT_NE(first->Port(), 80);
    ASSERT_NE(first->Port(), second->Port());
    const std::string file = testing_support::TempPath("web_port_fw.zif");
    const std::string bytes = Firmware(200000, 17);
    testing_support::WriteFile(file, bytes);

    std::vector<CameraRow> cameras = {
        fakes::Listed(" 1", "00:1A:2B:00:00:11", "127.0.0.11", "Olvik"),
        fakes::Listed(" 2", "00:1A:2B:00:00:12", "127.0.0.12", "Olvik")};
    // The web port is given only through the row's text column, as the list would show it.
    cameras[0].texts[kColumnWebPort] = std::to_string(first->Port());
    cameras[1].texts[kColumnWebPort] = std::to_string(second->Port());
    fakes::RecordingView view;
    view.files = UpdateFiles{{file, "", ""}, {"web_port_fw.zif", "", ""}, 1};
    platform::ManualTimerService timers;
    platform::ManualDispatcher dispatcher;
    testing_support::RecordingPrompt prompt;
    // The dialog creates its own workers through the factory, with the fast timing.
    CameraSetupController dialog(view, timers, prompt, dispatcher, nullptr, cameras,
                                 InstanceWorkerFactory(Fast()));
    dialog.OnUpdate();
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            // The manual timers fire only when advanced, so each wait round moves them 100 ms.
            timers.Advance(100);
            return !dialog.Busy();
        },
        120s));
    // Posted log lines arrive only when the dispatcher runs, so it runs before the log is read.
    dispatcher.RunPending();
    for (size_t r = 0; r < 2; ++r) {
        EXPECT_EQ(dialog.Rows()[r].texts[kSetupStatus], "Update Complete.") << dialog.Log();
        EXPECT_NE(testing_support::ReadFile(logs[r]).find("\"md5\": \"" + Md5Hex(bytes) + "\""),
                  std::string::npos)
            << "camera " << r + 1;
    }
    EXPECT_EQ(dialog.Log().find("Connect failed"), std::string::npos) << dialog.Log();
    // The scratch firmware file and both logs are removed; the logs live outside StartFleet's
    // naming.
    for (const std::string& path : {file, logs[0], logs[1]})
        std::remove(path.c_str());
}

TEST_F(FirmwareUploadTest, CancelStopsEveryWorkerMidTransferAndLeavesNoThread) {
    // The thread count is taken before the simulator and workers start, and compared at the end to
    // catch any thread left running.
    const size_t threadsBefore = testing_support::ThreadCount();
    StartFleet({{"127.0.0.11", 1, "offline-mid-body"},
                {"127.0.0.12", 3, "slow-reply", 1, 120000},
                {"127.0.0.13", 1, "no-verdict"}});
    FirmwareTiming timing = Fast();
    timing.replyMs = 120000;
    // The long reply wait and the huge poll count keep every worker busy until it is stopped.
    timing.pollAttempts = 1000000;
    const std::string file = Firmware(8 * 1024 * 1024, 11);
    CCameraInstance& offline = Worker("127.0.0.11", 1, {file}, timing);
    CCameraInstance& slow = Worker("127.0.0.12", 3, {file}, timing);
    CCameraInstance& polling = Worker("127.0.0.13", 1, {file}, timing);
    for (CCameraInstance* w : {&offline, &slow, &polling})
        ASSERT_EQ(w->FileUpdateStart(), 0);
    // Each camera mid-transfer: one gone silent mid-body, one holding its reply, one polled.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            // Each camera has logged its file and the polling worker is writing, so all three are
            // mid-transfer, each at a different stage.
            return Events("127.0.0.11").size() == 1 && Events("127.0.0.12").size() == 1 &&
                   Events("127.0.0.13").size() == 1 && polling.m_nState.load() == kStateWriting;
        },
        60s));

    // Each worker's last line must name the stage it was stopped in. The slow camera received the
    // whole body, so its line gives the full byte total.
    const std::pair<CCameraInstance*, std::string> stoppedAt[] = {
        {&offline, "Stopped while uploading: "},
        {&slow, "Stopped while waiting for the answer: all " + std::to_string(slow.BytesTotal()) +
                    " bytes sent"},
        {&polling, "Stopped while the camera writes the firmware."},
    };
    for (const auto& [w, where] : stoppedAt) {
        const auto begun = std::chrono::steady_clock::now();
        // Workers are stopped one at a time, so each stop is timed on its own.
        EXPECT_EQ(w->FileUpdateStop(), 0);
        // Far below the reply wait the worker would otherwise sit out.
        EXPECT_LT(std::chrono::steady_clock::now() - begun,
                  std::chrono::milliseconds(timing.replyMs / 4))
            << w->m_strIPAddress;
        EXPECT_FALSE(w->SenderRunning());
        EXPECT_EQ(w->m_nState.load(), kStateFailed) << w->m_strIPAddress;
        ASSERT_FALSE(Lines(w->m_strIPAddress).empty());
        const std::string last = Lines(w->m_strIPAddress).back();
        EXPECT_TRUE(last.starts_with("[" + std::to_string(w->m_nIndex + 1) + "] - " +
                                     w->m_strIPAddress + ", " + where))
            << last;
    }
    // Workers go first, then the simulator; both must be gone before the thread count can settle
    // back.
    m_workers.clear();
    m_fleet.reset();
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return testing_support::ThreadCount() == threadsBefore; }));
}

// A camera lost halfway through its file, in the dialog: its row shows the upload it is stuck in,
// and its last line says where it stopped, how far it got and why, whether the update's time ran
// out first or the worker's own wait for the camera.
TEST_F(FirmwareUploadTest, CameraLostMidUploadShowsItsStageAndWhereItStopped) {
    // Two ways the stuck upload ends. With a 120 s reply wait, the dialog's deadline comes first
    // and the line starts "Stopped". With a 4 s wait, the worker gives up first and reports
    // "Upload failed".
    const struct {
        const char* name;
        int replyMs;
        const char* ended;
    } cases[] = {
        {"the update's time runs out", 120000, "Stopped"},
        {"the worker's wait runs out", 4000, "ERROR : Upload failed"},
    };
    const std::string file = testing_support::TempPath("lost_fw.zif");
    // 16 MiB, so the camera can go silent with much of the file still unsent.
    testing_support::WriteFile(file, Firmware(16 * 1024 * 1024, 13));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh simulator per case. StartFleet names files by test name, so the second case
        // rewrites the same config and log and replaces m_fleet.
        StartFleet({{"127.0.0.11", 1, "offline-mid-body"}});
        fakes::RecordingView view;
        view.files = UpdateFiles{{file, "", ""}, {"lost_fw.zif", "", ""}, 1};
        platform::ManualTimerService timers;
        platform::ManualDispatcher dispatcher;
        testing_support::RecordingPrompt prompt;
        FirmwareTiming timing = Fast();
        timing.replyMs = c.replyMs;
        CameraRow camera = fakes::Listed(" 1", "00:1A:2B:00:00:11", "127.0.0.11", "Olvik");
        camera.texts[kColumnWebPort] = std::to_string(m_fleet->Port());
        CameraSetupController dialog(view, timers, prompt, dispatcher, nullptr, {camera},
                                     InstanceWorkerFactory(timing));
        dialog.OnUpdate();
        ASSERT_TRUE(dialog.Busy());

        // Stuck: the camera took half, and nothing has moved for a while.
        size_t sent = 0;
        auto still = std::chrono::steady_clock::now();
        ASSERT_TRUE(testing_support::WaitUntil(
            [&] {
                // sent holds the last byte count seen and still the time it last changed. The wait
                // ends once the camera has logged its file and the count has stood still for over
                // 1.2 s.
                const size_t now = dialog.WorkerStatus(0)->bytesSent;
                if (now != sent) {
                    sent = now;
                    still = std::chrono::steady_clock::now();
                }
                return Events("127.0.0.11").size() == 1 &&
                       std::chrono::steady_clock::now() - still > 1200ms;
            },
            60s));
        const WorkerSnapshot stuck = *dialog.WorkerStatus(0);
        ASSERT_GT(stuck.bytesSent, 0u);
        // The upload must be stuck partway, neither empty nor complete.
        ASSERT_LT(stuck.bytesSent, stuck.bytesTotal);
        // Advancing the timers lets the dialog take up the worker's state before its row is read.
        timers.Advance(1000);
        EXPECT_EQ(dialog.Rows()[0].texts[kSetupStatus], "File Upload.");
        // The percent is truncated integer division: with 5 of 16 MiB sent, 500 / 16 gives 31.
        EXPECT_EQ(dialog.Rows()[0].percent,
                  static_cast<int>(stuck.bytesSent * 100 / stuck.bytesTotal));

        // Only with the short wait does the worker fail on its own, and the test waits for that
        // before moving the dialog's clock.
        if (c.replyMs < 60000) {
            ASSERT_TRUE(testing_support::WaitUntil(
                [&] { return dialog.WorkerStatus(0)->state == kStateFailed; }, 30s));
        }
        ASSERT_TRUE(testing_support::WaitUntil([&] {
            // One second per round lets the dialog's time run out in the long case, or pick up the
            // failed worker in the short one.
            timers.Advance(1000);
            return !dialog.Busy();
        }));
        EXPECT_EQ(dialog.Rows()[0].texts[kSetupStatus], "Update failed.");
        dispatcher.RunPending();
        const std::string& log = dialog.Log();
        // rfind finds the camera's last line in the log, which ends at the next CR LF.
        const size_t last = log.rfind("[1] - 127.0.0.11, ");
        ASSERT_NE(last, std::string::npos) << log;
        const std::string line = log.substr(last, log.find("\r\n", last) - last);
        // The expected prefix is rebuilt from the stuck snapshot, so the line's byte counts must
        // match what the dialog saw then. Only the silent time in seconds varies.
        const std::string where = "[1] - 127.0.0.11, " + std::string(c.ended) +
                                  " while uploading: " + std::to_string(stuck.bytesSent) + " of " +
                                  std::to_string(stuck.bytesTotal) +
                                  " bytes sent, the camera took nothing for ";
        EXPECT_EQ(line.substr(0, where.size()), where) << line;
        EXPECT_TRUE(line.ends_with(" s.")) << line;
    }
    std::remove(file.c_str());
}

// The framed upload carries the plain file bytes over one connection per camera.
TEST_F(FirmwareUploadTest, FramedUploadDeliversEveryFileOrNamesTheStepThatFailed) {
    // files is how many files the worker gets; received is how many the camera logged. An empty
    // lastLine skips the line check.
    struct Case {
        SimCamera camera;
        size_t files;
        int finalState;
        std::string lastLine;
        size_t received;
    } cases[] = {
        {{"127.0.0.11", 1, "ok"}, 3, kStateAllDone, "Update complete.", 3},
        {{"127.0.0.12", 1, "framed-refuse"}, 1, kStateFailed, "ERROR : Can't open update file.", 0},
        {{"127.0.0.13", 1, "framed-write-fails"}, 2, kStateFailed, "ERROR : Update failed.", 1},
        {{"127.0.0.14", 1, "reset-mid-body"}, 1, kStateError, "", 1},
    };
    std::vector<SimCamera> fleet;
    for (const Case& c : cases)
        fleet.push_back(c.camera);
    StartFleet(fleet);
    std::vector<std::vector<std::string>> files;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::vector<std::string> set;
        for (size_t f = 0; f < cases[i].files; ++f)
            set.push_back(Firmware(300000 + 1000 * f + 1, static_cast<unsigned>(20 + 3 * i + f)));
        files.push_back(set);
        // No bodies are built: the framed method carries the plain bytes, so m_files is filled
        // with them directly below.
        CCameraInstance& w = Worker(cases[i].camera.ip, 1, {});
        w.m_nUpdateMethod = 1;
        // The framed method reaches the simulator through m_nPort, set here to the simulator's
        // port.
        w.m_nPort = static_cast<uint16_t>(m_fleet->Port());
        for (size_t f = 0; f < set.size(); ++f)
            w.m_files[f] = std::make_shared<const std::string>(set[f]);
        ASSERT_EQ(w.FileUpdateStart(), 0);
    }
    WaitAllOver();

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(m_workers[i]->m_nState.load(), c.finalState) << c.camera.scenario;
        std::vector<std::string> events = Events(c.camera.ip);
        EXPECT_EQ(events.size(), c.received) << c.camera.scenario;
        // The reset-mid-body camera's one event is counted, but its content is not compared.
        for (size_t f = 0; f < events.size() && c.camera.scenario != "reset-mid-body"; ++f)
            EXPECT_EQ(events[f], Md5Hex(files[i][f])) << c.camera.scenario << " file " << f;
        if (!c.lastLine.empty()) {
            ASSERT_FALSE(Lines(c.camera.ip).empty());
            EXPECT_TRUE(Lines(c.camera.ip).back().ends_with(c.lastLine))
                << Lines(c.camera.ip).back();
        }
    }
    // Over the framed path the reset ends in kStateError with a network error; over HTTP the
    // earlier test expects kStateFailed.
    EXPECT_EQ(m_workers[3]->m_nError.load(), kErrorNetwork);
    // Request lines are numbered per file, the last being 3/3.
    const std::vector<std::string> numbered = Lines("127.0.0.11");
    EXPECT_NE(
        std::find(numbered.begin(), numbered.end(), "[1] - 127.0.0.11, Request update. (3/3)"),
        numbered.end());
}

TEST_F(FirmwareUploadTest, FramedUploadStopsWhileTheCameraHasGoneSilent) {
    StartFleet({{"127.0.0.11", 1, "offline-mid-body"}});
    FirmwareTiming timing = Fast();
    timing.replyMs = 120000;
    CCameraInstance& w = Worker("127.0.0.11", 1, {}, timing);
    w.m_nUpdateMethod = 1;
    w.m_nPort = static_cast<uint16_t>(m_fleet->Port());
    w.m_files[0] = std::make_shared<const std::string>(Firmware(16 * 1024 * 1024, 3));
    ASSERT_EQ(w.FileUpdateStart(), 0);
    // Stop is called once the camera has logged the file it began receiving, so the transfer is
    // under way.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return Events("127.0.0.11").size() == 1; }, 60s));
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(w.FileUpdateStop(), 0);
    // The stop must return long before the 120 s reply wait would end.
    EXPECT_LT(std::chrono::steady_clock::now() - begun,
              std::chrono::milliseconds(timing.replyMs / 4));
    EXPECT_EQ(w.m_nState.load(), kStateFailed);
    // Unlike the HTTP path's stop lines, the framed path's line names no stage.
    EXPECT_EQ(Lines("127.0.0.11").back(), "[1] - 127.0.0.11, Stopped.");
}

TEST_F(FirmwareUploadTest, HttpRebootPostsTheRebootForm) {
    StartFleet({{"127.0.0.11", 1, "ok"}});
    CCameraInstance& camera = Worker("127.0.0.11", 1, {"x"});
    // Success returns 0, and the camera logs a reboot event with the posted form.
    EXPECT_EQ(camera.HTTPRebootRequest(), 0);
    EXPECT_EQ(Events("127.0.0.11"),
              std::vector<std::string>{R"("event": "reboot", "form": "reboot1=1"})"});
    CCameraInstance& absent = Worker("127.0.0.16", 1, {"x"});
    // Nothing serves .16 in this fleet, and the request returns -2.
    EXPECT_EQ(absent.HTTPRebootRequest(), -2);
}

}  // namespace
}  // namespace finder
