/*
 * Sends a firmware file to one camera in three steps through a send function the caller supplies.
 * UpdateStart reads and checks the file, then sends the start request. UpdateTransfer splits the
 * file into block requests and sends them on a worker thread. UpdateWrite asks the camera to write
 * what it received. The file, MAC and credentials that UpdateStart keeps are shared by the later
 * steps, which refuse a different MAC or any call before a start has succeeded. The worker writes
 * the progress and the all-sent flag, and callers read them. Stop and the destructor end the
 * worker.
 */
#include "finder/core/update_sender.h"

#include <thread>

#include "discovery/broadcast_messages.h"
#include "finder/core/firmware_body.h"

namespace finder {

CUpdateSender::CUpdateSender(Send send, std::chrono::milliseconds blockGap)
    : m_send(std::move(send)), m_blockGap(blockGap) {}

CUpdateSender::~CUpdateSender() {
    Stop();
}

int CUpdateSender::UpdateStart(const std::string& path, const std::string& mac,
                               const std::string& userId, const std::string& password) {
    if (!m_send || Transferring() || !discovery::IsCameraMac(mac))
        return -1;
    std::optional<std::string> file = ReadFirmwareFile(path);
    // An empty BlockCount refuses a file with more blocks than the request's block number can
    // count.
    if (!file || file->empty() || !discovery::UpdateBlockRequest::BlockCount(file->size()))
        return -1;
    discovery::UpdateStartRequest request{{mac, userId, password},
                                          static_cast<uint32_t>(file->size())};
    auto datagram = request.Build();
    if (!datagram || m_send(datagram.Value()) != 0)
        return -1;
    // The state is kept only once the start request has gone out, so a refused or failed start
    // leaves the previous state as it was.
    m_file = std::move(*file);
    m_mac = mac;
    m_userId = userId;
    m_password = password;
    m_started = true;
    m_progress = 0;
    m_allSent = false;
    return 0;
}

int CUpdateSender::UpdateTransfer(const std::string& mac) {
    if (!m_started || !m_send || !discovery::SameMac(mac, m_mac) || Transferring())
        return -1;
    // The thread of a finished earlier transfer is joined before a new one is started on it.
    if (m_thread.Started())
        m_thread.Join();
    m_allSent = false;
    return m_thread.Start([this](const std::atomic<bool>& stop) { SendBlocks(stop); }) ? 0 : -1;
}

void CUpdateSender::SendBlocks(const std::atomic<bool>& stop) {
    std::span<const uint8_t> file(reinterpret_cast<const uint8_t*>(m_file.data()), m_file.size());
    auto blocks = discovery::UpdateBlockRequest::Split({m_mac, m_userId, m_password}, file);
    if (!blocks)
        return;
    const size_t count = blocks->size();
    for (size_t k = 0; k < count; ++k) {
        if (stop.load())
            return;
        if (m_send((*blocks)[k]) != 0)
            return;
        // With 6 blocks, progress goes 16, 33, 50, 66, 83, 100 as each send succeeds.
        m_progress = static_cast<int>((k + 1) * 100 / count);
        // Paced so that the camera's receive buffer keeps up; short enough for a prompt stop.
        if (k + 1 < count)
            std::this_thread::sleep_for(m_blockGap);
    }
    m_progress = 100;
    m_allSent = true;
}

int CUpdateSender::UpdateWrite(const std::string& mac) {
    if (!m_started || !m_send || !discovery::SameMac(mac, m_mac))
        return -1;
    auto datagram = discovery::UpdateWriteRequest{{m_mac, m_userId, m_password}}.Build();
    if (!datagram || m_send(datagram.Value()) != 0)
        return -1;
    return 0;
}

int CUpdateSender::Stop() {
    if (!m_thread.Started())
        return -1;
    m_thread.Stop();
    return 0;
}

}  // namespace finder
