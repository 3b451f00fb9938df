/*
 * Routes each received reply datagram to the camera whose MAC it carries. The MAC comes from a
 * find reply or from the fixed MAC field, and a pooled copy of the datagram goes onto the camera's
 * queue. A datagram with no MAC, no matching camera or no free buffer only adds to the drop count.
 */
#include "finder/core/camera_reply_router.h"

#include <algorithm>
#include <optional>

#include "discovery/broadcast_messages.h"

namespace finder {
namespace {

// Replies carry the camera's MAC text at bytes 10 to 29; a find reply has its own layout.
std::optional<std::string> ReplyMac(std::span<const uint8_t> datagram) {
    if (auto find = discovery::FindReply::Parse(datagram))
        return find->mac;
    if (datagram.size() < discovery::ReplyStart::kMacEnd)
        return std::nullopt;
    auto field = datagram.subspan(10, 20);
    auto end = std::find(field.begin(), field.end(), uint8_t{0});
    return std::string(field.begin(), end);
}

}  // namespace

void CameraReplyRouter::OnReceiveData(std::span<const uint8_t> datagram) {
    std::optional<std::string> mac = ReplyMac(datagram);
    for (CCameraInstance* camera : m_cameras) {
        if (!mac || !discovery::SameMac(*mac, camera->m_strMacAddress))
            continue;
        discovery::CBuffer* buffer = m_pool.Get(100);
        if (buffer == nullptr)
            break;
        auto bytes = datagram.first(std::min<size_t>(datagram.size(), buffer->Capacity()));
        // A buffer that was not queued goes back to the pool, but a failed push still returns
        // without counting a drop.
        if (!buffer->Append(bytes) || camera->Queue().Push(buffer) != 0)
            buffer->Release();
        return;
    }
    ++m_dropped;
}

}  // namespace finder
