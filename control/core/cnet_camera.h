#pragma once
// The video window's view of its camera connection. The destructor closes nothing: the owner
// calls Close before deleting.
#include <cstdint>

#include "control/core/camera_link.h"
#include "control/core/camera_owner.h"
#include "control/core/camera_settings.h"

namespace control {

class Cnet_camera {
public:
    virtual ~Cnet_camera() = default;
    virtual uint32_t Open(const CAMERA_SETTINGS& settings) = 0;
    virtual void Close() = 0;
    virtual uint32_t UpdateSettings(const CAMERA_SETTINGS& settings) = 0;
    virtual const CameraStatusBlock* GetStatus() = 0;
    virtual void SetTwoWay(int on) = 0;
    virtual int GetTwoWayState() = 0;
    virtual const TwoWayFormat* GetTwoWayFormat() = 0;
    virtual void SendTwoWayAudio(const MediaFrame& frame) = 0;
    // Null for none; the owner outlives the connection's threads (until Close has returned).
    virtual void SetOwner(CameraOwner* owner) = 0;
};

}  // namespace control
