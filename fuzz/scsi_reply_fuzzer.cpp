// Replies of an optical drive: every reply parser on the same bytes, with each field read only
// from bytes that arrived; then a whole size query against a drive that answers every command
// with these bytes.
//
// Input: the reply bytes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "viewer/core/mmc_commands.h"
#include "viewer/core/optical_drive.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

class EchoDevice final : public viewer::IScsiDevice {
public:
    explicit EchoDevice(std::span<const uint8_t> reply) : m_reply(reply) {}
    viewer::ScsiOutcome Execute(const viewer::mmc::Cdb& cdb, viewer::ScsiDirection direction,
                                std::span<uint8_t> data, std::chrono::milliseconds) override {
        Check(cdb.Opcode() != viewer::mmc::kModeSelect10);
        Check(direction != viewer::ScsiDirection::kToDevice);
        viewer::ScsiOutcome outcome;
        const size_t n = std::min(m_reply.size(), data.size());
        std::copy(m_reply.begin(), m_reply.begin() + static_cast<ptrdiff_t>(n), data.begin());
        outcome.transferred = n;
        outcome.completed = true;
        return outcome;
    }

private:
    std::span<const uint8_t> m_reply;
};

class EchoSystem final : public viewer::IScsiPassThrough {
public:
    explicit EchoSystem(std::span<const uint8_t> reply) : m_reply(reply) {}
    std::vector<viewer::OpticalDeviceAddress> ListDevices() override {
        return {viewer::OpticalDeviceAddress{"/dev/sr0", 0, 0, 0, 0, 11, 0}};
    }
    std::unique_ptr<viewer::IScsiDevice> Open(const std::string&) override {
        return std::make_unique<EchoDevice>(m_reply);
    }

private:
    std::span<const uint8_t> m_reply;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> reply(data, size);
    if (const auto inquiry = viewer::ParseInquiry(reply)) {
        Check(inquiry->vendor.size() <= 8 && inquiry->product.size() <= 16 &&
              inquiry->revision.size() <= 4);
        Check(inquiry->deviceType < 32);
    }
    if (viewer::ParseCurrentProfile(reply)) {
        Check(size >= 8);
    }
    if (const auto atip = viewer::ParseAtip(reply)) {
        Check(size >= 15 && atip->leadOutSectors <= (255u * 3600 + 255 * 60 + 255) * 75 + 255);
    }
    if (viewer::ParseDiscInformation(reply)) {
        Check(size >= 12);
    }
    if (viewer::ParseTrackInformation(reply)) {
        Check(size >= 28);
    }
    if (viewer::ParseFormatCapacities(reply)) {
        Check(size >= 12);
    }
    for (uint32_t kind = 0; kind <= 14; kind += 5) {
        if (const auto list = viewer::BuildWriteParameters(reply, kind, {true, true, true}, true)) {
            Check(list->size() <= size && list->size() >= 8 + 16);
        }
    }

    EchoSystem system(reply);
    viewer::COpticalDrive drive(system);
    Check(drive.Devices().size() == 1);
    if (drive.SelectDevice(0) == 1) {
        Check(drive.Vendor().size() <= 8 && drive.Product().size() <= 16);
        Check(drive.GetDiscKind() <= 14);
        (void)drive.GetCapacitySectors();
        (void)drive.GetFreeSectors();
    }
    return 0;
}
