// Replies to the network-settings dialogs as any host on the network may send them, interleaved
// with time passing: the single dialog waits for one camera's change reply and confirmation, the
// multiple dialog for four cameras'. Whatever arrives, each dialog lets go of the broadcaster
// when it stops waiting, ends with OK only after a confirmation of what it asked for, writes back
// only rows a confirmation answered (what the camera holds, even where it differs from the plan),
// and completes a batch at most once per change.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "finder/core/ip_change_multiple_controller.h"
#include "finder/core/ip_change_single_controller.h"
#include "platform/ui/manual_timer_service.h"

namespace {

using namespace finder;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

class Link final : public SetupLink {
public:
    void SetReceiveHandle(discovery::ReceiveTarget* t) override { target = t; }
    bool Send(std::span<const uint8_t>) override {
        ++sent;
        return true;
    }
    discovery::ReceiveTarget* target = nullptr;
    int sent = 0;
};

class Quiet final : public platform::Prompt {
public:
    void Show(std::string_view) override {}
};

class Credentials final : public CredentialStore {
public:
    std::string UserId() const override { return "admin"; }
    std::string Password() const override { return "brelk"; }
    void Store(const std::string&, const std::string&) override {}
};

class SingleView final : public IpChangeSingleView {
public:
    void ShowStatus(std::string_view) override {}
    void EnableEditing(bool) override {}
    void Focus(int) override {}
    void EndDialog(bool ok) override {
        Check(ended == -1);
        ended = ok ? 1 : 0;
    }
    int ended = -1;
};

class MultipleView final : public IpChangeMultipleView {
public:
    void RowChanged(int) override {}
    void EnableButtons(bool) override {}
    std::optional<IpChangeValues> EditSettings(const IpChangeSetup&) override { return batch; }
    bool AskYesNo(std::string_view) override {
        ++questions;
        return true;  // stays open: later replies must find nothing to complete
    }
    void EndDialog(bool) override {}
    std::optional<IpChangeValues> batch;
    int questions = 0;
};

const std::set<std::string> kRowStatuses = {
    "",
    "Waiting.",
    "Not changed.",
    "Sent.",
    "Checking.",
    "Checking...",
    "Complete.",
    "Error.",
    "Timeout.",
    "Failed.",
    "Error: Unknown",
    "Error: Permission denied. (Please, check your ID or Password.)",
    "Error: Invalid address.",
    "Error: Invalid web port.",
    "Error: Invalid stream port.",
};

}  // namespace

// Records of an operation byte, a length byte and that many bytes: operation 0 hands the bytes to
// the single dialog, 1 to the multiple dialog, 2 to both, 3 lets length x 100 ms pass.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::ManualTimerService timers;
    Quiet prompt;
    Credentials credentials;

    Link singleLink;
    SingleView singleView;
    IpChangeSetup setup;
    setup.mac = "00:1A:2B:00:00:01";
    setup.settings = {"198.51.100.11", "255.255.255.0", "198.51.100.1", 1, "80", "554"};
    setup.link = &singleLink;
    IpChangeSingleController single(singleView, timers, prompt, credentials, setup);
    IpChangeInput input;
    input.ipAddress = {198, 51, 100, 31};
    input.subnetMask = {255, 255, 255, 0};
    input.gateway = {198, 51, 100, 1};
    input.webPort = "3080";
    input.streamPort = "554";
    input.userId = "admin";
    input.password = "brelk";
    single.OnButton1(input);
    Check(singleLink.target == &single);

    Link multipleLink;
    MultipleView multipleView;
    std::vector<ListedCamera> cameras;
    for (int i = 0; i < 4; ++i) {
        ListedCamera camera;
        camera.listRow = i;
        camera.texts = {"",
                        "00:1A:2B:00:00:0" + std::to_string(i + 1),
                        "198.51.100.1" + std::to_string(i + 1),
                        "255.255.255.0",
                        "198.51.100.1",
                        i == 3 ? "Dynamic" : "Static",
                        "80",
                        "554"};
        cameras.push_back(camera);
    }
    std::map<int, int> writtenBack;  // list row -> columns written
    IpChangeMultipleController multiple(
        multipleView, timers, prompt, &multipleLink, cameras,
        [&](int listRow, const std::string&, int, const std::string&) { ++writtenBack[listRow]; });
    input.ipAddress = {198, 51, 100, 21};
    input.lastAddress = "23";
    multipleView.batch = *CheckIpChange(IpChangeMode::kBatch, setup.settings, input);
    multiple.OnBatch();
    multiple.OnChange();
    const int sentCount = multiple.SentCount();
    Check(sentCount == 3);

    size_t i = 0;
    while (i + 2 <= size) {
        const uint8_t operation = data[i] % 4;
        const size_t length = data[i + 1];
        i += 2;
        const size_t take = std::min(length, size - i);
        std::span<const uint8_t> datagram(data + i, take);
        i += take;
        if (operation == 3) {
            timers.Advance(static_cast<int64_t>(length) * 100);
        } else {
            // The broadcaster hands datagrams only to the target of the moment.
            if (operation != 1 && singleLink.target != nullptr) {
                singleLink.target->OnReceiveData(datagram);
            }
            if (operation != 0 && multipleLink.target != nullptr) {
                multipleLink.target->OnReceiveData(datagram);
            }
        }

        using Phase = IpChangeSingleController::Phase;
        const Phase phase = single.CurrentPhase();
        const bool waiting = phase == Phase::kWaitingForReply || phase == Phase::kWaitingForConfirm;
        Check(waiting == (singleLink.target != nullptr));
        Check(singleView.ended != 0);
        if (singleView.ended == 1) {
            Check(single.Accepted().has_value());
        }

        Check(multipleView.questions <= 1);
        Check((multipleView.questions == 1) == !multiple.Busy());
        Check(multiple.Busy() == (multipleLink.target != nullptr));
        for (const ChangeRow& row : multiple.Rows()) {
            Check(kRowStatuses.count(row.cells[kChangeColumnStatus]) == 1);
            Check(row.record[0] == 0 || row.record[0] == 1 || row.record[0] == 3);
            Check(row.phase <= 2);
            Check(writtenBack.count(row.listRow) == 0 || row.result == 1 ||
                  row.cells[kChangeColumnStatus] == "Error.");
        }
    }
    return 0;
}
