/*
 * Drives the update-and-reboot dialog. The constructor tries to make one worker for each status
 * row. An update checks the selection, files, addresses and board kinds, builds shared upload
 * bodies, and starts one worker per start-timer tick. It then polls the workers on the update
 * timer until all end or the ticks run out. A broadcast reboot sends requests through the link and
 * moves each row through m_rebootSteps from awaiting a reply to awaiting a hello, with each wait
 * ended by its own timer; hand-added cameras reboot over HTTP on a worker thread instead.
 * StopEverything, run on close and in the destructor, kills every timer, detaches the link and
 * stops the workers.
 */
#include "finder/core/camera_setup_controller.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "discovery/broadcast_messages.h"
#include "finder/core/camera_setup_rules.h"
#include "finder/core/firmware_body.h"
#include "finder/core/ip_change_single_controller.h"
#include "finder/core/small_dialog_rules.h"
#include "platform/trace/notepad_trace.h"

namespace finder {
namespace {

// Indexed by boardType - 1 in AddCameras, so types 1 to 4 pick an entry and any other type gives
// "Unknown".
const char* const kBoardTexts[] = {"Olvik", "Pesmar", "Rundel", "Sabrik"};

std::string Banner(const char* title) {
    // Yields a line break, the dashes and the title, then two line breaks, so a blank line follows
    // each banner in the log.
    return std::string("\r\n------------------ ") + title + "\r\n\r\n";
}

}  // namespace

int SetupStatusWidth(int mainListRows) {
    // For example, 12 or more main-list rows give 170 and 11 rows give 190.
    return mainListRows >= 12 ? 170 : 190;
}

CameraSetupController::CameraSetupController(CameraSetupView& view, platform::TimerService& timers,
                                             platform::Prompt& prompt,
                                             platform::Dispatcher& dispatcher, SetupLink* link,
                                             const std::vector<CameraRow>& cameras,
                                             WorkerFactory factory, CameraSetupTiming timing)
    : m_view(view),
      m_timers(timers),
      m_prompt(prompt),
      m_dispatcher(dispatcher),
      m_link(link),
      m_factory(std::move(factory)),
      m_timing(timing) {
    for (const CameraRow& camera : cameras) {
        SetupRow row;
        // Copies by the same index, so the main list's columns kColumnIndex through kColumnIpMode
        // land in the setup columns of the same number.
        for (int c = kColumnIndex; c <= kColumnIpMode; ++c)
            row.texts[static_cast<size_t>(c)] = camera.texts[static_cast<size_t>(c)];
        row.texts[kSetupBoardType] = camera.texts[kColumnType];
        m_rows.push_back(std::move(row));
        // The camera's pages are at the web port its find reply gave, not always at 80.
        const std::optional<uint16_t> webPort = PortNumber(camera.texts[kColumnWebPort]);
        // The index is the worker count before the push, which equals this row's index because
        // rows and workers are always pushed together; an unparsable or zero port falls back to
        // 80, so "" or "0" gives 80 and "8080" gives 8080.
        WorkerSetup setup{static_cast<int>(m_workers.size()),
                          camera.texts[kColumnMac],
                          camera.texts[kColumnIpAddress],
                          BoardFileKind(camera.texts[kColumnType]),
                          true,
                          webPort && *webPort != 0 ? *webPort : uint16_t{80}};
        // A missing factory or a failed one still pushes a null, so m_workers stays aligned with
        // m_rows by index.
        m_workers.push_back(m_factory ? m_factory(setup, SinkFor()) : nullptr);
        if (!m_workers.back())
            platform::NotepadTrace("ERROR : Can't create camera instance. (%d)\n", setup.index);
    }
}

CameraSetupController::~CameraSetupController() {
    *m_alive = false;
    StopEverything();
}

StatusSink CameraSetupController::SinkFor() {
    // A worker's line reaches the log as a queued copy, never by waiting on this thread: the
    // dialog joins its workers on this thread.
    std::weak_ptr<bool> alive = m_alive;
    platform::Dispatcher* dispatcher = &m_dispatcher;
    // The raw this is only used inside the posted task, after the alive flag has been checked.
    return [this, alive, dispatcher](std::string line) {
        dispatcher->Post([this, alive, line = std::move(line)] {
            auto live = alive.lock();
            if (live && *live)
                AppendLog(line + "\r\n");
        });
    };
}

void CameraSetupController::AppendLog(const std::string& text) {
    m_log += text;
    m_view.AppendLog(text);
}

void CameraSetupController::SetStatus(size_t row, const std::string& text) {
    m_rows[row].texts[kSetupStatus] = text;
    m_view.RowChanged(static_cast<int>(row));
}

void CameraSetupController::ClearRowStatuses() {
    // What an earlier update or reboot ended with says nothing about the one beginning.
    for (size_t r = 0; r < m_rows.size(); ++r) {
        // Rows already blank are skipped so the view is told only of rows that actually change.
        if (m_rows[r].texts[kSetupStatus].empty() && m_rows[r].percent == 0)
            continue;
        m_rows[r].texts[kSetupStatus].clear();
        m_rows[r].percent = 0;
        m_view.RowChanged(static_cast<int>(r));
    }
}

void CameraSetupController::SetBusy(bool busy) {
    m_busy = busy;
    m_view.EnableButtons(!busy);
}

CameraWorker* CameraSetupController::Worker(size_t row) const {
    return row < m_workers.size() ? m_workers[row].get() : nullptr;
}

void CameraSetupController::SetChecked(int row, bool checked) {
    // Checks cannot change while an update or broadcast reboot runs, so the set of rows being
    // worked on stays fixed.
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size() || m_busy)
        return;
    m_rows[static_cast<size_t>(row)].checked = checked;
    m_view.RowChanged(row);
}

std::optional<WorkerSnapshot> CameraSetupController::WorkerStatus(int row) const {
    CameraWorker* worker = row >= 0 ? Worker(static_cast<size_t>(row)) : nullptr;
    if (worker == nullptr)
        return std::nullopt;
    return worker->Snapshot();
}

bool CameraSetupController::HttpRebootRunning() const {
    return m_httpReboots.Started() && !m_httpReboots.Finished();
}

void CameraSetupController::OnUpdate() {
    if (m_rows.empty() || m_busy)
        return;
    if (std::none_of(m_rows.begin(), m_rows.end(), [](const SetupRow& r) { return r.checked; })) {
        m_prompt.Show(kPleaseSelect);
        return;
    }
    std::optional<UpdateFiles> files = m_view.ChooseFiles();
    // A cancelled dialog or an empty first path leaves everything as it was.
    if (!files || files->paths[0].empty())
        return;
    m_files = std::move(*files);
    AppendLog("File path :\r\n" + m_files.paths[0] + "\r\n");
    m_fileCount = 1;
    // Counts only consecutive paths after the first, stopping at the first empty one; for example,
    // paths {a, "", c} give a count of 1.
    for (size_t i = 1; i < 3 && !m_files.paths[i].empty(); ++i) {
        AppendLog(m_files.paths[i] + "\r\n");
        ++m_fileCount;
    }
    const std::string count = std::to_string(m_fileCount);
    if (!m_view.AskYesNo(" " + count + " file(s) has been selected.\n\n Would you like update?"))
        return;
    AppendLog(count + " file(s) has been selected.\r\n");
    ClearRowStatuses();
    // An empty file is named before any camera is touched, not left to the update's general error.
    for (int i = 0; i < m_fileCount; ++i) {
        bool unreadable = false;
        // An unreadable file is not reported here; BuildBodies names it later when the read fails.
        if (CheckFile(m_files.paths[static_cast<size_t>(i)], &unreadable) != 0 && !unreadable) {
            const std::string text = EmptyFileText(m_files.paths[static_cast<size_t>(i)]);
            AppendLog(text + "\r\n");
            m_prompt.Show(text);
            return;
        }
    }
    AppendLog("IP Address Checking...\r\n");

    std::vector<std::string> addresses;
    // Every row's address is compared, checked or not.
    for (const SetupRow& row : m_rows)
        addresses.push_back(row.texts[kSetupIpAddress]);
    if (HasDuplicateAddress(addresses)) {
        AppendLog(std::string(kDuplicateAddressText) + "\r\n");
        m_prompt.Show(kDuplicateAddressText);
        return;
    }
    // Any kind outside 1 to 3 counts as unknown.
    const bool unknownKind = m_files.kind < 1 || m_files.kind > 3;
    bool unknownKindRefused = false;
    std::vector<bool> refused(m_rows.size(), false);
    for (size_t r = 0; r < m_rows.size(); ++r) {
        if (!m_rows[r].checked)
            continue;
        CameraWorker* worker = Worker(r);
        if (worker == nullptr) {
            AppendLog(std::string(kReadyErrorText) + "\r\n");
            m_prompt.Show(kReadyErrorText);
            return;
        }
        std::optional<std::string> refusal =
            KindRefusal(BoardFileKind(m_rows[r].texts[kSetupBoardType]), m_files.kind);
        if (refusal) {
            m_rows[r].texts[kSetupStatus] = *refusal;
            worker->SetState(kStateRefused);
            refused[r] = true;
            // The wrong file was chosen, not the wrong cameras: the next file goes to the same.
            if (!unknownKind)
                m_rows[r].checked = false;
            m_view.RowChanged(static_cast<int>(r));
            unknownKindRefused = unknownKindRefused || unknownKind;
        }
    }
    // All unknown-kind refusals share one prompt; a refusal for a known kind shows only in its
    // row's status.
    if (unknownKindRefused) {
        const std::string text = UnknownFileKindText(
            m_files.names[0].empty() ? FirmwareFileName(m_files.paths[0]) : m_files.names[0]);
        AppendLog(text + "\r\n");
        m_prompt.Show(text);
    }
    SetBusy(true);

    AppendLog(Banner("Ready ------------------"));
    m_pendingStarts.clear();
    // The second pass needs a worker for every row, unchecked ones included, and any row without
    // one undoes the busy state and aborts the whole update.
    for (size_t r = 0; r < m_rows.size(); ++r) {
        CameraWorker* worker = Worker(r);
        if (worker == nullptr) {
            AppendLog(std::string(kReadyErrorText) + "\r\n");
            m_prompt.Show(kReadyErrorText);
            m_pendingStarts.clear();
            SetBusy(false);
            return;
        }
        if (m_rows[r].checked && !refused[r]) {
            worker->SetState(kStateReady);
            m_rows[r].percent = 0;
            SetStatus(r, "Ready.");
            m_pendingStarts.push_back(r);
        } else if (worker->Snapshot().state != kStateRefused) {
            worker->SetState(kStateLeftOut);
        }
    }

    AppendLog(Banner("Update -----------------"));
    // Clears the link's receive target, as the end of a reboot also does.
    if (m_link != nullptr)
        m_link->SetReceiveHandle(nullptr);
    // A failed read or body build goes through FailUpdate, which also marks the queued rows
    // failed.
    if (!BuildBodies()) {
        FailUpdate(kUpdateErrorText);
        return;
    }
    // With the defaults, 150 ticks of 1000 ms limit the update to 150 seconds.
    m_timerCount = m_timing.updateTicks;
    m_timers.Start(kUpdateTimer, m_timing.tickMs, [this] { OnUpdateTick(); });
    // The first upload starts at once and the rest follow one per startGapMs. For example, with
    // three rows and 300 ms they start at 0, 300 and 600 ms. The start timer runs only if the
    // first start did not fail the update and rows remain.
    StartNextUpload();
    if (m_busy && !m_pendingStarts.empty())
        m_timers.Start(kStartTimer, m_timing.startGapMs, [this] { StartNextUpload(); });
}

bool CameraSetupController::BuildBodies() {
    // Cleared first so a failed read leaves no bodies from an earlier update.
    m_bodies = {};
    // Every file of one update takes the closing part of the first one's kind.
    const auto kind = static_cast<FirmwareKind>(m_files.kind);
    for (size_t i = 0; i < 3; ++i) {
        if (m_files.paths[i].empty())
            continue;
        std::optional<std::string> bytes = ReadFirmwareFile(m_files.paths[i]);
        if (!bytes) {
            platform::NotepadTrace("[ERROR] File open fail : %s\n", m_files.paths[i].c_str());
            AppendLog("ERROR : Can't read " + m_files.paths[i] + "\r\n");
            return false;
        }
        AppendLog("File Length : " + std::to_string(bytes->size()) + " Bytes\r\n");
        std::string name =
            m_files.names[i].empty() ? FirmwareFileName(m_files.paths[i]) : m_files.names[i];
        auto body = BuildFirmwareBody(kind, name, *bytes);
        if (!body) {
            AppendLog("ERROR : Can't use " + m_files.paths[i] + "\r\n");
            return false;
        }
        // Kept at the file's own slot, so an empty path leaves its slot null; each worker's job
        // shares this one copy.
        m_bodies[i] = std::make_shared<const std::string>(std::move(body).Value());
    }
    AppendLog("\r\n");
    return true;
}

void CameraSetupController::StartNextUpload() {
    if (m_pendingStarts.empty()) {
        m_timers.Kill(kStartTimer);
        return;
    }
    const size_t row = m_pendingStarts.front();
    // Rows start in the order they were queued.
    m_pendingStarts.erase(m_pendingStarts.begin());
    // The timer is killed as soon as the last row is taken, so no tick fires with nothing to
    // start.
    if (m_pendingStarts.empty())
        m_timers.Kill(kStartTimer);
    UploadJob job{m_credentials.userId, m_credentials.password, m_bodies};
    // Only rows with a worker were queued, so the pointer is not null here; one failed start ends
    // the whole update.
    if (Worker(row)->StartUpload(job) != 0) {
        SetStatus(row, "ERROR.");
        FailUpdate(kUpdateErrorText);
    }
}

void CameraSetupController::FailUpdate(const char* text) {
    m_timers.Kill(kStartTimer);
    m_timers.Kill(kUpdateTimer);
    // Cameras already sending are stopped: nothing would follow them any more.
    for (const auto& worker : m_workers)
        if (worker)
            worker->StopUpload();
    // Drops only the controller's references to the bodies.
    m_bodies = {};
    // Refreshed before the queued rows are marked, because RefreshUploadRows skips rows still in
    // the ready state.
    RefreshUploadRows();
    // A camera whose upload never began ends failed too, not "Ready." for an update now over.
    for (size_t r : m_pendingStarts) {
        Worker(r)->SetState(kStateFailed);
        SetStatus(r, *UpdateRowStatus(kStateFailed, 0, kErrorNone, 0));
    }
    m_pendingStarts.clear();
    m_prompt.Show(text);
    SetBusy(false);
}

void CameraSetupController::RefreshUploadRows() {
    for (size_t r = 0; r < m_rows.size(); ++r) {
        CameraWorker* worker = Worker(r);
        if (worker == nullptr)
            continue;
        const WorkerSnapshot s = worker->Snapshot();
        // Not begun yet: its bytes are still those of an earlier update.
        if (s.state == kStateReady)
            continue;
        std::optional<std::string> status =
            UpdateRowStatus(s.state, s.fileIndex, s.error, s.wsaError);
        // Progress is recomputed only for rows in this update or workers reporting all done; any
        // other row keeps its earlier percent.
        const bool inUpdate = m_rows[r].checked && s.state != kStateRefused;
        const int percent = inUpdate || s.state == kStateAllDone
                                ? UpdatePercent(s.state, s.bytesSent, s.bytesTotal)
                                : m_rows[r].percent;
        // Nothing changed, so the view is not told.
        if (!status && percent == m_rows[r].percent)
            continue;
        if (status)
            m_rows[r].texts[kSetupStatus] = *status;
        m_rows[r].percent = percent;
        m_view.RowChanged(static_cast<int>(r));
    }
}

void CameraSetupController::OnUpdateTick() {
    RefreshUploadRows();
    bool over = true;
    for (const auto& worker : m_workers) {
        if (!worker)
            continue;
        const int state = worker->Snapshot().state;
        // A worker that reports all done is stopped on every tick it is seen.
        if (state == kStateAllDone)
            worker->StopUpload();
        if (!UpdateEnded(state))
            over = false;
    }
    // Null workers never hold the update open; the countdown decrements only when some worker has
    // not ended, so with 150 ticks the 150th such tick finishes the update.
    if (over || --m_timerCount <= 0)
        FinishUpdate();
}

void CameraSetupController::FinishUpdate() {
    m_timers.Kill(kUpdateTimer);
    m_timers.Kill(kStartTimer);
    platform::ConsoleLine("KillTimer(TIMER_TCP_UPDATE_PROC)\n");
    m_pendingStarts.clear();
    // An upload still running when the time is up is cut off, never left to run unwatched.
    for (const auto& worker : m_workers)
        if (worker)
            worker->StopUpload();
    m_bodies = {};
    // Refreshed after every upload is stopped so the rows show the final states.
    RefreshUploadRows();
    SetBusy(false);
}

void CameraSetupController::OnReboot() {
    if (m_rows.empty() || m_busy)
        return;
    if (std::none_of(m_rows.begin(), m_rows.end(), [](const SetupRow& r) { return r.checked; })) {
        m_prompt.Show(kPleaseSelect);
        return;
    }
    // Once cameras were added by hand, reboots go over HTTP without setting busy; statuses are
    // cleared only when no earlier HTTP run is still going.
    if (m_rebootByHttp) {
        if (!HttpRebootRunning())
            ClearRowStatuses();
        StartHttpReboots();
        return;
    }
    ClearRowStatuses();
    SetBusy(true);
    SendRebootRequests();
}

void CameraSetupController::StartHttpReboots() {
    if (HttpRebootRunning())
        return;
    AppendLog(Banner("Reboot -----------------"));
    std::vector<CameraWorker*> targets;
    for (size_t r = 0; r < m_rows.size(); ++r) {
        if (!m_rows[r].checked)
            continue;
        // Collection stops at the first checked row without a worker, so checked rows after it are
        // not rebooted.
        if (Worker(r) == nullptr)
            break;
        targets.push_back(Worker(r));
    }
    // An earlier run that has finished is joined before its thread is started again.
    if (m_httpReboots.Started())
        m_httpReboots.Join();
    // Each request may wait for its page; the dialog must not freeze meanwhile.
    const Credentials credentials = m_credentials;
    m_httpReboots.Start([targets, credentials](const std::atomic<bool>& stopping) {
        for (CameraWorker* worker : targets) {
            // The stop request is checked only between cameras, so a request already underway
            // completes first.
            if (stopping.load())
                return;
            if (worker->HttpReboot(credentials.userId, credentials.password) != 0)
                platform::NotepadTrace("HTTPRebootRequest failed\n");
        }
    });
}

void CameraSetupController::SendRebootRequests() {
    // Every failure path clears the link's target, shows one prompt and leaves the busy state
    // without starting a timer.
    auto fail = [this] {
        if (m_link != nullptr)
            m_link->SetReceiveHandle(nullptr);  // no wait: the port goes back at once
        m_prompt.Show("Error.");
        SetBusy(false);
    };
    if (m_link == nullptr) {
        fail();
        return;
    }
    AppendLog(Banner("Reboot -----------------"));
    // The controller receives the replies from here on, through OnReceiveData.
    m_link->SetReceiveHandle(this);
    m_portWarning.clear();
    // Every row starts each reboot as left out, so steps from an earlier reboot never carry over.
    m_rebootSteps.assign(m_rows.size(), RebootStep::kLeftOut);
    for (size_t r = 0; r < m_rows.size(); ++r) {
        CameraWorker* worker = Worker(r);
        if (worker == nullptr) {
            fail();
            return;
        }
        if (!m_rows[r].checked) {
            worker->SetState(kStateRebootSkipped);
            continue;
        }
        // A failed send stops the loop, so rows after it are not sent and no wait timer starts.
        if (!worker->SendReboot(*m_link, m_credentials.userId, m_credentials.password,
                                m_timing.rebootReplySeconds)) {
            SetStatus(r, "Error.");
            fail();
            return;
        }
        m_rebootSteps[r] = RebootStep::kAwaitingReply;
        SetStatus(r, "Rebooting...");
    }
    NotePortShared();
    // With the defaults, the reply wait lasts 30 ticks of 1000 ms.
    m_timerCount = m_timing.rebootTicks;
    m_timers.Start(kRebootTimer, m_timing.tickMs, [this] { OnRebootTick(false); });
}

void CameraSetupController::NotePortShared() {
    // Another program may bind the port at any moment of the wait; each holder is said once.
    std::string warning = m_link != nullptr ? m_link->PortSharedWarning() : std::string();
    // The same holder is logged once per reboot, while a different one replaces it and is logged
    // too.
    if (warning.empty() || warning == m_portWarning)
        return;
    m_portWarning = std::move(warning);
    AppendLog(m_portWarning + "\r\n");
}

void CameraSetupController::EndRebootRow(size_t row, const std::string& status,
                                         const std::string& logged) {
    m_rebootSteps[row] = RebootStep::kEnded;
    SetStatus(row, status);
    // Log numbers start at 1, so row 0 logs as "[1]".
    AppendLog("[" + std::to_string(row + 1) + "] " + logged + "\r\n");
}

void CameraSetupController::FollowRebootRow(size_t row, const WorkerSnapshot& s) {
    const RebootStep step = m_rebootSteps[row];
    // Only rows still in one of the two waits move; left-out and ended rows are left alone.
    if (step != RebootStep::kAwaitingReply && step != RebootStep::kAwaitingHello)
        return;
    // A hello is the end of a reboot whichever wait it comes in: it says the camera took it.
    if (s.state == kStateRebooted) {
        EndRebootRow(row, "Reboot Complete.", "Reboot complete.");
    } else if (s.state == kStateError) {
        const std::string text = ErrorRowText(s.error, s.wsaError);
        EndRebootRow(row, text, text);
    } else if (s.state == kStateTimeout) {
        if (step == RebootStep::kAwaitingReply)
            EndRebootRow(row, "Timeout, There is no response.", "Timeout.");
        else
            EndRebootRow(row, kNotBackText, kNotBackText);
    } else if (s.state == kStateRebootAccepted && step == RebootStep::kAwaitingReply) {
        m_rebootSteps[row] = RebootStep::kAwaitingHello;
        SetStatus(row, "Rebooting...");
        AppendLog("[" + std::to_string(row + 1) + "] Rebooting... Please wait.\r\n");
    }
}

bool CameraSetupController::AnyRebootRowIn(RebootStep step) const {
    return std::find(m_rebootSteps.begin(), m_rebootSteps.end(), step) != m_rebootSteps.end();
}

void CameraSetupController::OnRebootTick(bool bootWait) {
    NotePortShared();
    for (size_t r = 0; r < m_rebootSteps.size(); ++r)
        if (CameraWorker* worker = Worker(r))
            FollowRebootRow(r, worker->Snapshot());
    const RebootStep awaited = bootWait ? RebootStep::kAwaitingHello : RebootStep::kAwaitingReply;
    // The countdown decrements only while some row is still in the awaited step; with 30 ticks,
    // the 30th such tick ends the wait.
    if (AnyRebootRowIn(awaited) && --m_timerCount > 0)
        return;
    m_timers.Kill(bootWait ? kBootHelloTimer : kRebootTimer);
    // The dialog's own wait may run out before the camera's: the row ends all the same.
    for (size_t r = 0; r < m_rebootSteps.size(); ++r) {
        CameraWorker* worker = Worker(r);
        if (m_rebootSteps[r] != awaited || worker == nullptr)
            continue;
        FollowRebootRow(r, worker->Snapshot());  // a hello in this very moment still counts
        if (m_rebootSteps[r] != awaited)
            continue;
        // The worker is told of the timeout too, so its own state matches the row.
        worker->SetState(kStateTimeout);
        // The timeout text depends on the wait: a row awaiting a reply shows "Timeout, There is no
        // response." and a row awaiting a hello shows kNotBackText.
        FollowRebootRow(r, WorkerSnapshot{kStateTimeout});
    }
    // After the reply wait, rows that accepted the reboot go on to the hello wait; after the hello
    // wait, the reboot ends.
    if (!bootWait && AnyRebootRowIn(RebootStep::kAwaitingHello)) {
        StartBootWait();
        return;
    }
    EndRebootWait();
}

void CameraSetupController::StartBootWait() {
    // Only the cameras that took the reboot are awaited; a row that ended keeps its result.
    for (size_t r = 0; r < m_rebootSteps.size(); ++r)
        if (m_rebootSteps[r] == RebootStep::kAwaitingHello)
            Worker(r)->AwaitBootHello(m_timing.bootHelloSeconds);
    // With the defaults, the hello wait lasts 90 ticks.
    m_timerCount = m_timing.bootTicks;
    m_timers.Start(kBootHelloTimer, m_timing.tickMs, [this] { OnRebootTick(true); });
}

void CameraSetupController::EndRebootWait() {
    if (m_link != nullptr)
        m_link->SetReceiveHandle(nullptr);
    SetBusy(false);
}

void CameraSetupController::OnReceiveData(std::span<const uint8_t> datagram) {
    // Bytes 10 to 29 hold the camera's MAC; a shorter datagram names no camera.
    if (datagram.size() < 30 || datagram[0] != 0x82 || datagram[1] != 2)
        return;
    auto field = datagram.subspan(10, 20);
    auto end = std::find(field.begin(), field.end(), uint8_t{0});
    const std::string mac(field.begin(), end);
    // The first row with a matching MAC gets the datagram. A datagram matching no row, or matching
    // a row without a worker, is dropped.
    for (size_t r = 0; r < m_rows.size(); ++r) {
        if (discovery::SameMac(m_rows[r].texts[kSetupMac], mac)) {
            if (CameraWorker* worker = Worker(r))
                worker->Deliver(datagram);
            return;
        }
    }
}

bool CameraSetupController::AddCameras(const std::string& start, const std::string& last,
                                       int boardType) {
    // Only the start address is compared with the listed rows; other addresses in the range are
    // not.
    for (const SetupRow& row : m_rows) {
        if (row.texts[kSetupIpAddress] == start) {
            m_prompt.Show("Duplicate IP Address (" + start + ")");
            return false;
        }
    }
    const std::string board =
        boardType >= 1 && boardType <= 4 ? kBoardTexts[boardType - 1] : "Unknown";
    for (const std::string& address : AddressRange(start, last)) {
        SetupRow row;
        char index[16];
        // Right-aligns the number in two places, so row 3 shows " 3" and row 12 shows "12".
        std::snprintf(index, sizeof index, "%2d", static_cast<int>(m_rows.size()) + 1);
        row.texts[kSetupIndex] = index;
        row.texts[kSetupMac] = "00:00:00:00:00:00";
        row.texts[kSetupIpAddress] = address;
        row.texts[kSetupBoardType] = board;
        // Gives the worker an empty MAC and leaves the web port at the WorkerSetup default.
        WorkerSetup setup{static_cast<int>(m_rows.size()), "", address, BoardFileKind(board),
                          false};
        m_rows.push_back(std::move(row));
        m_workers.push_back(m_factory ? m_factory(setup, SinkFor()) : nullptr);
    }
    // Every row is checked afterwards, earlier rows included.
    for (SetupRow& row : m_rows)
        row.checked = true;
    // Nothing shown resets this, so every later reboot in this dialog goes over HTTP.
    m_rebootByHttp = true;
    // Tells the view to rebuild all rows, since the row count has changed.
    m_view.RowsReset();
    return true;
}

void CameraSetupController::OnAdd() {
    if (m_busy)
        return;
    if (std::optional<AddressRangeChoice> range = m_view.ChooseAddressRange())
        AddCameras(range->start, range->last, range->boardType);
}

void CameraSetupController::OnAuthentication() {
    // Also allowed while busy; the new credentials reach uploads and reboots started after the
    // change.
    if (std::optional<Credentials> changed = m_view.EditCredentials(m_credentials))
        m_credentials = std::move(*changed);
}

void CameraSetupController::OnClose() {
    // Guards against a second close once the dialog is ending.
    if (m_closed)
        return;
    // Only an update or broadcast reboot sets busy, so a running HTTP reboot closes without the
    // question.
    if (m_busy && !m_view.AskYesNo(kQuitQuestion))
        return;
    m_closed = true;
    StopEverything();
    m_view.EndDialog();
}

void CameraSetupController::StopEverything() {
    // Kills all four timers, whichever operation started them.
    for (int id : {kRebootTimer, kBootHelloTimer, kUpdateTimer, kStartTimer})
        m_timers.Kill(id);
    m_pendingStarts.clear();
    if (m_link != nullptr)
        m_link->SetReceiveHandle(nullptr);
    // Stops the HTTP reboot thread along with everything else.
    m_httpReboots.Stop();
    for (const auto& worker : m_workers)
        if (worker)
            worker->StopUpload();
    // Cleared directly rather than through SetBusy, so the view's buttons are not touched.
    if (m_busy)
        m_busy = false;
    m_bodies = {};
}

}  // namespace finder
