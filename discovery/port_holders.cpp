/*
 * Finds other sockets on a UDP port and the programs behind them, reading only /proc.
 * ForeignInodes parses both kernel UDP tables with ParseUdpTable and keeps the inodes bound to the
 * port that are not the caller's; Holders then walks every /proc/PID/fd link, matches "socket:[N]"
 * links against those inodes and names each matching process by its comm file. PortUseText turns
 * the result into the user's warning, and KeepPortWarning keeps the newest non-empty one across a
 * wait.
 */
#include "discovery/port_holders.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>

namespace discovery {
namespace {

// Splits on any run of whitespace, so leading, trailing and repeated spaces give no empty fields:
// "  0: a  b" gives "0:", "a", "b".
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        const size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// True only when the whole text is one number in the base that fits T: an empty text, a trailing
// character or an overflow fails, so "1F x" never reads as a value.
template <class T>
bool Number(std::string_view text, T& value, int base) {
    if (text.empty())
        return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::vector<UdpSocketEntry> ParseUdpTable(std::string_view text) {
    std::vector<UdpSocketEntry> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        const std::vector<std::string_view> fields = Fields(line);
        // A data row starts with its slot number ending in ':' and has at least ten fields, the
        // inode being the tenth; the heading, whose first field has no colon, is skipped here.
        if (fields.size() < 10 || fields[0].empty() || fields[0].back() != ':')
            continue;
        const std::string_view local = fields[1];
        // The port follows the last colon in hexadecimal: a local address ending ":0BB7" gives
        // port 0x0BB7 = 2999; a port past 0xFFFF fails to fit uint16_t and the row is skipped.
        const size_t colon = local.rfind(':');
        UdpSocketEntry entry;
        if (colon == std::string_view::npos || colon == 0 ||
            !Number(local.substr(colon + 1), entry.localPort, 16) ||
            !Number(fields[9], entry.inode, 10))
            continue;
        entries.push_back(entry);
    }
    return entries;
}

uint64_t SocketInodeOfLink(std::string_view link) {
    // Only the exact form "socket:[digits]" counts; "socket:[]" or a pipe or file link gives 0,
    // which Holders never matches.
    constexpr std::string_view kHead = "socket:[";
    if (link.size() <= kHead.size() + 1 || link.substr(0, kHead.size()) != kHead ||
        link.back() != ']')
        return 0;
    uint64_t inode = 0;
    return Number(link.substr(kHead.size(), link.size() - kHead.size() - 1), inode, 10) ? inode : 0;
}

std::string PortUseText(uint16_t port, const PortUse& use) {
    if (use.Empty())
        return {};
    std::string text =
        "Answers may have gone to another program on this computer that holds port " +
        std::to_string(port);
    if (use.holders.empty())
        return text + " (the system does not say which).";
    text += ":";
    for (size_t i = 0; i < use.holders.size(); ++i) {
        text += (i == 0 ? " " : ", ") + use.holders[i].command + " (pid " +
                std::to_string(use.holders[i].pid) + ")";
    }
    if (use.unnamed == 1)
        text += ", and one more the system does not name";
    else if (use.unnamed > 1)
        text += ", and " + std::to_string(use.unnamed) + " more the system does not name";
    return text + ".";
}

std::vector<uint64_t> ForeignInodes(uint16_t port, std::span<const uint64_t> own) {
    std::vector<uint64_t> foreign;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        for (const UdpSocketEntry& entry : ParseUdpTable(ReadAll(table))) {
            if (entry.localPort == port &&
                std::find(own.begin(), own.end(), entry.inode) == own.end())
                foreign.push_back(entry.inode);
        }
    }
    // Sorted and unique, so two checks compare as sets.
    std::sort(foreign.begin(), foreign.end());
    foreign.erase(std::unique(foreign.begin(), foreign.end()), foreign.end());
    return foreign;
}

PortUse Holders(std::span<const uint64_t> inodes) {
    PortUse use;
    std::vector<bool> named(inodes.size(), false);
    // If /proc cannot be opened the loop never runs, and every inode is then counted as unnamed.
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    while (proc) {
        const dirent* entry = ::readdir(proc.get());
        if (entry == nullptr)
            break;
        int pid = 0;
        if (!Number(std::string_view(entry->d_name), pid, 10))
            continue;
        const std::string base = "/proc/" + std::to_string(pid);
        // A process whose fd directory cannot be read leaves fds null and is passed over, so its
        // sockets stay unnamed unless some other process is found holding them.
        std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir((base + "/fd").c_str()), ::closedir);
        bool holds = false;
        while (fds) {
            const dirent* fd = ::readdir(fds.get());
            if (fd == nullptr)
                break;
            char link[64] = {};
            const std::string path = base + "/fd/" + fd->d_name;
            const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
            if (n <= 0)
                continue;
            const uint64_t inode =
                SocketInodeOfLink(std::string_view(link, static_cast<size_t>(n)));
            const auto it = std::find(inodes.begin(), inodes.end(), inode);
            if (inode != 0 && it != inodes.end()) {
                // Several processes can share one socket, so each holder is listed, while the
                // inode is marked named by whichever is found.
                named[static_cast<size_t>(it - inodes.begin())] = true;
                holds = true;
            }
        }
        if (!holds)
            continue;
        std::string command = ReadAll(base + "/comm");
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
            command.pop_back();
        use.holders.push_back({pid, command});
    }
    use.unnamed = static_cast<size_t>(std::count(named.begin(), named.end(), false));
    return use;
}

void KeepPortWarning(std::string& kept, std::string now) {
    // An empty warning only says this check saw no other holder; it does not erase one seen
    // earlier in the same wait.
    if (!now.empty()) {
        kept = std::move(now);
    }
}

PortUse ForeignPortUse(uint16_t port, std::span<const uint64_t> own) {
    const std::vector<uint64_t> foreign = ForeignInodes(port, own);
    // Holders is run only when a foreign socket exists, since it reads every process's links.
    return foreign.empty() ? PortUse{} : Holders(foreign);
}

}  // namespace discovery
