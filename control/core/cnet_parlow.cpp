/*
 * Forwards each Cnet_camera call to a CapNetClient that exists only between a successful Open and
 * Close; without one, calls answer 0 or null, or do nothing. The owner is kept apart from the
 * client, so an owner set before Open reaches the client that Open makes, and it is handed over
 * before that client opens.
 */
#include "control/core/cnet_parlow.h"

namespace control {

Cnet_parlow::Cnet_parlow(const CameraServices& services, const CameraTiming& timing)
    : m_services(services), m_timing(timing) {}

// Nothing may call back into a deleted client.
Cnet_parlow::~Cnet_parlow() {
    Close();
}

uint32_t Cnet_parlow::Open(const CAMERA_SETTINGS& settings) {
    // A second Open while a client exists leaves that client as it is and reports success.
    if (m_client) {
        return 1;
    }
    m_client = std::make_unique<CapNetClient>(m_services, m_timing);
    m_client->SetOwner(m_owner);
    // A client whose Open fails is still closed before it is freed, and m_client is left empty so
    // a later Open starts afresh.
    if (m_client->Open(settings) == 0) {
        m_client->Close();
        m_client.reset();
        return 0;
    }
    return 1;
}

void Cnet_parlow::Close() {
    if (m_client) {
        m_client->Close();
        m_client.reset();
    }
}

uint32_t Cnet_parlow::UpdateSettings(const CAMERA_SETTINGS& settings) {
    return m_client ? m_client->UpdateSettings(settings) : 0;
}

const CameraStatusBlock* Cnet_parlow::GetStatus() {
    return m_client ? m_client->GetStatus() : nullptr;
}

void Cnet_parlow::SetTwoWay(int on) {
    if (m_client) {
        m_client->SetTwoWay(on);
    }
}

int Cnet_parlow::GetTwoWayState() {
    return m_client ? m_client->GetTwoWayState() : 0;
}

const TwoWayFormat* Cnet_parlow::GetTwoWayFormat() {
    return m_client ? m_client->GetTwoWayFormat() : nullptr;
}

void Cnet_parlow::SendTwoWayAudio(const MediaFrame& frame) {
    if (m_client) {
        m_client->SendTwoWayAudio(frame);
    }
}

void Cnet_parlow::SetOwner(CameraOwner* owner) {
    m_owner = owner;
    if (m_client) {
        m_client->SetOwner(m_owner);
    }
}

}  // namespace control
