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

std::string MacKey(std::string_view mac) {
    std::string key(mac);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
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
    if (camera.AddressCount() > 1) {
        more = "(conflict: " + std::to_string(camera.AddressCount()) + " addresses, " +
               OtherAddresses(camera.namedAddresses) + ")";
    } else if (camera.sourceAddresses.size() > 1) {
        more = "(" + std::to_string(camera.sourceAddresses.size()) + " senders named this address)";
    }
    if (!more.empty()) {
        mark += mark.empty() ? more : " " + more;
    }
    return mark;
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
            return {Outcome::kOverflow};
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
        m_rowByMac.emplace(std::move(key), m_cameras.size() - 1);
        return {Outcome::kAdded, m_cameras.size() - 1};
    }
    const size_t row = it->second;
    FoundCamera& camera = m_cameras[row];
    const std::string before = FoundCameraMark(camera);
    AddDistinct(camera.namedAddresses, named);
    if (source) {
        AddDistinct(camera.sourceAddresses, from);
    }
    if (differs && camera.differingSource.empty()) {
        camera.differingSource = from;
    }
    return {FoundCameraMark(camera) == before ? Outcome::kDuplicate : Outcome::kMarked, row};
}

void FoundCameraTable::Clear() {
    m_cameras.clear();
    m_rowByMac.clear();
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
