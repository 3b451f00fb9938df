/*
 * Sends SCSI commands to Linux optical drives through the SG_IO ioctl and finds those drives in
 * sysfs. CSgIoDevice owns one open descriptor and turns each Execute into one sg_io_hdr_t request,
 * reading back the status, the sense bytes and the transferred count. OpenSgIoDevice makes such a
 * device from a path, and CSgIoPassThrough::Open forwards to it. ListDevices walks the block class
 * folder under the configured sys root and builds device paths under the configured dev root, so
 * both roots can point at test trees.
 */
#include "viewer/core/sg_io_device.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

namespace viewer {
namespace {

// Size of the sense buffer handed to the driver; the sense copied into an outcome is cut to this
// length even if the driver reports writing more.
constexpr unsigned char kSenseBytes = 32;

class CSgIoDevice final : public IScsiDevice {
public:
    explicit CSgIoDevice(int fd) : m_fd(fd) {}
    // The device owns the descriptor from construction and closes it here; copying is deleted so
    // it is closed only once.
    ~CSgIoDevice() override { ::close(m_fd); }
    CSgIoDevice(const CSgIoDevice&) = delete;
    CSgIoDevice& operator=(const CSgIoDevice&) = delete;

    ScsiOutcome Execute(const mmc::Cdb& cdb, ScsiDirection direction, std::span<uint8_t> data,
                        std::chrono::milliseconds timeout) override {
        ScsiOutcome outcome;
        // A transfer larger than 0xFFFFFF bytes is refused before any ioctl, and the outcome comes
        // back as it was default-constructed.
        if (data.size() > 0xFFFFFF) {
            return outcome;
        }
        // The command bytes are copied into a local array so the header points at storage that
        // lasts through the ioctl; cmd_len says how many of the 12 bytes are sent.
        std::array<uint8_t, 12> command = cdb.bytes;
        std::array<uint8_t, kSenseBytes> sense{};
        sg_io_hdr_t header{};
        header.interface_id = 'S';
        switch (direction) {
            case ScsiDirection::kNone:
                header.dxfer_direction = SG_DXFER_NONE;
                break;
            case ScsiDirection::kFromDevice:
                header.dxfer_direction = SG_DXFER_FROM_DEV;
                break;
            case ScsiDirection::kToDevice:
                header.dxfer_direction = SG_DXFER_TO_DEV;
                break;
        }
        // A direction with an empty span moves no data: the header then gets length 0 and a null
        // pointer, the same as kNone.
        const bool moves = direction != ScsiDirection::kNone && !data.empty();
        header.cmd_len = cdb.length;
        header.cmdp = command.data();
        header.mx_sb_len = kSenseBytes;
        header.sbp = sense.data();
        header.dxfer_len = moves ? static_cast<unsigned int>(data.size()) : 0;
        header.dxferp = moves ? data.data() : nullptr;
        // The driver takes the timeout in milliseconds, clamped here to at least 1 and at most
        // what an unsigned int holds, so a zero or negative timeout becomes 1 ms.
        header.timeout = static_cast<unsigned int>(
            std::clamp<int64_t>(timeout.count(), 1, std::numeric_limits<unsigned int>::max()));
        // A failed ioctl returns the outcome at its defaults: no status, sense or transferred
        // count is set.
        if (::ioctl(m_fd, SG_IO, &header) < 0) {
            return outcome;
        }
        outcome.status = header.status;
        const size_t senseLength = std::min<size_t>(header.sb_len_wr, kSenseBytes);
        outcome.sense.assign(sense.begin(), sense.begin() + static_cast<ptrdiff_t>(senseLength));
        // resid is the part of the buffer the device did not fill; clamping it into 0..dxfer_len
        // keeps the subtraction from wrapping. Example: 2048 bytes asked, resid 48, transferred
        // 2000.
        const int resid = std::clamp<int>(header.resid, 0, static_cast<int>(header.dxfer_len));
        outcome.transferred = header.dxfer_len - static_cast<unsigned int>(resid);
        // The driver's "sense follows" bit alone is no failure; anything else is.
        outcome.completed =
            header.status == 0 && header.host_status == 0 && (header.driver_status & ~0x08) == 0;
        return outcome;
    }

private:
    int m_fd;
};

// The first line of a small sysfs file, or empty when the file cannot be opened or is empty.
std::string ReadLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::unique_ptr<IScsiDevice> OpenSgIoDevice(const std::string& path) {
    // O_CLOEXEC keeps the descriptor out of any program this process execs.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<CSgIoDevice>(fd);
}

std::vector<OpticalDeviceAddress> CSgIoPassThrough::ListDevices() {
    namespace fs = std::filesystem;
    std::vector<std::pair<unsigned long, OpticalDeviceAddress>> found;
    std::error_code error;
    // When it is given an error code, directory_iterator starts at its end on failure, so a
    // missing block folder gives an empty list instead of throwing.
    const fs::path blocks = fs::path(m_sources.sysRoot) / "class" / "block";
    for (const fs::directory_entry& entry : fs::directory_iterator(blocks, error)) {
        const std::string name = entry.path().filename().string();
        // Only "sr" followed by one to six digits passes; "sr", "sr0a" and "sda" are all skipped.
        if (name.size() < 3 || name.compare(0, 2, "sr") != 0 ||
            name.find_first_not_of("0123456789", 2) != std::string::npos || name.size() > 2 + 6) {
            continue;
        }
        const fs::path device = entry.path() / "device";
        const std::string type = ReadLine(device / "type");
        // A missing type file reads as empty and is accepted; only a type that is present and
        // other than "5" rejects the entry.
        if (!type.empty() && type != "5") {
            continue;
        }
        OpticalDeviceAddress address;
        address.path = (fs::path(m_sources.devRoot) / name).string();
        unsigned major = 0, minor = 0;
        // The dev file holds "major:minor"; an entry that does not yield both numbers is left out
        // of the list.
        if (std::sscanf(ReadLine(entry.path() / "dev").c_str(), "%u:%u", &major, &minor) != 2) {
            continue;
        }
        address.major = major;
        address.minor = minor;
        // The device link ends in "host:channel:target:lun".
        const fs::path target = fs::read_symlink(device, error);
        // When the link cannot be read or its last part does not fully parse, the H:C:T:L fields
        // that were not scanned keep their default values.
        if (!error) {
            std::sscanf(target.filename().string().c_str(), "%d:%d:%d:%d", &address.host,
                        &address.channel, &address.target, &address.lun);
        }
        error.clear();
        found.emplace_back(std::stoul(name.substr(2)), std::move(address));
    }
    // Sorted by the number after "sr", not by name, so sr2 comes before sr10 whatever order the
    // directory gives.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<OpticalDeviceAddress> out;
    for (auto& [number, address] : found) {
        out.push_back(std::move(address));
    }
    return out;
}

std::unique_ptr<IScsiDevice> CSgIoPassThrough::Open(const std::string& path) {
    return OpenSgIoDevice(path);
}

}  // namespace viewer
