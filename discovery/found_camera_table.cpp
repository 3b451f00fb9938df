#include "discovery/found_camera_table.h"

#include <arpa/inet.h>

#include <algorithm>

#include "discovery/camera_texts.h"

namespace discovery {
namespace {

void AddDistinct(std::vector<std::string>& list, const std::string& text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) {
        list.push_back(text);
    }
}

// The named text is what the camera wrote; a source is compared with it as an address, so that
// only a real difference counts.
bool NamesAddress(std::string_view named, in_addr source) {
    std::string text(named);
    in_addr parsed{};
    return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1 && parsed.s_addr == source.s_addr;
}

// The addresses named besides the listed (first) one: "the other 198.51.100.99", or "the others
// ..." with at most a few named, as a flood of forged answers must not make the mark endless.
std::string OtherAddresses(const std::vector<std::string>& named) {
    constexpr size_t kNamed = 3;
    const size_t others = named.size() - 1;
    std::string text = others == 1 ? "the other " : "the others ";
    for (size_t i = 1; i < named.size() && i <= kNamed; ++i) {
        text += (i == 1 ? "" : ", ") + (named[i].empty() ? std::string("no address") : named[i]);
    }
    if (others > kNamed) {
        text += " and " + std::to_string(others - kNamed) + " more";
    }
    return text;
}

}  // namespace

std::string DottedAddress(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string FoundCameraMark(const FoundCamera& camera) {
    std::string mark;
    if (camera.SourceDiffers()) {
        mark = "(reply came from " + camera.differingSource + ")";
    }
    std::string more;
    const size_t senders = std::max(camera.sourceAddresses.size(), camera.addressSenders);
    if (camera.AddressCount() > 1) {
        more = "(conflict: " + std::to_string(camera.AddressCount()) + " addresses, " +
               OtherAddresses(camera.namedAddresses) + ")";
    } else if (senders > 1) {
        more = "(" + std::to_string(senders) + " senders named this address)";
    } else if (camera.sharingCount > 0) {
        more = "(" + std::to_string(camera.sharingCount + 1) + " cameras hold this address, " +
               (camera.sharingCount == 1 ? "the other " : "the others ");
        for (size_t i = 0; i < camera.sharingMacs.size(); ++i) {
            more += (i == 0 ? "" : ", ") + camera.sharingMacs[i];
        }
        if (camera.sharingCount > camera.sharingMacs.size()) {
            more +=
                " and " + std::to_string(camera.sharingCount - camera.sharingMacs.size()) + " more";
        }
        more += ")";
    }
    if (!more.empty()) {
        mark += mark.empty() ? more : " " + more;
    }
    return mark;
}

void FoundCameraTable::NoteNamer(const std::string& address, const std::string& macKey,
                                 const std::string& source) {
    // Only a reply whose sender is known says that someone holds the address; no address is
    // nothing two cameras could share.
    if (address.empty() || source.empty()) {
        return;
    }
    AddressNamers& at = m_namersByAddress[address];
    if (!at.pairs.insert(macKey + ' ' + source).second) {
        return;
    }
    at.namers.push_back({macKey, source});
    if (at.macSet.insert(macKey).second) {
        at.macKeys.push_back(macKey);
    }
    if (!source.empty()) {
        at.sources.insert(source);
    }
}

std::vector<std::pair<size_t, std::string>> FoundCameraTable::ListedAt(
    const std::vector<std::string>& addresses) const {
    std::vector<std::pair<size_t, std::string>> rows;
    std::unordered_set<size_t> seen;
    for (const std::string& address : addresses) {
        auto at = m_namersByAddress.find(address);
        if (at == m_namersByAddress.end()) {
            continue;
        }
        for (const std::string& macKey : at->second.macKeys) {
            const size_t row = m_rowByMac.at(macKey);
            if (m_cameras[row].namedAddresses.front() == address && seen.insert(row).second) {
                rows.emplace_back(row, FoundCameraMark(m_cameras[row]));
            }
        }
    }
    return rows;
}

void FoundCameraTable::RefreshShared(const std::vector<std::string>& addresses) {
    constexpr size_t kNamed = 3;  // as many as a mark names
    for (const auto& [row, mark] : ListedAt(addresses)) {
        FoundCamera& camera = m_cameras[row];
        const AddressNamers& at = m_namersByAddress.at(camera.namedAddresses.front());
        const std::string self = MacKey(camera.reply.mac);
        camera.sharingCount = at.macKeys.size() - (at.macSet.count(self) ? 1 : 0);
        camera.sharingMacs.clear();
        for (size_t i = 0; i < at.macKeys.size() && camera.sharingMacs.size() < kNamed; ++i) {
            if (at.macKeys[i] != self) {
                camera.sharingMacs.push_back(
                    CameraListText(m_cameras[m_rowByMac.at(at.macKeys[i])].reply.mac));
            }
        }
        camera.addressSenders = at.sources.size();
    }
}

std::vector<size_t> FoundCameraTable::Changed(
    const std::vector<std::pair<size_t, std::string>>& before, size_t except) const {
    std::vector<size_t> changed;
    for (const auto& [row, mark] : before) {
        if (row != except && FoundCameraMark(m_cameras[row]) != mark) {
            changed.push_back(row);
        }
    }
    return changed;
}

std::string DoubtQuestion(std::string_view address, std::string_view mark,
                          std::string_view action) {
    return "The address " + std::string(address) + " is in doubt " + std::string(mark) +
           ": another host may have answered in the camera's name, and the password you type "
           "would go to it.\r\n" +
           std::string(action) + " anyway?";
}

FoundCameraTable::Added FoundCameraTable::Add(const FindReply& reply,
                                              std::optional<in_addr> source) {
    const std::string named = CameraListText(reply.ipAddress);
    const std::string from = source ? DottedAddress(*source) : std::string();
    const bool differs = source && !NamesAddress(reply.ipAddress, *source);

    std::string key = MacKey(reply.mac);
    auto it = m_rowByMac.find(key);
    if (it == m_rowByMac.end()) {
        if (m_cameras.size() >= m_limits.maxCameras) {
            ++m_unlisted;
            return {Outcome::kOverflow, 0, {}};
        }
        const auto before = ListedAt({named});
        FoundCamera camera;
        camera.reply = reply;
        camera.sourceAddress = from;
        camera.namedAddresses.push_back(named);
        if (source) {
            camera.sourceAddresses.push_back(from);
        }
        if (differs) {
            camera.differingSource = from;
        }
        m_cameras.push_back(std::move(camera));
        const size_t row = m_cameras.size() - 1;
        m_rowByMac.emplace(key, row);
        NoteNamer(named, key, from);
        RefreshShared({named});
        return {Outcome::kAdded, row, Changed(before, row)};
    }
    const size_t row = it->second;
    const auto before = ListedAt({named, m_cameras[row].namedAddresses.front()});
    FoundCamera& camera = m_cameras[row];
    const std::string mark = FoundCameraMark(camera);
    AddDistinct(camera.namedAddresses, named);
    if (source) {
        AddDistinct(camera.sourceAddresses, from);
    }
    if (differs && camera.differingSource.empty()) {
        camera.differingSource = from;
    }
    NoteNamer(named, key, from);
    RefreshShared({named, camera.namedAddresses.front()});
    const Outcome outcome =
        FoundCameraMark(m_cameras[row]) == mark ? Outcome::kDuplicate : Outcome::kMarked;
    return {outcome, row, Changed(before, row)};
}

std::vector<size_t> FoundCameraTable::Readdress(std::string_view mac, const std::string& address) {
    const std::string key = MacKey(mac);
    auto it = m_rowByMac.find(key);
    if (it == m_rowByMac.end()) {
        return {};
    }
    const size_t row = it->second;
    FoundCamera& camera = m_cameras[row];
    std::vector<std::string> touched = camera.namedAddresses;
    touched.push_back(address);
    auto before = ListedAt(touched);
    if (std::none_of(before.begin(), before.end(), [&](const auto& r) { return r.first == row; })) {
        before.emplace_back(row, FoundCameraMark(camera));
    }
    for (const std::string& left : camera.namedAddresses) {
        auto at = m_namersByAddress.find(left);
        if (at == m_namersByAddress.end()) {
            continue;
        }
        std::vector<Namer> kept;
        for (Namer& namer : at->second.namers) {
            if (namer.macKey != key) {
                kept.push_back(std::move(namer));
            }
        }
        m_namersByAddress.erase(at);
        for (const Namer& namer : kept) {
            NoteNamer(left, namer.macKey, namer.source);
        }
    }
    camera.reply.ipAddress = address;
    camera.sourceAddress = address;
    camera.namedAddresses = {address};
    camera.sourceAddresses = {address};
    camera.differingSource.clear();
    camera.sharingCount = 0;
    camera.sharingMacs.clear();
    camera.addressSenders = 0;
    NoteNamer(address, key, address);
    RefreshShared(touched);
    return Changed(before, m_cameras.size());
}

void FoundCameraTable::Clear() {
    m_cameras.clear();
    m_rowByMac.clear();
    m_namersByAddress.clear();
    m_unlisted = 0;
}

std::string FoundCameraTable::OverflowLine() const {
    return m_unlisted > 0 ? std::string(kMoreCamerasAnswered) : std::string();
}

std::string FoundCameraTable::DoubtLine() const {
    // A flood of forged answers must not make the line endless.
    constexpr size_t kNamed = 3;
    std::string line;
    size_t doubtful = 0;
    for (const FoundCamera& camera : m_cameras) {
        const std::string mark = FoundCameraMark(camera);
        if (mark.empty()) {
            continue;
        }
        if (++doubtful <= kNamed) {
            const std::string& listed = camera.namedAddresses.front();
            line += (doubtful == 1 ? "In doubt: " : "; ") +
                    (listed.empty() ? CameraListText(camera.reply.mac) : listed) + " " + mark;
        }
    }
    if (doubtful > kNamed) {
        line += "; and " + std::to_string(doubtful - kNamed) + " more";
    }
    return line.empty() ? line : line + ".";
}

std::string FoundCameraTable::EndOfSearchLine(std::string_view extra) const {
    std::string line = std::to_string(m_cameras.size()) + " device(s) found.";
    for (const std::string& more : {OverflowLine(), DoubtLine(), std::string(extra)}) {
        if (!more.empty()) {
            line += " " + more;
        }
    }
    return line;
}

ChangeConfirmation CheckChangeConfirmation(const FindReply& reply, std::string_view changedMac,
                                           std::string_view askedAddress,
                                           std::optional<in_addr> source) {
    if (!reply.FromCamera(changedMac) || (source && !NamesAddress(reply.ipAddress, *source))) {
        return ChangeConfirmation::kNotThisCamera;
    }
    if (!askedAddress.empty()) {
        in_addr asked{};
        std::string text(askedAddress);
        if (::inet_pton(AF_INET, text.c_str(), &asked) != 1 ||
            !NamesAddress(reply.ipAddress, asked)) {
            return ChangeConfirmation::kOtherAddress;
        }
    }
    return ChangeConfirmation::kConfirmed;
}

}  // namespace discovery
