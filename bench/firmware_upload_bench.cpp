// Firmware upload throughput to one simulated camera (tools/camsim/camfw.py, a newer board, so
// no download-state polls): the finder's upload worker against the page at ip:port, repeated.
// compare_firmware_upload.sh runs it beside curl posting the same body.
//   firmware_upload_bench IP PORT BODY_FILE ROUNDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "finder/core/camera_instance.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s IP PORT BODY_FILE ROUNDS\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[3], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto body = std::make_shared<const std::string>(bytes.str());
    const int rounds = std::atoi(argv[4]);
    finder::FirmwareTiming timing;
    timing.headPauseMs = 0;  // the pause the camera expects is not the transfer's cost
    double seconds = 0;
    for (int i = 0; i < rounds; ++i) {
        finder::CCameraInstance camera({}, timing);
        camera.m_strIPAddress = argv[1];
        camera.m_nHttpPort = static_cast<uint16_t>(std::atoi(argv[2]));
        camera.m_nExtType = 3;
        camera.m_nUpdateMethod = 2;
        camera.m_nPort = 80;
        camera.m_nState = finder::kStateReady;
        camera.m_files[0] = body;
        auto begun = std::chrono::steady_clock::now();
        if (camera.FileUpdateStart() != 0)
            return 1;
        while (camera.SenderRunning())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        if (camera.m_nState.load() != finder::kStateAllDone) {
            std::fprintf(stderr, "round %d ended in state %d\n", i, camera.m_nState.load());
            return 1;
        }
    }
    std::printf("ours: %d x %zu bytes in %.3f s: %.1f MB/s\n", rounds, body->size(), seconds,
                rounds * body->size() / seconds / 1e6);
    return 0;
}
