// Port-2999 datagrams as any host on the network may send them: every reply reader either
// refuses the datagram or returns texts that lie within their fields, lengths it was told to
// insist on, and a MAC only when the whole MAC field arrived. The same bytes, cut into texts,
// also drive the request builders, which must refuse what does not fit and otherwise write
// each text back readable from its field.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/broadcast_messages.h"
#include "discovery/broadcast_tables.h"
#include "discovery/id_password_digest.h"

namespace {

using namespace discovery;

// Aborts so that libFuzzer records the input as a crash whenever a property fails.
void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A text can go into a fixed field and come back by cutting at the first NUL only if it holds no
// NUL and is no longer than the field. A 20-character MAC fits a 20-byte field with no terminator,
// since ReadField reads exactly the field's bytes.
bool TextFits(const std::string& text, size_t fieldSize) {
    return text.size() <= fieldSize && text.find('\0') == std::string::npos;
}

// Checks the eight-byte header that any reply starts with: the magic, then the reply direction.
// Byte 2 holds the command and byte 3 the sub-command.
bool IsReply(std::span<const uint8_t> d) {
    return d.size() >= 8 && d[0] == kMagic && d[1] == kDirectionReply;
}

// A refusal of a reply that carries this command must be kOtherMessage or kWrongLength. An
// acceptance must mirror the header and copy bytes 8 and 9, or give 0 where the datagram is too
// short for them. An exactLength of 0 allows any length.
template <class Reply>
void CheckStart(const Result<Reply, ParseError>& reply, std::span<const uint8_t> d, uint8_t command,
                size_t exactLength) {
    if (!reply) {
        Check(!IsReply(d) || d[2] != command || reply.Error() == ParseError::kOtherMessage ||
              reply.Error() == ParseError::kWrongLength);
        return;
    }
    Check(IsReply(d) && d[2] == command);
    Check(exactLength == 0 || d.size() == exactLength);
    // A MAC is reported exactly when the datagram reaches the end of the MAC field, never from a
    // partial field.
    Check(reply->mac.has_value() == (d.size() >= ReplyStart::kMacEnd));
    Check(!reply->mac || TextFits(*reply->mac, kMacFieldSize));
    Check(reply->kind == (d.size() > 8 ? d[8] : 0));
    Check(reply->result == (d.size() > 9 ? d[9] : 0));
    if (reply->mac) {
        Check(reply->FromCamera(*reply->mac));
    }
}

// Every reader sees the same bytes, so a reader whose command does not match must refuse them.
void ParseReplies(std::span<const uint8_t> d) {
    auto find = FindReply::Parse(d);
    if (find) {
        Check(d.size() == FindReply::kLength && IsReply(d));
        Check(TextFits(find->mac, kMacFieldSize));
        Check(TextFits(find->firmwareVersion, kFirmwareFieldSize));
        for (const std::string* text : {&find->ipAddress, &find->subnetMask, &find->gateway}) {
            Check(TextFits(*text, kAddressFieldSize));
        }
        Check(find->boardNibble < 16);
        Check(!BoardTypeText(find->boardNibble).empty());
        // A reported address mode must equal byte 119, with byte 118 zero.
        Check(find->addressMode == AddressMode::kNotReported ||
              (d[118] == 0 && static_cast<uint8_t>(find->addressMode) == d[119]));
    } else if (IsReply(d) && d[2] == kCommandFind && d[3] == kSubFind) {
        // A find reply with the right header is refused only for its length.
        Check(d.size() != FindReply::kLength && find.Error() == ParseError::kWrongLength);
    }
    CheckStart(NetworkSetupReply::Parse(d), d, kCommandNetworkSetup, NetworkSetupReply::kLength);
    CheckStart(RebootReply::Parse(d), d, kCommandReboot, 0);
    // Reset replies share the reboot command, so they are checked against it too.
    CheckStart(ResetReply::Parse(d), d, kCommandReboot, 0);
    auto hello = BootHello::Parse(d);
    CheckStart(hello, d, kCommandBootAnnouncement, 0);
    Check(!hello || hello->kind == kKindBootHello);
    auto ready = UpdateReadyReply::Parse(d);
    CheckStart(ready, d, kCommandFirmwareUpdate, UpdateReadyReply::kLength);
    if (ready) {
        // The port is big-endian in bytes 30-31: 0x0B, 0xB8 gives 3000.
        Check(ready->tcpPort == (d[30] << 8 | d[31]));
    }
    auto step = UpdateStepReply::Parse(d);
    CheckStart(step, d, kCommandFirmwareUpdate, 0);
    if (step) {
        Check(step->kind == kKindFirmwareUpdate);
        (void)UpdateStepResultText(step->header.subCommand, step->result);
    }
    (void)NetworkSetupResultText(d.empty() ? 0 : d[0]);
}

// Reads the whole fixed field, then cuts it at the first NUL, if there is one.
std::string ReadField(const Datagram& bytes, size_t offset, size_t size) {
    std::string text(reinterpret_cast<const char*>(bytes.data() + offset), size);
    return text.substr(0, text.find('\0'));
}

// Texts separated by '|'; the last piece goes on as block data.
void BuildRequests(std::span<const uint8_t> d) {
    std::vector<std::string> texts;
    std::string current;
    size_t i = 0;
    // Stops once the sixth '|' is consumed, so i then points past it. Input "a|b" gives a, b and
    // four empty texts, with i at the end and no file.
    for (; i < d.size() && texts.size() < 6; ++i) {
        if (d[i] == '|') {
            texts.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(d[i]));
        }
    }
    texts.push_back(current);
    // Drops the empty piece pushed after a sixth separator, or pads shorter input with empty
    // texts.
    texts.resize(6);
    const AuthFields auth{texts[0], texts[1], texts[2]};
    // Mirrors the builders' rule for the MAC, user ID and password fields, which refuses an empty
    // MAC.
    const bool authFits = !auth.mac.empty() && TextFits(auth.mac, kMacFieldSize) &&
                          TextFits(auth.userId, kUserIdFieldSize) &&
                          CredentialsFit(auth.userId, auth.password);

    auto find = FindRequest{texts[0]}.Build();
    // Unlike the authenticated requests, find accepts an empty MAC.
    Check(find.Ok() == TextFits(texts[0], kMacFieldSize));
    if (find) {
        Check(find->size() == FindRequest::kLength && ReadField(*find, 8, 20) == texts[0]);
    }

    auto reboot = RebootRequest{auth}.Build();
    Check(reboot.Ok() == authFits);
    if (reboot) {
        Check(reboot->size() == RebootRequest::kLength);
        Check(ReadField(*reboot, 8, 20) == auth.mac && ReadField(*reboot, 28, 20) == auth.userId);
        // The rest of the datagram after the user ID field, which ends at byte 48, must be the
        // digest of the credentials.
        Check(std::string(reboot->begin() + 48, reboot->end()) ==
              IdPasswordDigest(auth.userId, auth.password));
    }

    // The last byte's low two bits pick the address setting, and the builder must refuse 3. Bits 4
    // and 5 set the ports.
    const uint8_t mode = d.empty() ? 0 : d.back();
    NetworkSetupRequest setup{
        auth, static_cast<AddressSetting>(mode % 4), texts[3], texts[4], texts[5], {}, {}};
    if (mode & 0x10) {
        // A set port is never 0: mode 0x10 gives 4112, and 255 × 257 = 65535 still fits.
        setup.webPort = static_cast<uint16_t>(mode * 257);
    }
    if (mode & 0x20) {
        setup.streamPort = static_cast<uint16_t>(mode * 31);
    }
    auto built = setup.Build();
    const bool addressesFit =
        setup.addressSetting != AddressSetting::kStatic ||
        (TextFits(texts[3], 16) && TextFits(texts[4], 16) && TextFits(texts[5], 16));
    // Only a static setting needs its three addresses to fit 16 bytes.
    Check(built.Ok() == (authFits && mode % 4 != 3 && addressesFit));
    if (built) {
        const Datagram& b = *built;
        Check(b.size() == NetworkSetupRequest::kLength && b[80] == mode % 4);
        // Byte 81 flags which ports were given: 1 for web, 2 for stream.
        Check(b[81] == ((setup.webPort ? 1 : 0) | (setup.streamPort ? 2 : 0)));
        if (setup.addressSetting == AddressSetting::kStatic) {
            Check(ReadField(b, 82, 16) == texts[3] && ReadField(b, 98, 16) == texts[4] &&
                  ReadField(b, 114, 16) == texts[5]);
        } else {
            // With no static addresses, bytes 82-129 must be zero.
            Check(std::all_of(b.begin() + 82, b.begin() + 130, [](uint8_t x) { return x == 0; }));
        }
    }

    std::span<const uint8_t> file = d.subspan(std::min(i, d.size()));
    // Limited to four blocks' worth of data. An empty file must be refused.
    if (authFits && file.size() <= 4 * kUpdateBlockSize) {
        auto blocks = UpdateBlockRequest::Split(auth, file);
        Check(blocks.Ok() == !file.empty());
        if (blocks) {
            size_t total = 0;
            for (const Datagram& block : *blocks) {
                Check(block.size() > UpdateBlockRequest::kHeadLength &&
                      block.size() <= UpdateBlockRequest::kHeadLength + kUpdateBlockSize);
                total += block.size() - UpdateBlockRequest::kHeadLength;
            }
            // The block payloads add up to the file, so no byte is lost or repeated.
            Check(total == file.size());
        }
    }
}

}  // namespace

// Each input is read both as a reply and as texts for the request builders.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> d(data, size);
    ParseReplies(d);
    BuildRequests(d);
    return 0;
}
