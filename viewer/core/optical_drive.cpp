/*
 * Lists the system's SCSI devices at construction, then sends MMC commands to one selected device
 * and turns the replies into disc kind, capacity and free space. ScanDevices records each device
 * that opens, up to kMaxDevices, with a description only for optical ones; SelectDevice picks one
 * by index and drops the open handle. Every command goes through Execute, which reopens the device
 * lazily and retries once after a medium-change report. The disc queries chain fallbacks: when one
 * command or parse fails, the next source is tried.
 */
#include "viewer/core/optical_drive.h"

#include <algorithm>
#include <cstdio>

namespace viewer {
namespace {

// A track size that marks an unknown size, and also the cap on a computed capacity.
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;
constexpr uint32_t kInvisibleTrack = 255;
constexpr uint8_t kStatusBusy = 8;
constexpr uint16_t kFeatureProfiles = 0x0000;

}  // namespace

bool ScsiOutcome::MediumChanged() const {
    // Thirteen bytes are needed even for descriptor format. The mask drops the valid bit, so 0xF0
    // is read as 0x70; a change is sense key 6 with ASC 28h.
    if (sense.size() < 13) {
        return false;
    }
    // Fixed format (70h/71h): key in byte 2, ASC in byte 12; descriptor format (72h/73h): key
    // in byte 1, ASC in byte 2.
    const uint8_t code = sense[0] & 0x7F;
    if (code == 0x70 || code == 0x71) {
        return (sense[2] & 0x0F) == 0x06 && sense[12] == 0x28;
    }
    if (code == 0x72 || code == 0x73) {
        return (sense[1] & 0x0F) == 0x06 && sense[2] == 0x28;
    }
    return false;
}

COpticalDrive::COpticalDrive(IScsiPassThrough& system) : m_system(system) {
    ScanDevices();
}

void COpticalDrive::ScanDevices() {
    for (const OpticalDeviceAddress& address : m_system.ListDevices()) {
        if (m_devices.size() >= kMaxDevices) {
            break;
        }
        std::unique_ptr<IScsiDevice> device = m_system.Open(address.path);
        if (!device) {
            continue;
        }
        // A device that opens but is not optical is still listed, with an empty description, so
        // indices and FindDevice cover it too.
        OpticalDevice entry{address, {}};
        std::vector<uint8_t> reply(mmc::kReplyInquiryScan);
        const ScsiOutcome outcome =
            device->Execute(mmc::Inquiry(mmc::kReplyInquiryScan), ScsiDirection::kFromDevice, reply,
                            kCommandTimeout);
        if (outcome.completed) {
            // Only the bytes actually transferred are parsed.
            const size_t got = std::min(outcome.transferred, reply.size());
            const auto inquiry = ParseInquiry(std::span<const uint8_t>(reply).first(got));
            if (inquiry && inquiry->deviceType == mmc::kDeviceTypeOptical) {
                entry.description =
                    std::to_string(address.host) + ":" + std::to_string(address.target) + ":" +
                    std::to_string(address.lun) + "," + address.path + ": " + inquiry->vendor +
                    " " + inquiry->product + " " + inquiry->revision + " ";
            }
        }
        m_devices.push_back(std::move(entry));
    }
}

int COpticalDrive::FindDevice(uint32_t major, uint32_t minor) const {
    for (size_t i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i].address.major == major && m_devices[i].address.minor == minor) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int COpticalDrive::SelectDevice(size_t number) {
    if (number >= m_devices.size()) {
        return 0;
    }
    // m_current is set before the INQUIRY so that Execute targets the new device, and resetting
    // the handle makes it open that path. A failed INQUIRY returns 0 but leaves the device
    // selected; an unparsable reply still returns 1 with empty names.
    m_current = static_cast<int>(number);
    m_handle.reset();
    m_vendor.clear();
    m_product.clear();
    std::vector<uint8_t> reply;
    if (!Read(mmc::Inquiry(mmc::kReplyInquirySelect), mmc::kReplyInquirySelect, reply)) {
        return 0;
    }
    if (const auto inquiry = ParseInquiry(reply)) {
        m_vendor = inquiry->vendor;
        m_product = inquiry->product;
    }
    return 1;
}

bool COpticalDrive::Execute(const mmc::Cdb& cdb, ScsiDirection direction,
                            std::vector<uint8_t>& data) {
    if (m_current < 0) {
        return false;
    }
    const std::string& path = m_devices[static_cast<size_t>(m_current)].address.path;
    ScsiOutcome outcome;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!m_handle) {
            m_handle = m_system.Open(path);
            if (!m_handle) {
                return false;
            }
        }
        outcome = m_handle->Execute(cdb, direction, data, kCommandTimeout);
        // The second attempt is the last, whatever its outcome.
        if (outcome.completed || attempt > 0 || !outcome.MediumChanged()) {
            break;
        }
        // A changed disc is told once; the command is tried again on a fresh open.
        m_handle.reset();
    }
    // Sense and busy state come from the last attempt, even when it failed.
    m_lastSense = outcome.sense;
    m_busy = outcome.status == kStatusBusy;
    if (!outcome.completed) {
        return false;
    }
    if (direction == ScsiDirection::kFromDevice) {
        data.resize(std::min(outcome.transferred, data.size()));
    }
    return true;
}

bool COpticalDrive::Read(const mmc::Cdb& cdb, uint16_t allocation, std::vector<uint8_t>& reply) {
    // An allocation of 0, as used for TEST UNIT READY, gives an empty buffer.
    reply.assign(allocation, 0);
    return Execute(cdb, ScsiDirection::kFromDevice, reply);
}

std::optional<DiscInformation> COpticalDrive::ReadDiscInfo() {
    std::vector<uint8_t> reply;
    if (!Read(mmc::ReadDiscInformation(mmc::kReplyDiscInformation), mmc::kReplyDiscInformation,
              reply)) {
        return std::nullopt;
    }
    return ParseDiscInformation(reply);
}

std::optional<TrackInformation> COpticalDrive::ReadTrack(uint32_t track) {
    std::vector<uint8_t> reply;
    if (!Read(mmc::ReadTrackInformation(track, mmc::kReplyTrackInformation),
              mmc::kReplyTrackInformation, reply)) {
        return std::nullopt;
    }
    return ParseTrackInformation(reply);
}

uint32_t COpticalDrive::FormatCapacity() {
    std::vector<uint8_t> reply;
    if (!Read(mmc::ReadFormatCapacities(mmc::kReplyFormatCapacities), mmc::kReplyFormatCapacities,
              reply)) {
        return 0;
    }
    return ParseFormatCapacities(reply).value_or(0);
}

// A parsed profile decides on its own, even when it maps to 0. Otherwise ATIP is used: no valid
// disc type gives 1, rewritable gives 3, else 2. Then disc information: erasable gives 3, else 2.
// Then a ready unit gives 1, and anything else gives 0.
uint32_t COpticalDrive::GetDiscKind() {
    std::vector<uint8_t> reply;
    if (Read(mmc::GetConfiguration(kFeatureProfiles, mmc::kReplyProfile), mmc::kReplyProfile,
             reply)) {
        if (const auto profile = ParseCurrentProfile(reply)) {
            return DiscKindFromProfile(*profile);
        }
    }
    if (Read(mmc::ReadAtip(mmc::kReplyAtipKind), mmc::kReplyAtipKind, reply)) {
        if (const auto atip = ParseAtip(reply)) {
            if (!atip->discTypeValid) {
                return 1;
            }
            return atip->rewritable ? 3 : 2;
        }
    }
    if (const auto disc = ReadDiscInfo()) {
        return disc->erasable ? 3 : 2;
    }
    if (Read(mmc::TestUnitReady(), 0, reply)) {
        return 1;
    }
    return 0;
}

// The ATIP lead-out wins when it can be read.
uint32_t COpticalDrive::GetCapacitySectors() {
    std::vector<uint8_t> reply;
    if (Read(mmc::ReadAtip(mmc::kReplyAtipCapacity), mmc::kReplyAtipCapacity, reply)) {
        if (const auto atip = ParseAtip(reply)) {
            return atip->leadOutSectors;
        }
    }
    if (const auto disc = ReadDiscInfo()) {
        if (const auto track = ReadTrack(disc->lastTrackInLastSession)) {
            if (!track->fixedPacket) {
                // Start 1000 and size 5000 give 6000; the 64-bit sum is capped at 0xFFFFFFFF.
                const uint64_t end = uint64_t{track->trackStart} + track->trackSize;
                return static_cast<uint32_t>(std::min<uint64_t>(end, kUnknownSize));
            }
            // A fixed-packet track of unknown size gives 0; otherwise the format capacity is used.
            if (track->trackSize == kUnknownSize) {
                return 0;
            }
            return FormatCapacity();
        }
    }
    return FormatCapacity();
}

bool COpticalDrive::IsWritable() {
    const uint32_t kind = GetDiscKind();
    // Kinds 6 and 10 count as writable without further checks.
    if (kind == 6 || kind == 10) {
        return true;
    }
    const auto disc = ReadDiscInfo();
    if (disc) {
        // Status 0 or 1 is writable, and a complete disc whose last session is complete is not;
        // any other state falls through to the track check.
        if (disc->discStatus == 0 || disc->discStatus == 1) {
            return true;
        }
        if (disc->discStatus == 2 && disc->lastSessionState == 3) {
            return false;
        }
    }
    // Track 255 is asked for first; only when that fails and disc information was read is the
    // track after the last one tried.
    auto track = ReadTrack(kInvisibleTrack);
    if (!track && disc) {
        track = ReadTrack(disc->lastTrackInLastSession + 1);
    }
    return track && track->freeBlocks != 0;
}

uint32_t COpticalDrive::GetFreeSectors() {
    if (!IsWritable()) {
        return 0;
    }
    const uint32_t kind = GetDiscKind();
    std::optional<TrackInformation> track;
    if (const auto disc = ReadDiscInfo()) {
        track = ReadTrack(disc->lastTrackInLastSession);
    }
    if (!track) {
        // Without track information only kinds 6 and 10 report a size, taken from the format
        // capacities.
        return kind == 6 || kind == 10 ? FormatCapacity() : 0;
    }
    if (track->trackSize == kUnknownSize) {
        return 0;
    }
    // The larger value is taken: 300 free blocks and a size of 1000 give 1000.
    return std::max(track->freeBlocks, track->trackSize);
}

}  // namespace viewer
