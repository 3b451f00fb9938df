#pragma once
// The pass-through on Linux: optical devices are the sr block devices whose SCSI device type is 5
// (from sysfs), and commands go to them with the SG_IO ioctl on a read-only, non-blocking open.
#include <string>

#include "viewer/core/optical_drive.h"

namespace viewer {

struct SgIoSources {
    std::string devRoot = "/dev";
    std::string sysRoot = "/sys";
};

class CSgIoPassThrough final : public IScsiPassThrough {
public:
    explicit CSgIoPassThrough(SgIoSources sources = {}) : m_sources(std::move(sources)) {}
    // sr0, sr1, ... in number order; each with its H:C:T:L from its sysfs device link and its
    // block device numbers.
    std::vector<OpticalDeviceAddress> ListDevices() override;
    std::unique_ptr<IScsiDevice> Open(const std::string& path) override;

private:
    SgIoSources m_sources;
};

// A device node opened for commands; a file that is no SCSI device answers every command as not
// completed.
std::unique_ptr<IScsiDevice> OpenSgIoDevice(const std::string& path);

}  // namespace viewer
