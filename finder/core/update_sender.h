#pragma once
// `CUpdateSender`: one firmware file to one camera over the port-2999 datagrams, in three steps
// the driving dialog paces by the camera's replies: start, the blocks, write.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/thread/worker_thread.h"

namespace finder {

class CUpdateSender {
public:
    // Sends one request datagram; 0 on success. The broadcaster's BroadCast in the tool.
    using Send = std::function<int(std::span<const uint8_t> datagram)>;

    explicit CUpdateSender(Send send,
                           std::chrono::milliseconds blockGap = std::chrono::milliseconds(10));
    ~CUpdateSender();
    CUpdateSender(const CUpdateSender&) = delete;
    CUpdateSender& operator=(const CUpdateSender&) = delete;

    // Reads the file and asks the camera to take it. -1 without a sender, for an unreadable or
    // empty file, one over 65,535 blocks (the block numbers would wrap), or a MAC that does not
    // name exactly one camera: an all-zero target would flash every camera that hears it.
    int UpdateStart(const std::string& path, const std::string& mac, const std::string& userId,
                    const std::string& password);
    // Starts sending the blocks; -1 before a start, for another camera, or while running.
    int UpdateTransfer(const std::string& mac);
    int UpdateWrite(const std::string& mac);
    // -1 when no block thread ran.
    int Stop();

    // 0..100, read by the dialog's timer.
    int Progress() const { return m_progress.load(); }
    bool Transferring() const { return m_thread.Started() && !m_thread.Finished(); }
    // The blocks all went out (the thread ended without a stop or a failed send).
    bool AllBlocksSent() const { return m_allSent.load(); }

private:
    void SendBlocks(const std::atomic<bool>& stop);

    Send m_send;
    std::chrono::milliseconds m_blockGap;
    bool m_started = false;
    std::atomic<int> m_progress{0};
    std::atomic<bool> m_allSent{false};
    std::string m_file;
    std::string m_mac;
    std::string m_userId;
    std::string m_password;
    platform::WorkerThread m_thread;
};

}  // namespace finder
