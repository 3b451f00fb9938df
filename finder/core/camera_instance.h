#pragma once
// One camera's worker in the update and reboot dialog: a reply reader over the datagrams routed
// to this camera, and a sender that uploads firmware bodies over HTTP and follows the camera
// until it reports the result. The dialog's timers read the state and error numbers.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "discovery/buffer_queue.h"
#include "platform/net/wake_event.h"
#include "platform/thread/worker_thread.h"

namespace finder {

// Every wait of the worker, so that tests can compress time.
struct FirmwareTiming {
    int connectMs = 5000;
    int framedConnectMs = 3000;
    int headPauseMs = 300;
    // The camera writes flash before it answers the upload.
    int replyMs = 180000;
    int firstPollDelayMs = 15000;
    int pollGapMs = 5000;
    int pollAttempts = 10;
    int loginSettleMs = 1000;
    int rebootSettleMs = 1000;
    int pageMs = 10000;
};

enum CameraState : int {
    kStateIdle = 0,
    kStateError = 1,
    kStateTimeout = 2,
    kStateNoChange = 3,
    kStateChangeSent = 4,
    kStateChangeAccepted = 5,
    kStateConfirming = 6,
    kStateChangeConfirmed = 7,
    kStateUpdateStartSent = 9,
    kStateUpdateStartAccepted = 10,
    kStateBlocksSent = 11,
    kStateBlocksAccepted = 12,
    kStateWriteSent = 13,
    kStateWriteAccepted = 14,
    kStateRebootSent = 16,
    kStateRebootAccepted = 17,
    kStateBootWait = 18,
    kStateRebooted = 19,
    kStateReady = 20,
    kStateConnecting = 21,
    kStateUpdateRequested = 22,
    kStateUploading = 23,
    kStateWriting = 24,
    kStateAllDone = 25,
    kStateFailed = 26,
    kStateFileDone = 27,
};

enum CameraError : int {
    kErrorNone = 0,
    kErrorUnknown = 1,
    kErrorPermission = 2,
    kErrorAddress = 3,
    kErrorReceiving = 4,
    kErrorUpdating = 5,
    kErrorBlocksLost = 6,
    kErrorVersion = 7,
    kErrorNetwork = 8,
};

// What a camera's upload reply says: passed, or the text shown for the failure.
struct UploadVerdict {
    bool passed = false;
    bool httpFailed = false;  // the status line was not 200 OK
    bool refused = false;     // the camera refused the ID or password
    std::string text;
};

// What a camera's refusal of the ID or password is said as, in the log.
inline constexpr char kPasswordRefused[] =
    "ERROR : Authentication failed. (Please, check your ID or Password.)";

// The older boards' page answers with a status line only; the newer boards' page must also
// carry a "status = 200" line.
UploadVerdict JudgeUploadReply(std::string_view reply, bool newerBoard);

// Whether enough of the reply has arrived to judge it.
bool UploadReplyComplete(std::string_view reply, bool newerBoard);

// Download state page lines: 0 "Download OK", 1 "Download Failure", -1 neither; the last wins.
int JudgeStatePage(std::string_view page);

class CCameraInstance {
public:
    // Called on the worker's own thread with each line; the sink must only queue a copy.
    using StatusSink = std::function<void(std::string line)>;
    // Broadcasts one request datagram from the reader thread; false when nothing went out.
    using Broadcast = std::function<bool(std::span<const uint8_t> datagram)>;

    explicit CCameraInstance(StatusSink sink = {}, FirmwareTiming timing = {});
    ~CCameraInstance();
    CCameraInstance(const CCameraInstance&) = delete;
    CCameraInstance& operator=(const CCameraInstance&) = delete;

    // Reply reader.
    int start();
    int stop();
    discovery::CBufferQueue& Queue() { return m_queue; }

    // One reply datagram for this camera, and one idle second of the reply countdown; the reader
    // runs both, tests may call them directly.
    void HandleReply(std::span<const uint8_t> datagram);
    void CountdownTick();
    void ArmTimeout(int seconds);
    // From an accepted reboot on to the wait for the camera's hello; a hello the reader already
    // took stands. False when there was no accepted reboot to wait on.
    bool AwaitBootHello(int seconds);

    int FileUpdateStart();
    // Stops the sender, also mid-body or mid-poll, and joins it.
    int FileUpdateStop();
    bool SenderRunning() const { return m_sender.Started() && !m_sender.Finished(); }

    // 0 "Download OK", 1 "Download Failure", -1 neither, -2 no answer, -3 ID or password refused.
    int GetUploadState();
    int HTTPRebootRequest();

    // Written by the dialog before a start.
    int m_nIndex = 0;
    std::string m_strMacAddress;
    std::string m_strIPAddress;
    // The camera's current network settings; the reader replaces them once its own network
    // change is confirmed, before it stores state 7, so they may be read once the state is 7.
    std::string m_strSubnetMask;
    std::string m_strGateway;
    std::string m_strIPMode;  // "Static" or "Dynamic"
    // What the instance's own network change asked for (state 4 on).
    std::string m_strNewIPAddress;
    std::string m_strNewSubnetMask;
    std::string m_strNewGateway;
    std::string m_strNewIPMode;
    // Sends the confirming find request of the network change.
    Broadcast m_broadcast;
    uint16_t m_nHttpPort = 80;  // 80 on a camera; tests serve several cameras on other ports
    std::string m_strID = "admin";
    std::string m_strPassword = "brelk";
    int m_nExtType = 0;
    int m_nUpdateMethod = 0;
    std::atomic<uint16_t> m_nPort{0};
    // Upload bodies; shared with the dialog, which built them.
    std::array<std::shared_ptr<const std::string>, 3> m_files;

    // Read by the dialog's timers.
    std::atomic<int> m_nState{kStateIdle};
    std::atomic<int> m_nError{kErrorNone};
    std::atomic<int> m_nWsaError{0};
    std::atomic<int> m_nFileIndex{0};
    // Body bytes sent in this update, for the row's progress bar.
    std::atomic<size_t> m_nBytesSent{0};
    size_t BytesTotal() const;

private:
    enum class Step { kOk, kFailed, kStopped };

    void HttpRun(const std::atomic<bool>& stop);
    void FramedRun();
    // One frame, or the camera's 4-byte answer; false with the failure recorded.
    bool SendFrame(int fd, uint8_t type, std::span<const uint8_t> payload);
    bool ReadAnswer(int fd, std::array<uint8_t, 4>& answer);
    // A whole send that a stop interrupts; kStopped also when the stop came first.
    Step SendWhole(int fd, const uint8_t* data, size_t length);
    Step UploadOne(const std::string& body, int fileNo, int count);
    // Why a body ended early: error 0 for a stop, else the errno of the failure.
    std::string EndReason(int error, bool bodySent) const;
    void HandleUpdateReady(std::span<const uint8_t> datagram);
    void HandleIPChange(uint8_t kind, uint8_t result);
    void HandleIPChangeConfirmation(std::span<const uint8_t> datagram);
    // The reply to one of the UDP update steps; lostBlocks: the block reply, whose result 5
    // means blocks went missing.
    void HandleUpdateStep(uint8_t result, int accepted, bool lostBlocks);
    bool Pause(int ms);  // false when stopped
    std::string BaseUrl() const;
    void Line(const std::string& text);
    bool Stopping() const { return m_sendStop.load(); }

    StatusSink m_sink;
    FirmwareTiming m_timing;
    discovery::CBufferQueue m_queue;
    platform::WorkerThread m_reader;
    platform::WorkerThread m_sender;
    std::atomic<bool> m_sendStop{false};
    // The sender's own: when the camera last took bytes (or the body was all sent), and where
    // the body in hand ended early, for the camera's last line.
    std::chrono::steady_clock::time_point m_lastProgress;
    std::string m_endedAt;
    platform::WakeEvent m_sendWake;
    std::atomic<bool> m_waiting{false};
    std::atomic<int> m_timeout{0};
};

}  // namespace finder
