#pragma once
// One camera as the update and reboot dialog drives it: the upload, the broadcast or HTTP reboot
// and what the dialog's timers read. The dialog runs every call on its own thread except
// HttpReboot, which blocks and so runs on a thread of its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "finder/core/camera_instance.h"
#include "finder/core/setup_link.h"

namespace finder {

// States the dialog gives a worker beside the worker's own.
inline constexpr int kStateLeftOut = 8;         // unchecked while an update runs
inline constexpr int kStateRebootSkipped = 15;  // unchecked while a reboot runs
inline constexpr int kStateRefused = 28;        // its board cannot take the chosen file

struct WorkerSnapshot {
    int state = kStateIdle;
    int fileIndex = 0;
    int error = kErrorNone;
    int wsaError = 0;
    size_t bytesSent = 0;
    size_t bytesTotal = 0;
};

struct UploadJob {
    std::string userId;
    std::string password;
    std::array<std::shared_ptr<const std::string>, 3> bodies;
};

class CameraWorker {
public:
    virtual ~CameraWorker() = default;
    virtual WorkerSnapshot Snapshot() const = 0;
    virtual void SetState(int state) = 0;
    // Only from the ready state; 0 once the upload runs, -1 otherwise.
    virtual int StartUpload(const UploadJob& job) = 0;
    // Interrupts a running upload and joins it; harmless when none runs.
    virtual void StopUpload() = 0;
    // The reboot request by broadcast, then a reply wait of timeoutSeconds; false when nothing
    // went out.
    virtual bool SendReboot(SetupLink& link, const std::string& userId, const std::string& password,
                            int timeoutSeconds) = 0;
    // Waits timeoutSeconds for the camera's hello after it accepted the reboot; a hello already
    // heard stands.
    virtual void AwaitBootHello(int timeoutSeconds) = 0;
    // Blocks until the camera answers; 0 when it accepted.
    virtual int HttpReboot(const std::string& userId, const std::string& password) = 0;
    // A reply datagram carrying this camera's MAC.
    virtual void Deliver(std::span<const uint8_t> datagram) = 0;
};

struct WorkerSetup {
    int index = 0;
    std::string mac;
    std::string ipAddress;
    int kind = 0;
    bool readReplies = true;  // hand-added cameras have no MAC to be replied to
    uint16_t webPort = 80;    // where its firmware and reboot pages are
};

// Status lines arrive on the worker's own threads.
using StatusSink = CCameraInstance::StatusSink;
using WorkerFactory =
    std::function<std::unique_ptr<CameraWorker>(const WorkerSetup& setup, StatusSink sink)>;

// Workers over CCameraInstance.
WorkerFactory InstanceWorkerFactory(FirmwareTiming timing = {});

}  // namespace finder
