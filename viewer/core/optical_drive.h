#pragma once
// `COpticalDrive`: finds the machine's CD/DVD devices and reads the capacity and free space of
// the disc in one of them with MultiMedia Commands. Commands go through a pass-through
// interface (SG_IO on Linux, viewer/core/sg_io_device.h; a scripted fake in the tests); what
// they carry and return is built and parsed in viewer/core/mmc_commands.h.
//
// It only reads: no MODE SELECT is ever sent, so asking for sizes never changes a drive's write
// parameters (another program may be burning a disc). Every command is
// bounded by a time-out, and a drive that does not answer is simply one without sizes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "viewer/core/mmc_commands.h"

namespace viewer {

enum class ScsiDirection { kNone, kFromDevice, kToDevice };

struct ScsiOutcome {
    bool completed = false;      // good status, no transport error
    size_t transferred = 0;      // bytes the device actually moved
    uint8_t status = 0;          // SCSI status (8 busy)
    std::vector<uint8_t> sense;  // at most 32 bytes
    bool MediumChanged() const;  // UNIT ATTENTION, not ready to ready (sense key 6, ASC 28h)
};

// One open device.
class IScsiDevice {
public:
    virtual ~IScsiDevice() = default;
    // data is filled (kFromDevice) or sent (kToDevice); never more than data.size() bytes.
    virtual ScsiOutcome Execute(const mmc::Cdb& cdb, ScsiDirection direction,
                                std::span<uint8_t> data, std::chrono::milliseconds timeout) = 0;
};

// Where a device sits: its node, its SCSI address and its block device numbers (what a mount of
// its disc shows in the mount table).
struct OpticalDeviceAddress {
    std::string path;  // "/dev/sr0"
    int host = 0;
    int channel = 0;
    int target = 0;
    int lun = 0;
    uint32_t major = 0;
    uint32_t minor = 0;
};

class IScsiPassThrough {
public:
    virtual ~IScsiPassThrough() = default;
    // The machine's optical device nodes, in a stable order.
    virtual std::vector<OpticalDeviceAddress> ListDevices() = 0;
    // Opened for reading; nothing when it cannot be.
    virtual std::unique_ptr<IScsiDevice> Open(const std::string& path) = 0;
};

struct OpticalDevice {
    OpticalDeviceAddress address;
    std::string description;  // "host:target:lun,path: vendor product revision "
};

class COpticalDrive {
public:
    static constexpr size_t kMaxDevices = 25;
    static constexpr std::chrono::milliseconds kCommandTimeout{30000};

    // Scans the devices once.
    explicit COpticalDrive(IScsiPassThrough& system);
    COpticalDrive(const COpticalDrive&) = delete;
    COpticalDrive& operator=(const COpticalDrive&) = delete;

    const std::vector<OpticalDevice>& Devices() const { return m_devices; }
    // The device number with these block device numbers, or -1.
    int FindDevice(uint32_t major, uint32_t minor) const;

    // 1 when number names a device and it answers INQUIRY (it is then the current one), else 0.
    int SelectDevice(size_t number);
    const std::string& Vendor() const { return m_vendor; }
    const std::string& Product() const { return m_product; }

    // Of the disc in the current device; 0 when they cannot be read.
    uint32_t GetDiscKind();
    uint32_t GetCapacitySectors();
    uint32_t GetFreeSectors();
    bool IsWritable();

    // The last command's sense data.
    const std::vector<uint8_t>& LastSense() const { return m_lastSense; }
    bool Busy() const { return m_busy; }

private:
    void ScanDevices();
    // Runs a command on the current device; reply is resized to what arrived.
    bool Execute(const mmc::Cdb& cdb, ScsiDirection direction, std::vector<uint8_t>& data);
    bool Read(const mmc::Cdb& cdb, uint16_t allocation, std::vector<uint8_t>& reply);
    std::optional<DiscInformation> ReadDiscInfo();
    std::optional<TrackInformation> ReadTrack(uint32_t track);
    uint32_t FormatCapacity();

    IScsiPassThrough& m_system;
    std::vector<OpticalDevice> m_devices;
    int m_current = -1;
    std::unique_ptr<IScsiDevice> m_handle;  // the current device, opened on first use
    std::string m_vendor;
    std::string m_product;
    std::vector<uint8_t> m_lastSense;
    bool m_busy = false;
};

}  // namespace viewer
