/*
 * Stands in for a SCSI pass-through so the optical-drive code can be tested without hardware.
 * FakePassThrough::Add registers a device path and returns the FakeDisc it shares with every
 * FakeDevice later opened on that path. Tests fill that disc with replies, failure switches and a
 * medium-change countdown, and read back the log of sent command blocks. FakeDevice::Execute
 * answers in a fixed order: the pending medium change first, then busy, then a reply looked up by
 * opcode, or by track number for READ TRACK INFORMATION.
 */
#pragma once
// A scripted pass-through for the optical-disc library's tests: each device answers by opcode
// (READ TRACK INFORMATION by track number) with fixed reply bytes, or fails; every command block
// sent is logged. Builders make the replies a drive gives, with their length fields.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "viewer/core/optical_drive.h"

namespace viewer::test {

// Writes v most-significant byte first at b[at..at+3]. The vector must already hold at+4 bytes.
inline void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}

// A 36-byte reply pre-filled with spaces, so short vendor, product and revision texts come out
// space-padded. The texts are copied at offsets 8, 16 and 32 without length checks.
inline std::vector<uint8_t> InquiryReply(uint8_t type, const std::string& vendor,
                                         const std::string& product, const std::string& rev) {
    std::vector<uint8_t> b(36, ' ');
    b[0] = type;
    b[1] = 0x80;
    b[2] = 0x05;
    b[3] = 0x32;
    // The additional length is 36 - 5 = 31.
    b[4] = 31;
    b[5] = b[6] = b[7] = 0;
    std::copy(vendor.begin(), vendor.end(), b.begin() + 8);
    std::copy(product.begin(), product.end(), b.begin() + 16);
    std::copy(rev.begin(), rev.end(), b.begin() + 32);
    return b;
}

// GET CONFIGURATION with the profile list feature after the header.
inline std::vector<uint8_t> ProfileReply(uint16_t profile) {
    // A 16-byte reply: a 4-byte length header, the current profile at bytes 6-7, a feature header
    // at 8, and one 4-byte profile descriptor at 12.
    std::vector<uint8_t> b(16, 0);
    // The length counts the bytes after this field: 16 - 4 = 12.
    PutBe32(b, 0, 12);
    b[6] = static_cast<uint8_t>(profile >> 8);
    b[7] = static_cast<uint8_t>(profile);
    // A 4-byte feature payload, which is the single profile descriptor that follows.
    b[11] = 4;
    b[12] = static_cast<uint8_t>(profile >> 8);
    b[13] = static_cast<uint8_t>(profile);
    b[14] = 0x01;
    return b;
}

// An ATIP (28 bytes) with byte 6 and the lead-out start M:S:F.
inline std::vector<uint8_t> AtipReply(uint8_t byte6, uint8_t m, uint8_t s, uint8_t f) {
    std::vector<uint8_t> b(28, 0);
    // The length field excludes its own two bytes: 28 - 2 = 26. The lead-out M:S:F goes at bytes
    // 12 to 14.
    b[1] = 26;
    b[4] = 0x80;
    b[6] = byte6;
    b[8] = 97;
    b[9] = 26;
    b[10] = 66;
    b[12] = m;
    b[13] = s;
    b[14] = f;
    return b;
}

inline std::vector<uint8_t> DiscInfoReply(uint8_t status, uint8_t sessionState, bool erasable,
                                          uint16_t lastTrack) {
    // A 34-byte reply, with 32 = 34 - 2 in the length field.
    std::vector<uint8_t> b(34, 0);
    b[1] = 32;
    // Packs erasable into 0x10, the session state into bits 2-3 and the status into bits 0-1. For
    // example, erasable with state 3 and status 1 gives 0x1D. Values wider than two bits spill
    // into the neighbouring field.
    b[2] = static_cast<uint8_t>((erasable ? 0x10 : 0) | (sessionState << 2) | status);
    b[3] = 1;
    b[4] = 1;
    b[5] = 1;
    b[6] = static_cast<uint8_t>(lastTrack);
    // The last track number is split between two bytes: the low byte at 6 and the high byte at 11.
    b[11] = static_cast<uint8_t>(lastTrack >> 8);
    return b;
}

inline std::vector<uint8_t> TrackInfoReply(uint32_t start, bool fixedPacket, uint32_t freeBlocks,
                                           uint32_t size) {
    // A 36-byte reply, with 34 = 36 - 2 in the length field. Start, free blocks and size are
    // written big-endian at offsets 8, 16 and 24.
    std::vector<uint8_t> b(36, 0);
    b[1] = 34;
    b[2] = 1;
    b[6] = static_cast<uint8_t>(fixedPacket ? 0x10 : 0);
    PutBe32(b, 8, start);
    PutBe32(b, 16, freeBlocks);
    PutBe32(b, 24, size);
    return b;
}

inline std::vector<uint8_t> FormatCapacitiesReply(uint32_t blocks) {
    std::vector<uint8_t> b(12, 0);
    // A capacity list length of 8, meaning one 8-byte descriptor starting at byte 4 with the block
    // count.
    b[3] = 8;
    PutBe32(b, 4, blocks);
    b[8] = 0x02;
    b[10] = 0x08;
    return b;
}

// Fixed-format sense data of 18 bytes, with the additional length 18 - 8 = 10 at byte 7.
inline std::vector<uint8_t> MediumChangedSense() {
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = 0x06;
    s[7] = 10;
    s[12] = 0x28;
    return s;
}

// Shared between the pass-through and every device opened on its path, so tests can change the
// answers after Open and still see every command.
struct FakeDisc {
    std::map<uint8_t, std::vector<uint8_t>> replies;  // by opcode
    std::map<uint32_t, std::vector<uint8_t>> tracks;  // READ TRACK INFORMATION
    int mediumChangedAnswers = 0;                     // commands answered with UNIT ATTENTION first
    // When false, Open on this path returns null.
    bool opens = true;
    // When set, every command that gets past the medium-change countdown fails with status 8 and
    // no data.
    bool busy = false;
    // Counts successful opens, letting tests check that a device was opened or reopened.
    int openCount = 0;
    std::vector<std::vector<uint8_t>> sent;  // every command block
};

// Answers each command from its shared FakeDisc and never touches real hardware.
class FakeDevice final : public IScsiDevice {
public:
    explicit FakeDevice(std::shared_ptr<FakeDisc> disc) : m_disc(std::move(disc)) {}
    ScsiOutcome Execute(const mmc::Cdb& cdb, ScsiDirection, std::span<uint8_t> data,
                        std::chrono::milliseconds timeout) override {
        // Every command must carry a positive timeout.
        EXPECT_GT(timeout.count(), 0);
        // Logged before any answer is chosen, so failed and busy commands also appear in sent.
        m_disc->sent.emplace_back(cdb.View().begin(), cdb.View().end());
        ScsiOutcome outcome;
        // The countdown comes first, so it fails the next commands whatever their opcode, and each
        // failure uses up one count.
        if (m_disc->mediumChangedAnswers > 0) {
            --m_disc->mediumChangedAnswers;
            outcome.status = 2;
            outcome.sense = MediumChangedSense();
            return outcome;
        }
        if (m_disc->busy) {
            outcome.status = 8;
            return outcome;
        }
        const std::vector<uint8_t>* reply = nullptr;
        if (cdb.Opcode() == mmc::kReadTrackInformation) {
            // The track number is read big-endian from command bytes 2 to 5.
            const uint32_t track = (uint32_t{cdb.bytes[2]} << 24) | (uint32_t{cdb.bytes[3]} << 16) |
                                   (uint32_t{cdb.bytes[4]} << 8) | cdb.bytes[5];
            auto it = m_disc->tracks.find(track);
            reply = it == m_disc->tracks.end() ? nullptr : &it->second;
        } else {
            auto it = m_disc->replies.find(cdb.Opcode());
            reply = it == m_disc->replies.end() ? nullptr : &it->second;
        }
        // An opcode or track with no scripted reply fails with status 2 and a sense block,
        // transferring nothing.
        if (reply == nullptr) {
            outcome.status = 2;
            outcome.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0};
            return outcome;
        }
        // The copy is cut to the caller's buffer, and transferred reports the bytes actually
        // copied, so a short allocation gets a short answer.
        const size_t n = std::min(reply->size(), data.size());
        std::copy(reply->begin(), reply->begin() + static_cast<ptrdiff_t>(n), data.begin());
        outcome.transferred = n;
        outcome.completed = true;
        return outcome;
    }

private:
    std::shared_ptr<FakeDisc> m_disc;
};

// Holds the scripted devices in Add order and hands out FakeDevice objects bound to their discs.
class FakePassThrough final : public IScsiPassThrough {
public:
    std::shared_ptr<FakeDisc> Add(const std::string& path, uint32_t major, uint32_t minor) {
        auto disc = std::make_shared<FakeDisc>();
        // Each new device already answers INQUIRY and TEST UNIT READY, so tests only script what
        // they check.
        disc->replies[mmc::kInquiry] = InquiryReply(5, "HL-DT-ST", "DVDRAM GH24NSD1", "LG00");
        // An empty reply makes TEST UNIT READY succeed with zero bytes transferred.
        disc->replies[mmc::kTestUnitReady] = {};
        OpticalDeviceAddress address;
        address.path = path;
        // The host number is the device's index in Add order.
        address.host = static_cast<int>(m_devices.size());
        address.major = major;
        address.minor = minor;
        m_devices.emplace_back(address, disc);
        return disc;
    }
    // Lists the addresses in the order they were added.
    std::vector<OpticalDeviceAddress> ListDevices() override {
        std::vector<OpticalDeviceAddress> out;
        for (const auto& [address, disc] : m_devices) {
            out.push_back(address);
        }
        return out;
    }
    // Returns a device for the first entry with this path whose disc allows opening, or null when
    // there is none.
    std::unique_ptr<IScsiDevice> Open(const std::string& path) override {
        for (const auto& [address, disc] : m_devices) {
            if (address.path == path && disc->opens) {
                ++disc->openCount;
                return std::make_unique<FakeDevice>(disc);
            }
        }
        return nullptr;
    }

private:
    // Each address is kept beside the disc it shares with the devices opened on it.
    std::vector<std::pair<OpticalDeviceAddress, std::shared_ptr<FakeDisc>>> m_devices;
};

}  // namespace viewer::test
