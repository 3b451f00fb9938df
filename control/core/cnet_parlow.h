#pragma once
// The camera connection the video window uses: a CapNetClient from Open to Close.
#include <memory>

#include "control/core/camera_services.h"
#include "control/core/cap_net_client.h"
#include "control/core/cnet_camera.h"

namespace control {

class Cnet_parlow final : public Cnet_camera {
public:
    explicit Cnet_parlow(const CameraServices& services = DefaultCameraServices(),
                         const CameraTiming& timing = {});
    ~Cnet_parlow() override;

    uint32_t Open(const CAMERA_SETTINGS& settings) override;
    void Close() override;
    uint32_t UpdateSettings(const CAMERA_SETTINGS& settings) override;
    const CameraStatusBlock* GetStatus() override;
    void SetTwoWay(int on) override;
    int GetTwoWayState() override;
    const TwoWayFormat* GetTwoWayFormat() override;
    void SendTwoWayAudio(const MediaFrame& frame) override;
    void SetOwner(CameraOwner* owner) override;

    // The client while open (tests read its channel states).
    CapNetClient* Client() { return m_client.get(); }

private:
    CameraServices m_services;
    CameraTiming m_timing;
    CameraOwner* m_owner = nullptr;
    std::unique_ptr<CapNetClient> m_client;
};

}  // namespace control
