/*
 * Drives one camera through its reboot, network-change and firmware-update exchanges. A reader
 * thread started by start takes reply datagrams from m_queue. HandleReply then moves the atomic
 * m_nState according to the reply's command bytes, and each empty wait ticks the countdown armed
 * by ArmTimeout. FileUpdateStart runs a sender thread that uploads the loaded files, either as
 * framed messages on the port from the ready reply or as an HTTP POST. Each step goes out as a
 * status line through m_sink. m_sendStop and m_sendWake let a stop break every blocking connect,
 * send, receive and pause.
 */
#include "finder/core/camera_instance.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include "discovery/broadcast_messages.h"
#include "finder/core/firmware_body.h"
#include "platform/net/socket_io.h"
#include "platform/net/unique_fd.h"
#include "platform/trace/notepad_trace.h"

namespace finder {
namespace {

// A reply counts as an HTTP success only when it begins with exactly this line.
constexpr std::string_view kOkLine = "HTTP/1.1 200 OK";
// The most reply bytes read after an upload. Reaching this many ends the read.
constexpr size_t kReplyCap = 2047;
constexpr size_t kPageCap = 64 * 1024;
// Bodies go out in pieces of this size, which also bounds a framed message's payload.
constexpr size_t kPiece = 1024;
constexpr const char* kUserAgent = "Sevrano";
// How long the camera's network change waits for its confirming find reply.
constexpr int kConfirmSeconds = 30;

// Takes the first within bytes, then cuts at the first CR or LF. A 401 reply gives its status
// line, and a longer first line is cut at within.
std::string FirstLine(std::string_view reply, size_t within) {
    std::string_view head = reply.substr(0, std::min(within, reply.size()));
    size_t end = head.find_first_of("\r\n");
    return std::string(end == std::string_view::npos ? head : head.substr(0, end));
}

// The position is added only for two or more files. With fileNo 2 and count 3 the text gets (2/3)
// after a space, or directly after the text when blank is false.
std::string Numbered(const std::string& text, int fileNo, int count, bool blank = true) {
    if (count < 2)
        return text;
    return text + (blank ? " (" : "(") + std::to_string(fileNo) + "/" + std::to_string(count) + ")";
}

// curl_global_init is not thread-safe, so it runs once per process no matter how many threads open
// sessions.
void CurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Keeps at most kPageCap bytes but always reports the whole chunk as taken, because libcurl aborts
// a transfer whose write callback returns less. A longer page is truncated, not failed.
size_t CollectCapped(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<std::string*>(user);
    size_t n = size * count;
    if (out->size() < kPageCap)
        out->append(data, std::min(n, kPageCap - out->size()));
    return n;
}

size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// A nonzero return aborts the transfer, so setting the stop flag ends a running request at
// libcurl's next progress call.
int AbortWhenStopped(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// One session: cookies kept between its requests, no proxy, the camera's own headers.
class CurlSession {
public:
    // If curl_easy_init fails, the handle stays null and every request returns nothing.
    CurlSession(const std::atomic<bool>& stop, int timeoutMs) {
        CurlOnce();
        m_handle = curl_easy_init();
        if (!m_handle)
            return;
        // An empty cookie file turns on the cookie engine without reading a file. The login cookie
        // from PostForm therefore goes with the session's later Get.
        curl_easy_setopt(m_handle, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(m_handle, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
        curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
        // Progress callbacks are off by default and must be on for AbortWhenStopped to run.
        curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, AbortWhenStopped);
        curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, &stop);
        curl_easy_setopt(m_handle, CURLOPT_USERAGENT, kUserAgent);
    }
    ~CurlSession() {
        if (m_handle)
            curl_easy_cleanup(m_handle);
    }
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    std::string Escape(const std::string& text) {
        char* escaped = curl_easy_escape(m_handle, text.data(), static_cast<int>(text.size()));
        std::string out = escaped ? escaped : "";
        curl_free(escaped);
        return out;
    }

    // The HTTP status of a form POST, or nothing when no answer came.
    std::optional<long> PostForm(const std::string& url, const std::string& form) {
        if (!m_handle)
            return std::nullopt;
        // An empty Expect header keeps libcurl from waiting for a 100 Continue before sending the
        // form.
        curl_slist* headers = nullptr;
        headers = curl_slist_append(headers, "Accept: */*");
        headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(m_handle, CURLOPT_POSTFIELDS, form.c_str());
        curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
        // Redirects are not followed, so the status returned is the POST's own, redirect codes
        // included.
        curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, Discard);
        CURLcode rc = curl_easy_perform(m_handle);
        // The handle keeps the header list pointer, so it is cleared before the list is freed.
        curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(headers);
        if (rc != CURLE_OK)
            return std::nullopt;
        long status = 0;
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    std::optional<std::string> Get(const std::string& url) {
        if (!m_handle)
            return std::nullopt;
        std::string page;
        curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_handle, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(m_handle, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, CollectCapped);
        curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, &page);
        CURLcode rc = curl_easy_perform(m_handle);
        // page is local, so the handle's pointer to it is cleared before page goes out of scope.
        curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, nullptr);
        long status = 0;
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
        if (rc != CURLE_OK || status != 200)
            return std::nullopt;
        return page;
    }

private:
    CURL* m_handle = nullptr;
};

}  // namespace

// A reply that does not start with the OK line fails, with its first 32 bytes as text. On an OK
// reply, older boards pass at once. Newer boards pass only when the line starting at the first
// "status" reads "status = 200", so an OK reply with no status word fails with empty text.
UploadVerdict JudgeUploadReply(std::string_view reply, bool newerBoard) {
    UploadVerdict verdict;
    if (reply.substr(0, kOkLine.size()) != kOkLine) {
        verdict.httpFailed = true;
        verdict.text = FirstLine(reply, 32);
        // Only the newer boards' page takes the ID and password.
        verdict.refused = newerBoard && (verdict.text.starts_with("HTTP/1.1 401 ") ||
                                         verdict.text.starts_with("HTTP/1.1 403 ") ||
                                         verdict.text.starts_with("HTTP/1.0 401 ") ||
                                         verdict.text.starts_with("HTTP/1.0 403 "));
        return verdict;
    }
    if (!newerBoard) {
        verdict.passed = true;
        return verdict;
    }
    size_t at = reply.find("status");
    if (at != std::string_view::npos)
        verdict.text = FirstLine(reply.substr(at), 63);
    verdict.passed = verdict.text.rfind("status = 200", 0) == 0;
    return verdict;
}

// Tells the receive loop when to stop: at the byte cap, or at the first line end. The exception is
// a newer board answering OK, where the loop also needs the status word and a line end after it.
// So a newer board's bare "HTTP/1.1 200 OK" line keeps the read going.
bool UploadReplyComplete(std::string_view reply, bool newerBoard) {
    if (reply.size() >= kReplyCap)
        return true;
    size_t lineEnd = reply.find_first_of("\r\n");
    if (lineEnd == std::string_view::npos)
        return false;
    if (!newerBoard || reply.substr(0, kOkLine.size()) != kOkLine)
        return true;
    size_t at = reply.find("status");
    return at != std::string_view::npos &&
           reply.find_first_of("\r\n", at) != std::string_view::npos;
}

// Scans every line, and the last line naming either outcome decides. On a line naming both,
// Failure wins because it is tested second. Returns 0 for OK, 1 for failure and -1 when neither
// appears.
int JudgeStatePage(std::string_view page) {
    int verdict = -1;
    while (!page.empty()) {
        size_t end = page.find('\n');
        std::string_view line = page.substr(0, end);
        if (line.find("Download OK") != std::string_view::npos)
            verdict = 0;
        if (line.find("Download Failure") != std::string_view::npos)
            verdict = 1;
        if (end == std::string_view::npos)
            break;
        page.remove_prefix(end + 1);
    }
    return verdict;
}

CCameraInstance::CCameraInstance(StatusSink sink, FirmwareTiming timing)
    : m_sink(std::move(sink)), m_timing(timing) {}

// stop returns early when no reader ran, so the sender is signalled and stopped here on its own.
CCameraInstance::~CCameraInstance() {
    stop();
    m_sendStop = true;
    m_sendWake.Signal();
    m_sender.Stop();
}

int CCameraInstance::start() {
    if (m_reader.Started())
        return -1;
    bool started = m_reader.Start([this](const std::atomic<bool>& stopping) {
        while (!stopping.load()) {
            if (m_queue.Closed())
                return;
            // Only an empty result, meaning nothing arrived, advances the countdown, so steady
            // replies delay a time-out. A null entry is Close's end marker, after which the Closed
            // check ends the loop. The reader releases every buffer it handles.
            std::optional<discovery::CBuffer*> entry = m_queue.Take(1000);
            if (!entry || *entry == nullptr) {
                if (!entry)
                    CountdownTick();
                continue;
            }
            discovery::CBuffer* buffer = *entry;
            HandleReply(buffer->Bytes());
            buffer->Release();
        }
    });
    return started ? 0 : -1;
}

int CCameraInstance::stop() {
    if (!m_reader.Started())
        return -1;
    // Closing first pushes the null marker, so the reader leaves its wait before m_reader.Stop.
    m_queue.Close();
    m_reader.Stop();
    FileUpdateStop();
    return 0;
}

// The count is stored before the flag, so a tick that sees the flag set also sees the new count.
void CCameraInstance::ArmTimeout(int seconds) {
    m_timeout = seconds;
    m_waiting = true;
}

bool CCameraInstance::AwaitBootHello(int seconds) {
    // Armed first: a hello taken between the two steps then finds the wait to clear.
    ArmTimeout(seconds);
    int accepted = kStateRebootAccepted;
    // The swap succeeds only from the reboot-accepted state. If a hello already marked the camera
    // rebooted, or an error arrived, the armed wait is dropped and false is returned.
    if (m_nState.compare_exchange_strong(accepted, kStateBootWait))
        return true;
    m_waiting = false;
    return false;
}

// Counts down only while a wait is armed and times out at zero. Armed with 3, the third empty take
// sets the timeout state. Any handled reply that clears m_waiting stops the count.
void CCameraInstance::CountdownTick() {
    if (!m_waiting.load())
        return;
    if (m_timeout.load() > 0)
        --m_timeout;
    if (m_timeout.load() == 0) {
        m_nState = kStateTimeout;
        m_waiting = false;
    }
}

void CCameraInstance::HandleReply(std::span<const uint8_t> datagram) {
    // Bytes past a short datagram read as zero, never as what an earlier one left behind.
    std::array<uint8_t, 256> copy{};
    std::copy_n(datagram.begin(), std::min(datagram.size(), copy.size()), copy.begin());
    // Bytes 2 and 3 select the message, byte 8 gives its kind and byte 9 the camera's result code.
    const uint8_t command = copy[2], sub = copy[3], kind = copy[8], result = copy[9];
    // Each branch acts only in the state that sent the matching request, so a stale or repeated
    // reply changes nothing. The exception is command F5 of kind A5, which is taken in any state.
    if (command == 0xF4 && sub == 0x07 && m_nState.load() == kStateRebootSent) {
        if (result == 1) {
            m_nState = kStateRebootAccepted;
        } else {
            if (result == 4)
                m_nError = kErrorPermission;
            m_nState = kStateError;
        }
        m_waiting = false;
    } else if (command == 0xF5 && kind == 0xA5) {
        m_nState = kStateRebooted;
        m_waiting = false;
    } else if (command == 0xF3 && sub == 0x01 && m_nState.load() == kStateIdle) {
        HandleUpdateReady(datagram);
        m_waiting = false;
    } else if (command == 0xF3 && kind == 0xA3) {
        const int state = m_nState.load();
        if (sub == 0x03 && state == kStateUpdateStartSent) {
            HandleUpdateStep(result, kStateUpdateStartAccepted, false);
            m_waiting = false;
        } else if (sub == 0x04 && state == kStateBlocksSent) {
            HandleUpdateStep(result, kStateBlocksAccepted, true);
            // The write step follows with a wait of its own; a refusal ends here, and a
            // countdown left running would later show it as a time-out.
            if (result != 1)
                m_waiting = false;
        } else if (sub == 0x05 && state == kStateWriteSent) {
            HandleUpdateStep(result, kStateWriteAccepted, false);
            m_waiting = false;
        }
    } else if (command == 0xF2 && sub == 0x02 && m_nState.load() == kStateChangeSent) {
        m_waiting = false;
        HandleIPChange(kind, result);
    } else if (command == 0xF1 && sub == 0x01 && m_nState.load() == kStateConfirming) {
        m_waiting = false;
        HandleIPChangeConfirmation(datagram);
    }
}

// Result 1 moves to the given accepted state. Results 2, 3 and 4 name an error, and 5 names lost
// blocks only on the block step. Any other code, or 5 on other steps, still ends in error but
// leaves m_nError unchanged.
void CCameraInstance::HandleUpdateStep(uint8_t result, int accepted, bool lostBlocks) {
    if (result == 1) {
        m_nState = accepted;
        return;
    }
    if (result == 2)
        m_nError = kErrorReceiving;
    else if (result == 3)
        m_nError = kErrorUpdating;
    else if (result == 4)
        m_nError = kErrorPermission;
    else if (result == 5 && lostBlocks)
        m_nError = kErrorBlocksLost;
    m_nState = kStateError;
}

// A wrong kind is an unknown error whatever the result. With the right kind, result 3 means
// permission, 4 means address, and anything else except 1 is unknown.
void CCameraInstance::HandleIPChange(uint8_t kind, uint8_t result) {
    if (kind != 0xA2 || result != 1) {
        m_nError = kind != 0xA2  ? kErrorUnknown
                   : result == 3 ? kErrorPermission
                   : result == 4 ? kErrorAddress
                                 : kErrorUnknown;
        m_nState = kStateError;
        return;
    }
    m_nState = kStateChangeAccepted;
    // The confirmation is a find request for this camera's MAC address, sent through m_broadcast.
    // Its reply arrives as command F1 sub 01 while the state is confirming.
    auto request = discovery::FindRequest{m_strMacAddress}.Build();
    if (!request || !m_broadcast || !m_broadcast(*request))
        platform::NotepadTrace("[%d] - %s, the confirming find request did not go out.\n", m_nIndex,
                               m_strMacAddress.c_str());
    // Unsent, the confirmation ends as a time-out: the change cannot be told applied.
    m_nState = kStateConfirming;
    ArmTimeout(kConfirmSeconds);
}

void CCameraInstance::HandleIPChangeConfirmation(std::span<const uint8_t> datagram) {
    auto reply = discovery::FindReply::Parse(datagram);
    if (!reply) {
        m_nError = kErrorUnknown;
        m_nState = kStateError;
        return;
    }
    auto same = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    };
    const uint8_t mode = datagram[119];
    // When byte 118 is zero, the reported mode must be 1 or 2 and must match the requested mode.
    // Another value is logged, and each refusal here sets only the state, not m_nError.
    if (datagram[118] == 0) {
        const char* reported = mode == 1 ? "Static" : mode == 2 ? "Dynamic" : nullptr;
        if (reported == nullptr)
            platform::NotepadTrace("Invalid message, Unknown IP mode.\n");
        if (reported == nullptr || !same(reported, m_strNewIPMode)) {
            m_nState = kStateError;
            return;
        }
    }
    if (mode == 1) {
        if (!same(reply->ipAddress, m_strNewIPAddress) ||
            !same(reply->subnetMask, m_strNewSubnetMask) ||
            !same(reply->gateway, m_strNewGateway)) {
            m_nState = kStateError;
            return;
        }
    } else {
        // A camera with an address from DHCP reports what it was given.
        m_strNewIPAddress = reply->ipAddress;
        m_strNewSubnetMask = reply->subnetMask;
        m_strNewGateway = reply->gateway;
    }
    // Only a confirmed change replaces the current settings; every refusal above leaves them
    // unchanged.
    m_strIPAddress = m_strNewIPAddress;
    m_strSubnetMask = m_strNewSubnetMask;
    m_strGateway = m_strNewGateway;
    m_strIPMode = m_strNewIPMode;
    m_nState = kStateChangeConfirmed;
}

void CCameraInstance::HandleUpdateReady(std::span<const uint8_t> datagram) {
    if (datagram.size() != 32) {
        m_nState = kStateError;
        return;
    }
    if (datagram[6] == 1 && datagram[7] == 1) {
        m_nError = kErrorVersion;
        m_nState = kStateError;
        return;
    }
    if (datagram[9] != 1) {
        if (datagram[9] == 4)
            m_nError = kErrorPermission;
        m_nState = kStateError;
        return;
    }
    if (m_nState.load() != kStateReady) {
        // The port is big-endian in the last two bytes: 0x1F then 0x90 gives 8080, the port
        // FramedRun connects to.
        m_nPort = static_cast<uint16_t>(datagram[30] << 8 | datagram[31]);
        m_nState = kStateReady;
        Line("Ready OK.");
    }
}

int CCameraInstance::FileUpdateStart() {
    // Returns -1 unless a ready reply set a port, while an earlier sender still runs, or for any
    // method other than 1 (framed) or 2 (HTTP). A finished earlier sender is joined so the thread
    // can start again.
    if (m_nState.load() != kStateReady || m_nPort.load() == 0)
        return -1;
    if (m_sender.Started() && !m_sender.Finished())
        return -1;
    if (m_sender.Started())
        m_sender.Join();
    if (m_nUpdateMethod != 1 && m_nUpdateMethod != 2)
        return -1;
    // Stop flag, wake signal, error and byte count are reset, so the new run sees neither a
    // previous stop nor its totals.
    m_sendStop = false;
    m_sendWake.Clear();
    m_nError = kErrorNone;
    m_nWsaError = 0;
    m_nBytesSent = 0;
    m_sender.Start(
        [this](const std::atomic<bool>& stopping) {
            if (m_nUpdateMethod == 1)
                FramedRun();
            else
                HttpRun(stopping);
        },
        [this] {
            // This callback sets the stop flag and wakes every wait that watches m_sendWake.
            m_sendStop = true;
            m_sendWake.Signal();
        });
    return 0;
}

// Null slots are skipped. The total counts every loaded body, including those after an empty slot
// that a run would not send.
size_t CCameraInstance::BytesTotal() const {
    size_t total = 0;
    for (const auto& body : m_files)
        if (body)
            total += body->size();
    return total;
}

int CCameraInstance::FileUpdateStop() {
    if (!m_sender.Started())
        return -1;
    m_sendStop = true;
    m_sendWake.Signal();
    m_sender.Stop();
    return 0;
}

// Returns false when a stop came before or during the wait. A value of ms at zero or below only
// checks for a stop.
bool CCameraInstance::Pause(int ms) {
    if (Stopping())
        return false;
    if (ms > 0)
        platform::WaitFor(m_sendWake.Fd(), POLLIN, ms);
    return !Stopping();
}

// The row number is one-based: index 0 prints as [1], followed by the camera's current address.
void CCameraInstance::Line(const std::string& text) {
    if (m_sink)
        m_sink("[" + std::to_string(m_nIndex + 1) + "] - " + m_strIPAddress + ", " + text);
}

std::string CCameraInstance::BaseUrl() const {
    return "http://" + m_strIPAddress + ":" + std::to_string(m_nHttpPort);
}

void CCameraInstance::HttpRun(const std::atomic<bool>&) {
    // Extended type 3 marks the newer boards. They take credentials in the request and report the
    // result in the upload reply, while older boards are polled afterwards.
    const bool newer = m_nExtType == 3;
    int count = 0;
    // Only leading loaded files count, so with file 2 empty, file 3 is never sent.
    while (count < 3 && m_files[count] && !m_files[count]->empty())
        ++count;
    if (count == 0) {
        m_nState = kStateError;
        return;
    }
    if (!newer)
        Line("Connecting...");
    for (int i = 0; i < count; ++i) {
        const int fileNo = i + 1;
        m_nFileIndex = i;
        if (!newer) {
            Line(Numbered("File uploading...", fileNo, count));
            m_nState = kStateUploading;
        }
        // Cleared for each file, so a stop or failure line names only where this file ended.
        m_endedAt.clear();
        Step step = UploadOne(*m_files[i], fileNo, count);
        if (step == Step::kStopped) {
            Line(m_endedAt.empty() ? "Stopped." : "Stopped " + m_endedAt + ".");
            m_nState = kStateFailed;
            return;
        }
        if (step == Step::kFailed) {
            const std::string failed = newer ? "ERROR : Update failed" : "ERROR : Upload failed";
            // The detailed place wins when there is one. Without it, newer boards number the
            // failure and older boards print it bare.
            Line(!m_endedAt.empty() ? failed + " " + m_endedAt + "."
                 : newer            ? Numbered(failed + ".", fileNo, count)
                                    : failed + ".");
            // A refused ID or password is said in the row too, not only in the log.
            m_nState = m_nError.load() == kErrorPermission ? kStateError : kStateFailed;
            return;
        }
        if (newer) {
            m_nState = kStateFileDone;
            continue;
        }
        m_nState = kStateWriting;
        Line(Numbered("Updating... Please wait.", fileNo, count, false));
        const std::string stopped =
            "Stopped while the camera writes the firmware" + Numbered("", fileNo, count) + ".";
        // The first poll waits firstPollDelayMs, and each attempt waits pollGapMs before reading
        // the state page. A stop during any of these waits ends the run as failed.
        if (!Pause(m_timing.firstPollDelayMs)) {
            Line(stopped);
            m_nState = kStateFailed;
            return;
        }
        // Kept as cameras expect: a camera that never reports counts as done after the polls.
        for (int attempt = 0; attempt < m_timing.pollAttempts; ++attempt) {
            if (!Pause(m_timing.pollGapMs)) {
                Line(stopped);
                m_nState = kStateFailed;
                return;
            }
            // -1, meaning the page could not be read, tries again. 0 moves on to the next file,
            // printing success only when there are several files.
            int state = GetUploadState();
            if (Stopping()) {
                Line(stopped);
                m_nState = kStateFailed;
                return;
            }
            if (state == 0) {
                if (count > 1)
                    Line(Numbered("Update success.", fileNo, count));
                m_nState = kStateFileDone;
                break;
            }
            if (state == 1) {
                Line("Update Failed.");
                m_nState = kStateFailed;
                return;
            }
            if (state == -3) {
                // The older boards' upload carries no credentials: the file is already in.
                Line(std::string(kPasswordRefused) +
                     " The file was sent; its result cannot be read without them.");
                m_nError = kErrorPermission;
                m_nState = kStateError;
                return;
            }
            if (state == -2) {
                Line("ERROR : Can't get state.");
                m_nState = kStateFailed;
                return;
            }
        }
    }
    Line("Update complete.");
    m_nState = kStateAllDone;
}

// Connects to the HTTP port, sends a hand-built POST head, sends the body in kPiece pieces, then
// reads and judges the reply. On failure it has already set the state and printed a line.
// m_endedAt records where the upload ended, for the caller's last line.
CCameraInstance::Step CCameraInstance::UploadOne(const std::string& body, int fileNo, int count) {
    const bool newer = m_nExtType == 3;
    // m_nBytesSent runs across all files, so this file's progress is the difference from this
    // value.
    const size_t sentBefore = m_nBytesSent.load();
    bool bodySent = false;
    // Where the body stood when it ended early, and why, for the camera's last line.
    auto endedAt = [&](int error) {
        const size_t sent = m_nBytesSent.load() - sentBefore;
        const std::string numbered = Numbered("", fileNo, count);
        m_endedAt = bodySent ? "while waiting for the answer" + numbered + ": all " +
                                   std::to_string(body.size()) + " bytes sent"
                             : "while uploading" + numbered + ": " + std::to_string(sent) + " of " +
                                   std::to_string(body.size()) + " bytes sent";
        const std::string why = EndReason(error, bodySent);
        if (!why.empty())
            m_endedAt += ", " + why;
    };
    auto networkFailure = [&](const char* what, int error) {
        m_nWsaError = error;
        m_nError = kErrorNetwork;
        m_nState = kStateError;
        Line(std::string("ERROR : ") + what + " (" + std::to_string(error) + ")");
        return Step::kFailed;
    };
    auto stopped = [&] {
        endedAt(0);
        return Step::kStopped;
    };
    // When why is given, it picks the wording of the ending; error stays the code that is shown
    // and stored.
    auto lost = [&](const char* what, int error, int why = 0) {
        endedAt(why != 0 ? why : error);
        return networkFailure(what, error);
    };
    platform::UniqueFd fd = platform::NewTcpSocket();
    if (!fd.Valid())
        return networkFailure("Invalid socket", errno);
    m_nState = kStateConnecting;
    Line(newer ? "Connecting..." : "HTTP Connecting...");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_nHttpPort);
    if (::inet_pton(AF_INET, m_strIPAddress.c_str(), &address.sin_addr) != 1)
        return networkFailure(newer ? "Connect failed" : "HTTP Connect failed", EINVAL);
    // A stop while connecting ends as stopped. A connect time-out sets the timeout state without
    // touching m_nError. A failure with errno zero is reported as ECONNREFUSED.
    switch (platform::ConnectTimed(fd.Get(), address, m_timing.connectMs, &m_sendWake)) {
        case platform::ConnectResult::kConnected:
            break;
        case platform::ConnectResult::kWoken:
            m_endedAt = "while connecting";
            return Step::kStopped;
        case platform::ConnectResult::kTimeout:
            m_nWsaError = ETIMEDOUT;
            Line(std::string(newer ? "ERROR : Connect failed (" : "ERROR : HTTP Connect failed (") +
                 std::to_string(ETIMEDOUT) + ")");
            m_nState = kStateTimeout;
            return Step::kFailed;
        case platform::ConnectResult::kFailed: {
            int error = errno;
            return networkFailure(newer ? "Connect failed" : "HTTP Connect failed",
                                  error ? error : ECONNREFUSED);
        }
    }

    std::string head;
    if (newer) {
        Line("Uploading...");
        m_nState = kStateUploading;
        // Credentials ride in the query: escaped, so no text can end the request line early.
        CurlSession escaper(m_sendStop, m_timing.pageMs);
        head = "POST /cgi-bin/product/fw_update.cgi?id=" + escaper.Escape(m_strID) +
               "&passwd=" + escaper.Escape(m_strPassword) + " HTTP/1.1\r\nAccept: text/*\r\n";
    } else {
        Line("HTTP uploading...");
        m_nState = kStateUploading;
        head = "POST /cgi-bin/sv_svrfwlocup.cgi HTTP/1.1\r\nAccept: text/*\r\n";
    }
    m_lastProgress = std::chrono::steady_clock::now();
    // The body follows this head unchanged, with Content-Length set to its exact size. It must
    // therefore already hold its parts delimited by kFirmwareBoundary.
    head += "Content-Type: multipart/form-data; boundary=";
    head += kFirmwareBoundary;
    head += "\r\nUser-Agent: Sevrano\r\nHost: " + m_strIPAddress +
            "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nCache-Control: no-cache\r\n\r\n";
    if (!platform::SendAll(fd.Get(), head.data(), head.size()))
        return lost("HTTP Header failed to send.", errno);
    // A stop during the pause after the head resets the connection, so the camera gets no request
    // body.
    if (!Pause(m_timing.headPauseMs)) {
        platform::SetZeroLinger(fd.Get());
        return stopped();
    }
    for (size_t at = 0; at < body.size(); at += kPiece) {
        // A stop mid-body resets the connection: the camera must not take a partial file.
        if (Stopping()) {
            platform::SetZeroLinger(fd.Get());
            return stopped();
        }
        // A 2500-byte body goes out as 1024, 1024 and 452 bytes.
        size_t piece = std::min(kPiece, body.size() - at);
        Step sent = SendWhole(fd.Get(), reinterpret_cast<const uint8_t*>(body.data()) + at, piece);
        if (sent == Step::kStopped) {
            platform::SetZeroLinger(fd.Get());
            return stopped();
        }
        if (sent == Step::kFailed)
            return lost("HTTP Data failed to send.", errno);
    }
    bodySent = true;
    // Progress is stamped once the body is out, so an ending's idle time measures the silence
    // while the answer is awaited.
    m_lastProgress = std::chrono::steady_clock::now();
    if (newer) {
        Line("Updating...");
        m_nState = kStateWriting;
    }

    std::string reply;
    char chunk[kReplyCap];
    while (!UploadReplyComplete(reply, newer)) {
        platform::WaitResult wait =
            platform::WaitFor(fd.Get(), POLLIN, m_timing.replyMs, &m_sendWake);
        if (wait == platform::WaitResult::kWoken) {
            platform::SetZeroLinger(fd.Get());
            return stopped();
        }
        if (wait == platform::WaitResult::kTimeout)
            return lost("HTTP Response failed to receive.", ETIMEDOUT);
        // Each read asks only for the room left below kReplyCap. The reply therefore never exceeds
        // the cap at which UploadReplyComplete ends the loop.
        ssize_t got = ::recv(fd.Get(), chunk, kReplyCap - reply.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return lost("HTTP Response failed to receive.", errno);
        if (got == 0)
            break;
        reply.append(chunk, static_cast<size_t>(got));
    }
    // An empty reply is stored as ECONNRESET, while the ending says the camera closed the
    // connection.
    if (reply.empty())
        return lost("HTTP Response failed to receive.", ECONNRESET, EPIPE);

    UploadVerdict verdict = JudgeUploadReply(reply, newer);
    if (verdict.passed) {
        if (newer)
            m_nState = kStateFileDone;
        return Step::kOk;
    }
    // A 401 or 403 from a newer board marks a permission error and prints kPasswordRefused. Other
    // failures print the reply's first line or its status line.
    if (verdict.refused) {
        m_nError = kErrorPermission;
        Line(kPasswordRefused);
    } else if (verdict.httpFailed)
        Line((newer ? "HTTP ERROR : \"" : "ERROR : \"") + verdict.text + "\" ");
    else
        Line("STATUS ERROR : \"" + verdict.text + "\" ");
    m_nState = kStateError;
    return Step::kFailed;
}

// Waits for room before each send and sends without blocking, so a stop or a camera that stopped
// reading ends the send within replyMs. Failures leave their cause in errno for the caller: a
// timed-out wait sets ETIMEDOUT and a zero-byte send sets EPIPE.
CCameraInstance::Step CCameraInstance::SendWhole(int fd, const uint8_t* data, size_t length) {
    for (size_t sent = 0; sent < length;) {
        if (Stopping())
            return Step::kStopped;
        // A camera that stops reading must not hold the sender past a stop.
        platform::WaitResult wait = platform::WaitFor(fd, POLLOUT, m_timing.replyMs, &m_sendWake);
        if (wait == platform::WaitResult::kWoken)
            return Step::kStopped;
        if (wait == platform::WaitResult::kTimeout) {
            errno = ETIMEDOUT;
            return Step::kFailed;
        }
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
        ssize_t n = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A full buffer or an interrupted call goes back to waiting for room.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EPIPE;
            return Step::kFailed;
        }
        sent += static_cast<size_t>(n);
        m_nBytesSent += static_cast<size_t>(n);
        m_lastProgress = std::chrono::steady_clock::now();
    }
    return Step::kOk;
}

// Turns an ending's error code into words. idle is the whole seconds since the last byte went out.
// After the body, a time-out with 12 s idle reads "no answer for 12 s". A stop names the silence
// only when it lasted at least a second.
std::string CCameraInstance::EndReason(int error, bool bodySent) const {
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now() - m_lastProgress)
                          .count();
    const std::string silence = bodySent ? "no answer for " : "the camera took nothing for ";
    switch (error) {
        case 0:  // stopped here: the camera's silence, if any, is the reason
        case ETIMEDOUT:
            return idle >= 1 || error != 0 ? silence + std::to_string(idle) + " s" : "";
        case ECONNRESET:
            return "the camera reset the connection";
        case EPIPE:
            return "the camera closed the connection";
        default:
            return std::error_code(error, std::generic_category()).message();
    }
}

// Frames a message as marker, type and a big-endian payload length in bytes 2 and 3, then the
// payload. A 452-byte payload gives 0x01 and 0xC4. A stop returns false without setting an error,
// so the caller tells it apart through Stopping.
bool CCameraInstance::SendFrame(int fd, uint8_t type, std::span<const uint8_t> payload) {
    std::array<uint8_t, discovery::UpdateFrame::kHeadSize + kPiece> frame{};
    frame[0] = discovery::UpdateFrame::kMarker;
    frame[1] = type;
    frame[2] = static_cast<uint8_t>(payload.size() >> 8);
    frame[3] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), frame.begin() + discovery::UpdateFrame::kHeadSize);
    Step step = SendWhole(fd, frame.data(), discovery::UpdateFrame::kHeadSize + payload.size());
    if (step == Step::kOk)
        return true;
    if (step == Step::kFailed) {
        m_nWsaError = errno;
        m_nError = kErrorNetwork;
        m_nState = kStateError;
        Line("ERROR : Message failed to send. (" + std::to_string(errno) + ")");
    }
    return false;
}

// Reads exactly four answer bytes, across several receives if needed. A time-out is stored as
// ETIMEDOUT and a closed connection as ECONNRESET. A stop returns false without setting an error.
bool CCameraInstance::ReadAnswer(int fd, std::array<uint8_t, 4>& answer) {
    size_t got = 0;
    while (got < answer.size()) {
        platform::WaitResult wait = platform::WaitFor(fd, POLLIN, m_timing.replyMs, &m_sendWake);
        if (wait == platform::WaitResult::kWoken)
            return false;
        // recv runs only when data is ready. A time-out skips it and goes to the error path with n
        // at -1.
        ssize_t n = wait == platform::WaitResult::kReady
                        ? ::recv(fd, answer.data() + got, answer.size() - got, 0)
                        : -1;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int error = wait == platform::WaitResult::kTimeout ? ETIMEDOUT
                        : n == 0                               ? ECONNRESET
                                                               : errno;
            m_nWsaError = error;
            m_nError = kErrorNetwork;
            m_nState = kStateError;
            Line("ERROR : Message failed to receive. (" + std::to_string(error) + ")");
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// Sends every loaded file over one connection to the port from the ready reply. Each file is a
// request frame and its answer, then the data frames, then an update frame whose answer reports
// the write.
void CCameraInstance::FramedRun() {
    int count = 0;
    while (count < 3 && m_files[count] && !m_files[count]->empty())
        ++count;
    if (count == 0) {
        m_nState = kStateError;
        return;
    }
    auto stopped = [&] {
        Line("Stopped.");
        m_nState = kStateFailed;
    };
    platform::UniqueFd fd = platform::NewTcpSocket();
    if (!fd.Valid()) {
        m_nWsaError = errno;
        m_nError = kErrorNetwork;
        m_nState = kStateError;
        Line("ERROR : Invalid socket (" + std::to_string(errno) + ")");
        return;
    }
    m_nState = kStateConnecting;
    Line("Connecting...");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_nPort.load());
    if (::inet_pton(AF_INET, m_strIPAddress.c_str(), &address.sin_addr) != 1) {
        m_nError = kErrorNetwork;
        m_nState = kStateError;
        Line("ERROR : Connect failed (" + std::to_string(EINVAL) + ")");
        return;
    }
    switch (platform::ConnectTimed(fd.Get(), address, m_timing.framedConnectMs, &m_sendWake)) {
        case platform::ConnectResult::kConnected:
            break;
        case platform::ConnectResult::kWoken:
            stopped();
            return;
        case platform::ConnectResult::kTimeout:
            m_nWsaError = ETIMEDOUT;
            Line("ERROR : Connect failed (" + std::to_string(ETIMEDOUT) + ")");
            m_nState = kStateTimeout;
            return;
        case platform::ConnectResult::kFailed: {
            int error = errno ? errno : ECONNREFUSED;
            m_nWsaError = error;
            m_nError = kErrorNetwork;
            m_nState = kStateError;
            Line("ERROR : Connect failed (" + std::to_string(error) + ")");
            return;
        }
    }
    std::array<uint8_t, 4> answer{};
    for (int i = 0; i < count; ++i) {
        const int fileNo = i + 1;
        const std::string& body = *m_files[i];
        m_nFileIndex = i;
        Line(Numbered("Request update.", fileNo, count));
        m_nState = kStateUpdateRequested;
        if (!SendFrame(fd.Get(), discovery::UpdateFrame::kTypeRequestUpdate, {}) ||
            !ReadAnswer(fd.Get(), answer)) {
            // A failed send or read has already set its own error state. A stop sets none, so it
            // is reported here.
            if (Stopping())
                stopped();
            return;
        }
        if (!discovery::UpdateFrame::AnswerSucceeded(answer)) {
            Line("ERROR : Can't open update file.");
            m_nState = kStateFailed;
            return;
        }
        Line(Numbered("File uploading...", fileNo, count));
        m_nState = kStateUploading;
        for (size_t at = 0; at < body.size(); at += kPiece) {
            size_t n = std::min(kPiece, body.size() - at);
            if (Stopping()) {
                // Reset: the camera must not take a partial file as the whole one.
                platform::SetZeroLinger(fd.Get());
                stopped();
                return;
            }
            if (!SendFrame(fd.Get(), discovery::UpdateFrame::kTypeData,
                           {reinterpret_cast<const uint8_t*>(body.data()) + at, n})) {
                if (Stopping()) {
                    platform::SetZeroLinger(fd.Get());
                    stopped();
                }
                return;
            }
        }
        Line(Numbered("Updating... Please wait.", fileNo, count, false));
        m_nState = kStateWriting;
        if (!SendFrame(fd.Get(), discovery::UpdateFrame::kTypeUpdate, {}) ||
            !ReadAnswer(fd.Get(), answer)) {
            if (Stopping())
                stopped();
            return;
        }
        if (!discovery::UpdateFrame::AnswerSucceeded(answer)) {
            Line("ERROR : Update failed.");
            m_nState = kStateFailed;
            return;
        }
        if (count > 1)
            Line(Numbered("Update success.", fileNo, count));
        m_nState = kStateFileDone;
    }
    Line("Update complete.");
    m_nState = kStateAllDone;
}

// Logs in with the ID and password, waits loginSettleMs, then reads the state page in the same
// session so the login cookie goes with it. Returns -3 for a 401 or 403 login, and -2 for any
// other failed login or a stop during the pause. Returns -1 when the page cannot be read, and
// otherwise the JudgeStatePage value.
int CCameraInstance::GetUploadState() {
    CurlSession session(m_sendStop, m_timing.pageMs);
    std::optional<long> login = session.PostForm(
        BaseUrl() + "/cgi-bin/admin_intro.cgi",
        "userid=" + session.Escape(m_strID) + "&passwd=" + session.Escape(m_strPassword));
    if (login && (*login == 401 || *login == 403))
        return -3;
    if (!login || *login != 200)
        return -2;
    if (!Pause(m_timing.loginSettleMs))
        return -2;
    std::optional<std::string> page = session.Get(BaseUrl() + "/cgi-bin/cts_server_fwup.cgi");
    if (!page)
        return -1;
    return JudgeStatePage(*page);
}

// Returns -2 unless the camera answers 200. Otherwise returns 0 after rebootSettleMs, even when a
// stop cuts that pause short.
int CCameraInstance::HTTPRebootRequest() {
    CurlSession session(m_sendStop, m_timing.pageMs);
    std::optional<long> status =
        session.PostForm(BaseUrl() + "/cgi-bin/sv_svrreboot.cgi", "reboot1=1");
    if (!status || *status != 200)
        return -2;
    Pause(m_timing.rebootSettleMs);
    return 0;
}

}  // namespace finder
