/*
 * Keeps the table of cameras found by find replies, one row per MAC, and the marks that flag a row
 * whose address is in doubt. Add takes each reply with its datagram source, records in
 * m_namersByAddress which MAC and which sender named which address, and refreshes the sharing
 * fields of that row and of the other rows listed at the same address. FoundCameraMark turns those
 * fields into the row's mark text. Readdress moves a camera to a new address and rebuilds the
 * records of the addresses it leaves. DoubtLine and EndOfSearchLine sum up the marks, and
 * CheckChangeConfirmation checks a reply after an address change.
 */
#include "discovery/found_camera_table.h"

#include <arpa/inet.h>

#include <algorithm>

#include "discovery/camera_texts.h"

namespace discovery {
namespace {

// Counts a mark gives exactly; beyond, "more than 9": a flood of answers naming one address then
// changes no mark of the rows already at it.
constexpr size_t kCountShown = 9;
// Other cameras a mark names by MAC.
constexpr size_t kMacsNamed = 3;

// Keeps first-seen order and drops repeats, so the first named address stays at the front, where
// the list reads it.
void AddDistinct(std::vector<std::string>& list, const std::string& text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) {
        list.push_back(text);
    }
}

// The named text is what the camera wrote; a source is compared with it as an address, so that
// only a real difference counts.
bool NamesAddress(std::string_view named, in_addr source) {
    // inet_pton needs a terminated string, hence the copy; a text that is not a dotted IPv4
    // address never matches, so it counts as a difference.
    std::string text(named);
    in_addr parsed{};
    return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1 && parsed.s_addr == source.s_addr;
}

// The addresses named besides the listed (first) one: "the other 198.51.100.99", or "the others
// ..." with at most a few named, as a flood of forged answers must not make the mark endless.
std::string OtherAddresses(const std::vector<std::string>& named) {
    constexpr size_t kNamed = 3;
    // With five names, others is 4: names 1 to 3 are listed and " and 1 more" follows; an empty
    // name reads "no address".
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
    // The zeroed buffer leaves the text empty when inet_ntop fails.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string FoundCameraMark(const FoundCamera& camera) {
    std::string mark;
    if (camera.SourceDiffers()) {
        mark = "(reply came from " + camera.differingSource + ")";
    }
    auto count = [](size_t n) {
        return n > kCountShown ? "more than " + std::to_string(kCountShown) : std::to_string(n);
    };
    std::string more;
    // The larger of the row's own distinct sources and the senders noted at its address, which
    // RefreshShared caps at 10.
    const size_t senders = std::max(camera.sourceAddresses.size(), camera.addressSenders);
    // Only one of the three follows the source mark: a conflict outranks several senders, and
    // several senders outrank shared holders.
    if (camera.AddressCount() > 1) {
        more = "(conflict: " + std::to_string(camera.AddressCount()) + " addresses, " +
               OtherAddresses(camera.namedAddresses) + ")";
    } else if (senders > 1) {
        more = "(" + count(senders) + " senders named this address)";
    } else if (camera.sharingCount > 0) {
        // sharingCount counts the other MACs, so with 2 others it reads "3 cameras hold this
        // address"; once ten are at the address the count reads "more than 9".
        more = "(" + count(camera.sharingCount + 1) + " cameras hold this address, " +
               (camera.sharingCount == 1 ? "the other " : "the others ");
        for (size_t i = 0; i < camera.sharingMacs.size(); ++i) {
            more += (i == 0 ? "" : ", ") + camera.sharingMacs[i];
        }
        // Beyond 9 others the exact excess is unknown, so only " and more" follows; otherwise the
        // MACs left unnamed are counted, and 5 others with 3 named give " and 2 more".
        if (camera.sharingCount + 1 > kCountShown) {
            more += " and more";
        } else if (camera.sharingCount > camera.sharingMacs.size()) {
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

FoundCameraTable::Shared FoundCameraTable::SharedOf(const AddressNamers& at) {
    Shared shared;
    // Counts are capped at 10, one past what a mark tells exactly, and only the first four MACs
    // are kept, enough to name three besides the row's own; once an address has more namers than
    // that, the snapshot stops changing.
    shared.macs = std::min(at.macKeys.size(), kCountShown + 1);
    shared.sources = std::min(at.sources.size(), kCountShown + 1);
    for (size_t i = 0; i < at.macKeys.size() && i <= kMacsNamed; ++i) {
        shared.firstMacs.push_back(at.macKeys[i]);
    }
    return shared;
}

bool FoundCameraTable::NoteNamer(const std::string& address, const std::string& macKey,
                                 const std::string& source, size_t row) {
    // Only a reply whose sender is known says that someone holds the address; no address is
    // nothing two cameras could share.
    if (address.empty() || source.empty()) {
        return false;
    }
    AddressNamers& at = m_namersByAddress[address];
    // A repeat of the same MAC and sender at an address changes nothing and refreshes no row.
    if (!at.pairs.insert(macKey + ' ' + source).second) {
        return false;
    }
    // Comparing the snapshots before and after tells the caller whether the marks of other rows at
    // the address can have changed.
    const Shared before = SharedOf(at);
    at.namers.push_back({macKey, source});
    if (at.macSet.insert(macKey).second) {
        at.macKeys.push_back(macKey);
        // A row is listed at an address only while it is the row's first named address, the one
        // the list shows.
        if (m_cameras[row].namedAddresses.front() == address) {
            at.listed.push_back(row);
        }
    }
    at.sources.insert(source);
    return !(SharedOf(at) == before);
}

void FoundCameraTable::RefreshShared(size_t row) {
    FoundCamera& camera = m_cameras[row];
    camera.sharingCount = 0;
    camera.sharingMacs.clear();
    camera.addressSenders = 0;
    // A row's sharing fields come only from its first named address, and only when its own MAC is
    // recorded there; otherwise they stay zero.
    auto found = m_namersByAddress.find(camera.namedAddresses.front());
    const std::string self = MacKey(camera.reply.mac);
    if (found == m_namersByAddress.end() || !found->second.macSet.count(self)) {
        return;
    }
    const AddressNamers& at = found->second;
    // Minus one leaves out the row's own MAC.
    camera.sharingCount = std::min(at.macKeys.size() - 1, kCountShown);
    for (size_t i = 0; i < at.macKeys.size() && camera.sharingMacs.size() < kMacsNamed; ++i) {
        if (at.macKeys[i] != self) {
            camera.sharingMacs.push_back(
                CameraListText(m_cameras[m_rowByMac.at(at.macKeys[i])].reply.mac));
        }
    }
    camera.addressSenders = std::min(at.sources.size(), kCountShown + 1);
}

void FoundCameraTable::RefreshListedAt(const std::string& address, size_t except,
                                       std::vector<size_t>& changed) {
    auto at = m_namersByAddress.find(address);
    if (at == m_namersByAddress.end()) {
        return;
    }
    // Each listed row's mark is taken before and after its refresh; the excepted row is left out,
    // since Add reports that row through its outcome, and no row enters changed twice.
    for (size_t row : at->second.listed) {
        const std::string mark = FoundCameraMark(m_cameras[row]);
        RefreshShared(row);
        if (row != except && FoundCameraMark(m_cameras[row]) != mark &&
            std::find(changed.begin(), changed.end(), row) == changed.end()) {
            changed.push_back(row);
        }
    }
}

// The mark goes straight after the address, and \r\n breaks the line before the question.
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
    // Without a known source nothing is compared, so such a reply never differs.
    const bool differs = source && !NamesAddress(reply.ipAddress, *source);

    std::string key = MacKey(reply.mac);
    auto it = m_rowByMac.find(key);
    std::vector<size_t> changed;
    if (it == m_rowByMac.end()) {
        // A new MAC past maxCameras gets no row; it is only counted, which makes OverflowLine
        // non-empty.
        if (m_cameras.size() >= m_limits.maxCameras) {
            ++m_unlisted;
            return {Outcome::kOverflow, 0, {}};
        }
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
        // The rows already at the address change only while what their marks say of it does:
        // a flood of answers naming one address costs each answer its own row, not all of them.
        if (NoteNamer(named, key, from, row)) {
            RefreshListedAt(named, row, changed);
        }
        RefreshShared(row);
        return {Outcome::kAdded, row, std::move(changed)};
    }
    const size_t row = it->second;
    FoundCamera& camera = m_cameras[row];
    // The mark before the update tells kDuplicate (nothing visible changed) from kMarked.
    const std::string mark = FoundCameraMark(camera);
    AddDistinct(camera.namedAddresses, named);
    if (source) {
        AddDistinct(camera.sourceAddresses, from);
    }
    // Only the first differing source is kept.
    if (differs && camera.differingSource.empty()) {
        camera.differingSource = from;
    }
    if (NoteNamer(named, key, from, row)) {
        RefreshListedAt(named, row, changed);
    }
    RefreshShared(row);
    const Outcome outcome =
        FoundCameraMark(m_cameras[row]) == mark ? Outcome::kDuplicate : Outcome::kMarked;
    return {outcome, row, std::move(changed)};
}

std::vector<size_t> FoundCameraTable::Readdress(std::string_view mac, const std::string& address) {
    const std::string key = MacKey(mac);
    auto it = m_rowByMac.find(key);
    if (it == m_rowByMac.end()) {
        return {};
    }
    const size_t row = it->second;
    // The addresses the camera leaves plus the one it joins; the rows at them are snapshotted so
    // that every changed mark can be reported.
    std::vector<std::string> touched = m_cameras[row].namedAddresses;
    touched.push_back(address);
    // Every row at the addresses the camera leaves and joins, with its mark before.
    std::vector<std::pair<size_t, std::string>> before = {{row, FoundCameraMark(m_cameras[row])}};
    for (const std::string& at : touched) {
        if (auto found = m_namersByAddress.find(at); found != m_namersByAddress.end()) {
            for (size_t listed : found->second.listed) {
                before.emplace_back(listed, FoundCameraMark(m_cameras[listed]));
            }
        }
    }
    // The camera's earlier answers go; the others' stay as they were noted.
    const std::vector<std::string> left = m_cameras[row].namedAddresses;
    FoundCamera& camera = m_cameras[row];
    camera.reply.ipAddress = address;
    camera.sourceAddress = address;
    // The new address counts as both the named address and the source, so the row loses any mark
    // of a differing source.
    camera.namedAddresses = {address};
    camera.sourceAddresses = {address};
    camera.differingSource.clear();
    for (const std::string& at : left) {
        auto found = m_namersByAddress.find(at);
        if (found == m_namersByAddress.end()) {
            continue;
        }
        // Erasing the record and noting the other namers again rebuilds the address's sets and
        // listed rows without this camera, in their first order.
        std::vector<Namer> kept;
        for (Namer& namer : found->second.namers) {
            if (namer.macKey != key) {
                kept.push_back(std::move(namer));
            }
        }
        m_namersByAddress.erase(found);
        for (const Namer& namer : kept) {
            NoteNamer(at, namer.macKey, namer.source, m_rowByMac.at(namer.macKey));
        }
    }
    // The new address is recorded with itself as the sender.
    NoteNamer(address, key, address, row);
    std::vector<size_t> changed;
    for (const auto& [listed, mark] : before) {
        RefreshShared(listed);
    }
    for (const std::string& at : touched) {
        // m_cameras.size() matches no row, so no row is excepted here.
        RefreshListedAt(at, m_cameras.size(), changed);
    }
    // Checks every snapshotted row against its mark before, including rows that no listed set
    // reaches any more.
    for (const auto& [listed, mark] : before) {
        if (FoundCameraMark(m_cameras[listed]) != mark &&
            std::find(changed.begin(), changed.end(), listed) == changed.end()) {
            changed.push_back(listed);
        }
    }
    return changed;
}

void FoundCameraTable::Clear() {
    // The limits stay; every found row, every record and the overflow count go.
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
        // Only the first three doubtful rows are spelled out: five give three entries and "; and 2
        // more".
        if (++doubtful <= kNamed) {
            const std::string& listed = camera.namedAddresses.front();
            // A row without an address is named by its MAC.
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
    // Empty parts are skipped, so a search with nothing in doubt and no extra text reads just "N
    // device(s) found.".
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
    // A reply from another MAC, or one whose datagram came from an address other than the one it
    // names, does not confirm this change.
    if (!reply.FromCamera(changedMac) || (source && !NamesAddress(reply.ipAddress, *source))) {
        return ChangeConfirmation::kNotThisCamera;
    }
    // An empty asked address skips this check.
    if (!askedAddress.empty()) {
        in_addr asked{};
        std::string text(askedAddress);
        // An asked address that does not parse, or that the reply does not name, gives
        // kOtherAddress.
        if (::inet_pton(AF_INET, text.c_str(), &asked) != 1 ||
            !NamesAddress(reply.ipAddress, asked)) {
            return ChangeConfirmation::kOtherAddress;
        }
    }
    return ChangeConfirmation::kConfirmed;
}

}  // namespace discovery
