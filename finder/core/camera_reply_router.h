#pragma once
// The update dialog's receive target: each reply datagram goes, as a pooled copy, to the queue of
// the camera whose MAC it carries; replies for no listed camera are dropped.
#include <span>
#include <string>
#include <vector>

#include "discovery/broad_caster.h"
#include "discovery/buffer_pool.h"
#include "finder/core/camera_instance.h"

namespace finder {

class CameraReplyRouter final : public discovery::ReceiveTarget {
public:
    // The pool and every camera added must outlive the router's use as a target.
    explicit CameraReplyRouter(discovery::CBufferPool& pool) : m_pool(pool) {}

    void Add(CCameraInstance& camera) { m_cameras.push_back(&camera); }
    void OnReceiveData(std::span<const uint8_t> datagram) override;

    int Dropped() const { return m_dropped; }

private:
    discovery::CBufferPool& m_pool;
    std::vector<CCameraInstance*> m_cameras;
    int m_dropped = 0;
};

}  // namespace finder
