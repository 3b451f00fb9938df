#pragma once
// A connection the test reports through and a page that keeps its error events: what the video
// window's recording tests stand it on, on the offscreen platform.
#include <stdlib.h>

#include <QCoreApplication>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/core/cnet_camera.h"
#include "control/ui/kestrin_wnd.h"
#include "stream_records.h"
#include "testing/temp_folder.h"
#include "testing/test_process.h"

namespace control::ui {

class ReportingConnection final : public Cnet_camera {
public:
    ReportingConnection() {
        m_status.audio = m_audio.data();
        m_status.connected = m_connected.data();
        m_status.channelCount = 1;
    }
    uint32_t Open(const CAMERA_SETTINGS&) override { return 1; }
    void Close() override {}
    uint32_t UpdateSettings(const CAMERA_SETTINGS&) override { return 0; }
    const CameraStatusBlock* GetStatus() override { return &m_status; }
    void SetTwoWay(int) override {}
    int GetTwoWayState() override { return 1; }
    const TwoWayFormat* GetTwoWayFormat() override { return nullptr; }
    void SendTwoWayAudio(const MediaFrame&) override {}
    void SetOwner(CameraOwner* owner) override { m_owner = owner; }
    // On a thread of its own, as the library reports.
    void ReportConnected() {
        m_status.active = 1;
        m_connected[0] = 1;
        m_audio[0] = 1;
        std::thread([this] { m_owner->OnConnectResult(0, m_status); }).join();
    }
    // A Motion-JPEG key frame of channel 0, as the frame threads hand it on.
    void ReportVideoFrame(uint64_t timestamp, size_t bytes) {
        MEDIA_FRAME_HEADER header{};
        header.kind = 1;
        header.medium = 2;
        header.fourcc = platform::MakeFourCC("MJPG");
        header.length = static_cast<uint32_t>(bytes);
        header.heightOrFormat = 48;
        header.widthOrRate = 64;
        header.timestamp = timestamp;
        std::vector<uint8_t> frame(sizeof header + bytes, 0x5A);
        std::memcpy(frame.data(), &header, sizeof header);
        std::thread([&] { m_owner->OnFrame(0, *ReadFrame(frame)); }).join();
    }

private:
    CameraOwner* m_owner = nullptr;
    std::array<std::atomic<uint8_t>, 3> m_audio{};
    std::array<std::atomic<uint8_t>, 3> m_connected{};
    CameraStatusBlock m_status;
};

// The page's error events, as "device code text".
class RecordingPage : public VideoWindowOwner {
public:
    void OnErrorMessage(int device, uint32_t code, const std::string& text) override {
        events.push_back(std::to_string(device) + " " + std::to_string(code) + " " + text);
    }
    std::vector<std::string> events;
};

inline bool ProcessUntil(const std::function<bool()>& done) {
    return testing_support::WaitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return done();
    });
}

// A home of the test's own with a Documents folder: the record folder's parent.
inline void UseHomeWithDocuments(const testing_support::TempFolder& home) {
    ::setenv("HOME", home.Path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    std::filesystem::create_directories(home.Path("Documents"));
}

// A window's parts without sound or mixer, over a connection the test reports through: the
// latest one made is stored in connection.
inline VideoWindowParts ReportingWindowParts(ReportingConnection*& connection) {
    VideoWindowParts parts;
    parts.makeConnection = [&connection]() -> std::unique_ptr<Cnet_camera> {
        auto made = std::make_unique<ReportingConnection>();
        connection = made.get();
        return made;
    };
    parts.openMixer = [] { return nullptr; };
    parts.render.parts.makePlayer = [](platform::video::Presenter&) { return nullptr; };
    return parts;
}

}  // namespace control::ui
