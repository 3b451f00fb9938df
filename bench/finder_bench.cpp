// Sevrano's camera list under load: 1,000 simulated cameras' find replies handed to the main
// window's controller (as the broadcaster hands them over on the GUI thread), then header clicks
// that sort the list. Targets: every camera listed; a sort of 1,000 rows well under 50 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "finder/core/main_window_controller.h"
#include "platform/ui/manual_dispatcher.h"
#include "platform/ui/manual_timer_service.h"
#include "testing/quiet_main_window.h"

namespace {

constexpr int kCameras = 1000;

class Nothing final : public platform::Prompt, public platform::UrlOpener {
public:
    void Show(std::string_view) override {}
    bool Open(std::string_view) override { return true; }
};

// The fleet's find replies, packed field by field: distinct MACs, addresses, ports and boards in
// an order unrelated to any column.
std::vector<std::vector<uint8_t>> FleetReplies() {
    std::vector<std::vector<uint8_t>> replies;
    for (int i = 0; i < kCameras; ++i) {
        const int k = (i * 7919) % kCameras;  // a permutation of 0..999
        std::vector<uint8_t> b(124, 0);
        b[0] = 0x82;
        b[1] = 2;
        b[2] = 0xF1;
        b[3] = 0x01;
        b[5] = 124 - 8;
        b[8] = static_cast<uint8_t>((k % 5) << 4);
        char text[24];
        std::snprintf(text, sizeof text, "%s:%02X:%02X", (k % 2) ? "00:1a:2b:00" : "00:1A:2B:00",
                      k >> 8, k & 0xFF);
        std::memcpy(&b[10], text, std::strlen(text));
        std::snprintf(text, sizeof text, "v1.%d.%d", k % 13, k);
        std::memcpy(&b[50], text, std::strlen(text));
        std::snprintf(text, sizeof text, "10.%d.%d.%d", k % 3, k / 250, k % 250 + 1);
        std::memcpy(&b[70], text, std::strlen(text));
        std::memcpy(&b[86], "255.255.0.0", 11);
        std::memcpy(&b[102], "10.0.0.1", 8);
        b[119] = static_cast<uint8_t>(k % 2 + 1);
        const int web = 3000 + k;
        b[120] = 0x02;  // stream port 554
        b[121] = 0x2A;
        b[122] = static_cast<uint8_t>(web >> 8);
        b[123] = static_cast<uint8_t>(web);
        replies.push_back(std::move(b));
    }
    return replies;
}

struct Window {
    Window()
        : broadCaster(dispatcher, nothing),
          controller(view, broadCaster, timers, nothing, nothing, dialogs) {
        controller.OnInitDialog(400);
    }
    platform::ManualDispatcher dispatcher;
    platform::ManualTimerService timers;
    Nothing nothing;
    testing_support::NoSetupDialogs dialogs;
    testing_support::QuietMainWindow view;
    discovery::CBroadCaster broadCaster;
    finder::MainWindowController controller;
};

void BM_ListThousandCameras(benchmark::State& state) {
    const auto replies = FleetReplies();
    size_t listed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<Window>();
        state.ResumeTiming();
        for (const auto& reply : replies) {
            window->controller.OnReceiveData(reply);
        }
        listed = window->controller.Rows().size();
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListThousandCameras)->Unit(benchmark::kMillisecond);

// One header click on a list of 1,000 rows; each click flips the direction, so every iteration
// sorts a list that is in the other order.
void BM_SortThousandRows(benchmark::State& state) {
    const int column = static_cast<int>(state.range(0));
    Window window;
    for (const auto& reply : FleetReplies()) {
        window.controller.OnReceiveData(reply);
    }
    for (auto _ : state) {
        window.controller.OnColumnClick(column);
    }
    state.counters["rows"] = static_cast<double>(window.controller.Rows().size());
    state.SetLabel(finder::kCameraColumns[static_cast<size_t>(column)].title);
}
BENCHMARK(BM_SortThousandRows)
    ->Arg(finder::kColumnMac)
    ->Arg(finder::kColumnIpAddress)
    ->Arg(finder::kColumnWebPort)
    ->Arg(finder::kColumnSwVersion)
    ->Unit(benchmark::kMillisecond);

}  // namespace
