#pragma once
// The behaviour of `CCameraSetupDlg`, the update and reboot dialog, without a toolkit: one row
// and one worker per checked camera of the main list, the checks before an update, the upload
// bodies, the workers started a little apart and followed by a one-second tick, the broadcast
// reboot with its wait for the cameras' hello, the HTTP reboot of hand-added cameras, the log,
// and the question on closing while busy.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/broad_caster.h"
#include "finder/core/camera_worker.h"
#include "finder/core/main_window_controller.h"
#include "finder/core/setup_link.h"
#include "platform/thread/worker_thread.h"
#include "platform/ui/dispatcher.h"
#include "platform/ui/prompt.h"
#include "platform/ui/timer_service.h"

namespace finder {

enum SetupColumn : int {
    kSetupIndex,
    kSetupMac,
    kSetupIpAddress,
    kSetupSubnetMask,
    kSetupGateway,
    kSetupMode,
    kSetupBoardType,
    kSetupStatus,
    kSetupColumnCount
};

struct SetupColumnLayout {
    const char* title;
    int width;  // 0: hidden
    int align;  // -1 left, 0 centred, 1 right
};

inline constexpr std::array<SetupColumnLayout, kSetupColumnCount> kSetupColumns = {{
    {"Index", 40, 1},
    {" Mac Address", 110, -1},
    {" IP Address", 100, -1},
    {" Subnet Mask", 0, -1},
    {" Gateway", 0, -1},
    {" Mode", 0, -1},
    {"Btype", 60, 0},
    {" Status", 190, -1},
}};

// The status column is narrower when the main list is long enough to show a scroll bar.
int SetupStatusWidth(int mainListRows);

namespace camera_setup_id {
inline constexpr int kReboot = 1045;
inline constexpr int kList = 1050;
inline constexpr int kUpdate = 1051;
inline constexpr int kClose = 1052;
inline constexpr int kLog = 1058;
inline constexpr int kAuthentication = 1062;
inline constexpr int kAddCommand = 32774;
}  // namespace camera_setup_id

inline constexpr char kPleaseSelect[] = "Please select.";
inline constexpr char kDuplicateAddressText[] =
    "Duplicate 'IP Address'. \r\n\r\nYou change the 'IP Address' to avoid duplicate 'IP "
    "Address', and then try again.";
inline constexpr char kReadyErrorText[] =
    "ERROR : An error occurs during the update ready. Interrupt the update.";
inline constexpr char kUpdateErrorText[] =
    "ERROR : An error occurs during the update. Interrupt the update.";
inline constexpr char kQuitQuestion[] = "Update or reboot. Are you sure you want to quit?";

struct SetupRow {
    std::array<std::string, kSetupColumnCount> texts;
    bool checked = true;
    int percent = 0;  // the upload's progress, 0..100
};

// What the file dialog hands back: up to three paths, the first one's name and kind.
struct UpdateFiles {
    std::array<std::string, 3> paths;
    std::array<std::string, 3> names;
    int kind = 0;
};

struct AddressRangeChoice {
    std::string start;
    std::string last;
    int boardType = 1;  // 1..4
};

struct Credentials {
    std::string userId;
    std::string password;
};

class CameraSetupView {
public:
    virtual ~CameraSetupView() = default;
    virtual void RowChanged(int row) = 0;
    virtual void RowsReset() = 0;
    virtual void AppendLog(std::string_view text) = 0;
    // "Update" and "Reboot" together.
    virtual void EnableButtons(bool enabled) = 0;
    virtual bool AskYesNo(std::string_view question) = 0;
    virtual std::optional<UpdateFiles> ChooseFiles() = 0;
    virtual std::optional<AddressRangeChoice> ChooseAddressRange() = 0;
    virtual std::optional<Credentials> EditCredentials(const Credentials& current) = 0;
    virtual void EndDialog() = 0;
};

// One camera's part in a broadcast reboot. Each row leaves the two waits once, into kEnded, where
// its result is shown and logged; nothing moves it from there.
enum class RebootStep { kLeftOut, kAwaitingReply, kAwaitingHello, kEnded };

// A camera that took the reboot but sent no hello within the wait.
inline constexpr char kNotBackText[] = "Rebooted, did not come back.";

struct CameraSetupTiming {
    int tickMs = 1000;
    int startGapMs = 300;  // between two cameras' uploads starting
    int updateTicks = 150;
    int rebootTicks = 30;
    int bootTicks = 90;
    int rebootReplySeconds = 20;
    int bootHelloSeconds = 80;
};

class CameraSetupController final : public discovery::ReceiveTarget {
public:
    static constexpr int kRebootTimer = 5;
    static constexpr int kBootHelloTimer = 6;
    static constexpr int kUpdateTimer = 8;
    static constexpr int kStartTimer = 9;

    // cameras are the main list's checked rows in order; link may be null (nothing is sent).
    CameraSetupController(CameraSetupView& view, platform::TimerService& timers,
                          platform::Prompt& prompt, platform::Dispatcher& dispatcher,
                          SetupLink* link, const std::vector<CameraRow>& cameras,
                          WorkerFactory factory, CameraSetupTiming timing = {});
    ~CameraSetupController();
    CameraSetupController(const CameraSetupController&) = delete;
    CameraSetupController& operator=(const CameraSetupController&) = delete;

    void OnUpdate();
    void OnReboot();
    void OnAdd();
    void OnAuthentication();
    void OnClose();
    void SetChecked(int row, bool checked);
    // Adds the cameras the range names; false (and nothing added) for a listed start address.
    bool AddCameras(const std::string& start, const std::string& last, int boardType);

    void OnReceiveData(std::span<const uint8_t> datagram) override;

    const std::vector<SetupRow>& Rows() const { return m_rows; }
    const std::string& Log() const { return m_log; }
    bool Busy() const { return m_busy; }
    bool RebootByHttp() const { return m_rebootByHttp; }
    const Credentials& CurrentCredentials() const { return m_credentials; }
    // What the row's worker reports; nothing for a row without one.
    std::optional<WorkerSnapshot> WorkerStatus(int row) const;
    // Whether the HTTP reboots still run.
    bool HttpRebootRunning() const;

private:
    void AppendLog(const std::string& text);
    void SetStatus(size_t row, const std::string& text);
    void SetBusy(bool busy);
    void ClearRowStatuses();
    CameraWorker* Worker(size_t row) const;
    StatusSink SinkFor();

    bool BuildBodies();
    void StartNextUpload();
    void OnUpdateTick();
    void RefreshUploadRows();
    void FinishUpdate();
    void FailUpdate(const char* text);

    void SendRebootRequests();
    void NotePortShared();
    // Moves the row on by what its worker reports; an ended row stays as it ended.
    void FollowRebootRow(size_t row, const WorkerSnapshot& s);
    void EndRebootRow(size_t row, const std::string& status, const std::string& logged);
    bool AnyRebootRowIn(RebootStep step) const;
    void OnRebootTick(bool bootWait);
    void StartBootWait();
    void EndRebootWait();
    void StartHttpReboots();
    void StopEverything();

    CameraSetupView& m_view;
    platform::TimerService& m_timers;
    platform::Prompt& m_prompt;
    platform::Dispatcher& m_dispatcher;
    SetupLink* m_link;
    WorkerFactory m_factory;
    const CameraSetupTiming m_timing;

    std::vector<SetupRow> m_rows;
    std::vector<std::unique_ptr<CameraWorker>> m_workers;  // by row; null when not made
    std::string m_log;
    Credentials m_credentials{"admin", "brelk"};
    UpdateFiles m_files;
    int m_fileCount = 0;
    std::array<std::shared_ptr<const std::string>, 3> m_bodies;
    std::vector<size_t> m_pendingStarts;
    int m_timerCount = 0;
    // Another holder of the port already said in the log during this reboot.
    std::string m_portWarning;
    // By row: where its camera stands in the broadcast reboot.
    std::vector<RebootStep> m_rebootSteps;
    bool m_busy = false;
    bool m_rebootByHttp = false;
    bool m_closed = false;
    // Lines queued by workers check this before touching the controller.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    platform::WorkerThread m_httpReboots;
};

}  // namespace finder
