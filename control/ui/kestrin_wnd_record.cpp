// The video window's record folder, recording plan and snapshots.

#include <QFileDialog>
#include <vector>

#include "control/core/disk_object.h"
#include "control/core/drive_table.h"
#include "control/core/record_folder.h"
#include "control/ui/kestrin_wnd.h"
#include "media/snapshot_files.h"
#include "media/time_zone_clock.h"
#include "platform/storage/file_system.h"
#include "platform/trace/notepad_trace.h"

namespace control::ui {

namespace {

constexpr uint32_t kDriveRemovable = 2;
constexpr uint32_t kDriveFixed = 3;
constexpr uint64_t kProgressBase = 0x6400000;
constexpr uint32_t kPlanAudio = 1;
constexpr uint32_t kPlanVideo = 2;

std::optional<std::string> AskForFolder(QWidget* owner, const std::string& initial) {
    const QString picked = QFileDialog::getExistingDirectory(owner, QStringLiteral("Select Folder"),
                                                             QString::fromStdString(initial));
    if (picked.isEmpty()) {
        return std::nullopt;
    }
    return picked.toStdString();
}

uint32_t DriveTypeOf(const std::string& folder) {
    const std::optional<DriveEntry> drive = GetDriveInfo(folder);
    return drive ? drive->type : 0;
}

}  // namespace

std::string CKestrin_Wnd::GetRecFolder() {
    setEnabled(false);
    const std::optional<std::string> picked = m_parts.chooseFolder
                                                  ? m_parts.chooseFolder(this, m_recFolder)
                                                  : AskForFolder(this, m_recFolder);
    setEnabled(true);
    if (!picked) {
        return m_recFolder;
    }
    const std::string folder = platform::WithoutTrailingSlashes(*picked);
    if (!UsableRecordFolder(folder)) {
        return m_recFolder;
    }
    const uint32_t type = m_parts.driveType ? m_parts.driveType(folder) : DriveTypeOf(folder);
    if (type != kDriveRemovable && type != kDriveFixed) {
        return m_recFolder;
    }
    m_recFolder = folder;
    // A stick may be gone at the next start: its folder serves this control only.
    if (type == kDriveFixed) {
        CDiskObject maker;
        const std::string config = ConfigFolder();
        if (config.empty() || maker.MakePath(config) == 0 ||
            !WriteIniValue(ConfigFile(), "Path", "RecPath", m_recFolder)) {
            platform::NotepadTrace("Record folder not saved : %s\r\n",
                                   maker.GetErrorText().c_str());
        }
    }
    return m_recFolder;
}

std::optional<std::string> CKestrin_Wnd::FilesFolder(const char* name, std::string& failure) const {
    if (m_recFolder.empty()) {
        failure = "No record folder: " + m_recFolderProblem;
        return std::nullopt;
    }
    const std::string folder = RecordSubfolder(m_recFolder, name);
    CDiskObject maker;
    // MakePath reads ".." in the text, the file system after a link: look again once made.
    if (folder.empty() || (!platform::IsFolder(folder) &&
                           (maker.MakePath(folder) == 0 || !platform::IsFolder(folder)))) {
        failure = "No record folder: " +
                  (maker.GetErrorText().empty() ? m_recFolder : maker.GetErrorText());
        return std::nullopt;
    }
    return folder;
}

void CKestrin_Wnd::SetRecPlan(int32_t plan) {
    if (!m_channels.Active() || m_channels.Count() == 0) {
        return;
    }
    std::unique_ptr<AviRecorder> ended;
    std::string failure;
    {
        std::lock_guard lock(m_recordLock);
        m_recordPlan = plan;
        if (plan != 0 && !m_recorder) {
            const std::optional<std::string> folder = FilesFolder(kRecordingsFolderName, failure);
            RecordSettings record;
            record.zone = media::CTimeZoneClock::Global().GetZone();
            record.folder = folder.value_or("");
            record.progressBase = kProgressBase;
            auto recorder =
                std::make_unique<AviRecorder>(m_parts.recorderLimits, m_parts.recordCloser);
            // The writer's first notice waits for this lock, so it sees the plan stored above.
            if (folder && recorder->Start(m_settings, this, record) != 0) {
                m_recorder = std::move(recorder);
            } else {
                m_recordPlan = 0;
            }
        } else if (plan == 0) {
            if (ChannelRecord* channel = m_channels.Record(0)) {
                channel->recordedMedia = 0;
                channel->recordPlan = 0;
            }
            ended = std::move(m_recorder);
        }
    }
    // Stopped outside the lock: the writer's notices take it. The file is finished behind the
    // call: the page never waits for the disk.
    if (ended) {
        ended->Stop();
    }
    // Outside the lock too: the page's handler may ask for the plan.
    if (!failure.empty()) {
        ReportSwitchError(kDeviceRecordFolder, kNoRecordFolder, failure);
    }
}

int32_t CKestrin_Wnd::GetRecPlan() {
    std::lock_guard lock(m_recordLock);
    return m_recordPlan;
}

void CKestrin_Wnd::OnRecordStarted(uint32_t) {
    std::lock_guard lock(m_recordLock);
    ChannelRecord* channel = m_channels.Record(0);
    if (m_recordPlan != 0 && channel != nullptr) {
        channel->recordedMedia = 0;
        channel->recordPlan = kPlanVideo | (m_recordPlan >= 2 ? kPlanAudio : 0);
    }
}

void CKestrin_Wnd::OnRecordEnded(uint32_t, uint64_t, uint32_t, const std::string&) {
    // The recorder cannot be stopped on its own thread: the GUI thread ends the plan.
    m_gui.Post([this] { SetRecPlan(0); });
}

int CKestrin_Wnd::SetSnapShot(bool jpeg) {
    if (m_facade == nullptr) {
        return 0;
    }
    GrabRequest size;
    if (m_facade->Grab(&size) == 0 || size.width <= 0 || size.height <= 0) {
        return 0;
    }
    std::vector<uint8_t> buffer(GrabBufferBytes(size.width, size.height));
    GrabRequest request;
    request.width = size.width;
    request.height = size.height;
    request.buffer = buffer.data();
    request.capacity = buffer.size();
    int written = 0;
    std::string failure;
    if (m_facade->Grab(&request) != 0) {
        if (const std::optional<std::string> folder = FilesFolder(kSnapshotsFolderName, failure)) {
            const platform::SYSTEMTIME now =
                m_parts.localTime ? m_parts.localTime()
                                  : media::CTimeZoneClock::Global().GetNow(true).time;
            // A second snapshot in the same second takes the name's next " (n)" form.
            const std::string path = *folder + "/" + media::SnapshotFileName(now, jpeg);
            written = media::SaveSnapshot(buffer.data(), buffer.size(), path, jpeg).error == 0;
        }
    }
    m_facade->Grab(nullptr);
    if (!failure.empty()) {
        ReportSwitchError(kDeviceRecordFolder, kNoRecordFolder, failure);
    }
    return written;
}

}  // namespace control::ui
