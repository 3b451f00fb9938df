/*
 * Turns the request structs into datagrams and reads reply datagrams back into structs. Every UDP
 * request starts from NewRequest, a zero-filled buffer of the message's full length with its
 * 8-byte header already written, and each field is then put at its fixed offset. Authenticated
 * requests run CheckAuth before any bytes exist and PutAuth afterwards, so a failed check returns
 * only an error. Replies pass ReplyHeader, then a command and sub-command test, then an optional
 * exact-length test, and only then are read through Reader, which treats bytes past the end as
 * zero. MAC texts are compared and keyed by ASCII lower-casing.
 */
#include "discovery/broadcast_messages.h"

#include <algorithm>
#include <cstring>

#include "discovery/id_password_digest.h"

namespace discovery {
namespace {

constexpr size_t kMacOffset = 8;
constexpr size_t kUserIdOffset = 28;
constexpr size_t kDigestOffset = 48;
constexpr size_t kReplyMacOffset = 10;

// A zeroed request with its header.
Datagram NewRequest(uint8_t command, uint8_t subCommand, size_t totalLength) {
    // The zero fill pads short texts and leaves unset fields zero, since PutText writes no
    // terminator. The length field counts only the bytes after the header: FindRequest's 28 bytes
    // give 20.
    Datagram bytes(totalLength, 0);
    BroadCastHeader header;
    header.direction = kDirectionRequest;
    header.command = command;
    header.subCommand = subCommand;
    header.length = static_cast<uint16_t>(totalLength - BroadCastHeader::kSize);
    header.Write(std::span<uint8_t, BroadCastHeader::kSize>(bytes.data(), BroadCastHeader::kSize));
    return bytes;
}

// Big-endian: 0x0BB8 goes out as 0x0B, then 0xB8. The vector index is not checked, so the caller
// keeps offset + 1 inside bytes.
void PutBe16(Datagram& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<uint8_t>(value);
}

// The high half goes first, so 0x00012345 is written as 00 01 23 45.
void PutBe32(Datagram& bytes, size_t offset, uint32_t value) {
    PutBe16(bytes, offset, static_cast<uint16_t>(value >> 16));
    PutBe16(bytes, offset + 2, static_cast<uint16_t>(value));
}

// Characters only, no terminator: a text that fills its field has none.
void PutText(Datagram& bytes, size_t offset, std::string_view text) {
    // Relies on an earlier CheckText having kept text.size() within the field. A 20-character MAC
    // fills bytes 8 to 27, and the next field starts right after it.
    std::memcpy(bytes.data() + offset, text.data(), text.size());
}

std::optional<BuildError> CheckText(std::string_view text, size_t fieldSize, BuildError tooLong) {
    // The NUL test comes before the length test, so a text that is too long and also holds a NUL
    // reports kTextHasNul. A text exactly fieldSize long passes.
    if (text.find('\0') != std::string_view::npos) {
        return BuildError::kTextHasNul;
    }
    if (text.size() > fieldSize) {
        return tooLong;
    }
    return std::nullopt;
}

std::optional<BuildError> CheckAuth(const AuthFields& auth) {
    // The order of checks decides which error a caller sees: an empty MAC, then the MAC and user
    // id fields, then the password. The password has no field of its own, so it is tested only for
    // NUL and, together with the user id, by CredentialsFit.
    if (auth.mac.empty()) {
        return BuildError::kNoTarget;
    }
    if (auto error = CheckText(auth.mac, kMacFieldSize, BuildError::kMacTooLong)) {
        return error;
    }
    if (auto error = CheckText(auth.userId, kUserIdFieldSize, BuildError::kUserIdTooLong)) {
        return error;
    }
    if (auth.password.find('\0') != std::string::npos) {
        return BuildError::kTextHasNul;
    }
    if (!CredentialsFit(auth.userId, auth.password)) {
        return BuildError::kCredentialsTooLong;
    }
    return std::nullopt;
}

// Checked by CheckAuth first. The digest goes in last.
void PutAuth(Datagram& bytes, const AuthFields& auth) {
    // Layout: MAC at 8 to 27, user id at 28 to 47, digest text from 48. The user id goes out as
    // typed.
    PutText(bytes, kMacOffset, auth.mac);
    PutText(bytes, kUserIdOffset, auth.userId);
    IdPasswordDigest(auth.userId, auth.password,
                     std::span<char, kDigestTextLength>(
                         reinterpret_cast<char*>(bytes.data() + kDigestOffset), kDigestTextLength));
}

Result<Datagram, BuildError> AuthOnly(const AuthFields& auth, uint8_t command, uint8_t subCommand,
                                      size_t length) {
    // Serves the requests whose body past the auth fields is empty or is filled in by the caller
    // after a success. On failure no datagram is built.
    if (auto error = CheckAuth(auth)) {
        return *error;
    }
    Datagram bytes = NewRequest(command, subCommand, length);
    PutAuth(bytes, auth);
    return bytes;
}

// Reads a datagram as if it were followed by zeros, so no offset reaches past what arrived.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    // An out-of-range offset reads as 0: Be16(122) on a 123-byte datagram gives the real byte 122
    // as the high byte and 0 as the low byte.
    uint8_t Byte(size_t offset) const { return offset < m_bytes.size() ? m_bytes[offset] : 0; }
    uint16_t Be16(size_t offset) const {
        return static_cast<uint16_t>(Byte(offset) << 8 | Byte(offset + 1));
    }
    // Up to the first NUL within the field; a full field is read in full.
    std::string Text(size_t offset, size_t fieldSize) const {
        std::string text;
        // Stops at the field end, the datagram end or a NUL, whichever comes first. A 20-byte
        // field with no NUL yields all 20 characters, and a field wholly past the datagram yields
        // an empty string.
        for (size_t i = offset; i < offset + fieldSize && i < m_bytes.size() && m_bytes[i] != 0;
             ++i) {
            text.push_back(static_cast<char>(m_bytes[i]));
        }
        return text;
    }

private:
    std::span<const uint8_t> m_bytes;
};

Result<BroadCastHeader, ParseError> ReplyHeader(std::span<const uint8_t> datagram) {
    // Magic and direction are tested on the first two bytes before the size check. A 1-byte
    // datagram is therefore kNotReply, while 2 to 7 bytes with the right start are kTooShort.
    if (datagram.size() < 2 || datagram[0] != kMagic || datagram[1] != kDirectionReply) {
        return ParseError::kNotReply;
    }
    std::optional<BroadCastHeader> header = BroadCastHeader::Read(datagram);
    if (!header) {
        return ParseError::kTooShort;
    }
    return *header;
}

ReplyStart ReadStart(const BroadCastHeader& header, std::span<const uint8_t> datagram) {
    Reader reader(datagram);
    ReplyStart start;
    start.header = header;
    // Bytes 8 and 9 read as 0 when absent. The MAC field spans bytes 10 to 29, so a 29-byte reply
    // leaves mac empty and makes FromCamera false.
    start.kind = reader.Byte(8);
    start.result = reader.Byte(9);
    if (datagram.size() >= ReplyStart::kMacEnd) {
        start.mac = reader.Text(kReplyMacOffset, kMacFieldSize);
    }
    return start;
}

// The header, then command and sub-command (any sub-command when wantSub is empty), then the
// exact length when one is given: the order in which readers check a reply.
template <class T>
Result<T, ParseError> ParseStart(std::span<const uint8_t> datagram, uint8_t command,
                                 std::optional<uint8_t> wantSub, size_t exactLength = 0) {
    auto header = ReplyHeader(datagram);
    if (!header) {
        return header.Error();
    }
    // An empty wantSub skips the sub-command test.
    if (header->command != command || (wantSub && header->subCommand != *wantSub)) {
        return ParseError::kOtherMessage;
    }
    // An exactLength of 0 accepts any length.
    if (exactLength != 0 && datagram.size() != exactLength) {
        return ParseError::kWrongLength;
    }
    T reply;
    // Assigns only the ReplyStart base. Fields that T adds keep their defaults for the caller to
    // fill.
    static_cast<ReplyStart&>(reply) = ReadStart(*header, datagram);
    return reply;
}

}  // namespace

const char* ErrorText(BuildError error) {
    switch (error) {
        case BuildError::kNoTarget:
            return "no target MAC";
        case BuildError::kMacTooLong:
            return "MAC text longer than its field";
        case BuildError::kUserIdTooLong:
            return "user id longer than its field";
        case BuildError::kCredentialsTooLong:
            return "user id and password longer than the digest allows";
        case BuildError::kAddressTooLong:
            return "address text longer than its field";
        case BuildError::kTextHasNul:
            return "text holds a NUL character";
        case BuildError::kBadAddressSetting:
            return "unknown address setting";
        case BuildError::kBadBlock:
            return "block number or size out of range";
        case BuildError::kBadFileLength:
            return "file empty or too long";
        case BuildError::kBadFrame:
            return "frame type or payload size out of range";
    }
    // Reached only for a value outside the enumerators, such as one produced by a cast.
    return "unknown";
}

const char* ErrorText(ParseError error) {
    switch (error) {
        case ParseError::kNotReply:
            return "not a reply";
        case ParseError::kTooShort:
            return "shorter than the header";
        case ParseError::kOtherMessage:
            return "another message";
        case ParseError::kWrongLength:
            return "wrong length";
    }
    return "unknown";
}

bool SameMac(std::string_view a, std::string_view b) {
    // Lower-cases ASCII letters only, and texts of different lengths never match. "aa:bb" and
    // "AA:BB" match, but "aa:bb" and "aa:bb " do not.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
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

bool IsCameraMac(std::string_view mac) {
    constexpr size_t kGroups = 6;
    // Six two-digit groups and five separators make 17 characters.
    if (mac.size() != kGroups * 3 - 1) {
        return false;
    }
    // The third character chooses the separator, and each later group must be preceded by that
    // same character, so "aa:bb-cc:dd:ee:ff" is refused.
    const char separator = mac[2];
    if (separator != ':' && separator != '-') {
        return false;
    }
    auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    bool allZero = true;
    bool allOnes = true;
    for (size_t group = 0; group < kGroups; ++group) {
        const size_t at = group * 3;
        if (!hex(mac[at]) || !hex(mac[at + 1]) || (group > 0 && mac[at - 1] != separator)) {
            return false;
        }
        // Tracks across all twelve digits whether every digit is '0' or every digit is f or F.
        // This catches kAllCameras and the broadcast address with either separator and in any
        // letter case.
        for (size_t i = at; i < at + 2; ++i) {
            allZero = allZero && mac[i] == '0';
            allOnes = allOnes && (mac[i] == 'f' || mac[i] == 'F');
        }
    }
    return !allZero && !allOnes;
}

void BroadCastHeader::Write(std::span<uint8_t, kSize> out) const {
    out[0] = magic;
    out[1] = direction;
    out[2] = command;
    out[3] = subCommand;
    // The length goes high byte first. Magic is written from the field, which defaults to kMagic.
    out[4] = static_cast<uint8_t>(length >> 8);
    out[5] = static_cast<uint8_t>(length);
    out[6] = flags[0];
    out[7] = flags[1];
}

std::optional<BroadCastHeader> BroadCastHeader::Read(std::span<const uint8_t> datagram) {
    // Accepts any 8 bytes without testing magic or direction; ReplyHeader makes those tests before
    // calling here.
    if (datagram.size() < kSize) {
        return std::nullopt;
    }
    BroadCastHeader header;
    header.magic = datagram[0];
    header.direction = datagram[1];
    header.command = datagram[2];
    header.subCommand = datagram[3];
    header.length = static_cast<uint16_t>(datagram[4] << 8 | datagram[5]);
    header.flags[0] = datagram[6];
    header.flags[1] = datagram[7];
    return header;
}

Result<Datagram, BuildError> FindRequest::Build() const {
    // An empty filter passes and leaves bytes 8 to 27 zero. The default filter is kAllCameras.
    if (auto error = CheckText(macFilter, kMacFieldSize, BuildError::kMacTooLong)) {
        return *error;
    }
    Datagram bytes = NewRequest(kCommandFind, kSubFind, kLength);
    PutText(bytes, kMacOffset, macFilter);
    return bytes;
}

Result<Datagram, BuildError> NetworkSetupRequest::Build() const {
    // Tested first because a cast can put any uint8_t value into AddressSetting, so a value
    // outside 0 to 2 is refused before the credentials are looked at.
    if (addressSetting != AddressSetting::kUnchanged && addressSetting != AddressSetting::kStatic &&
        addressSetting != AddressSetting::kDynamic) {
        return BuildError::kBadAddressSetting;
    }
    if (auto error = CheckAuth(auth)) {
        return *error;
    }
    const bool addresses = addressSetting == AddressSetting::kStatic;
    // The address texts are checked and written only for kStatic. With other settings they are
    // ignored, even when too long.
    if (addresses) {
        for (const std::string* text : {&ipAddress, &subnetMask, &gateway}) {
            if (auto error = CheckText(*text, kAddressFieldSize, BuildError::kAddressTooLong)) {
                return *error;
            }
        }
    }
    Datagram bytes = NewRequest(kCommandNetworkSetup, kSubNetworkSetup, kLength);
    PutAuth(bytes, auth);
    // After the auth fields come the setting at 80, the port flags at 81 (bit 0 web, bit 1
    // stream), then IP, mask and gateway in 16-byte fields at 82, 98 and 114. The stream port is
    // at 130 and the web port at 132, ending at 134. A web port of 80 alone gives flags 0x01 and
    // bytes 132 to 133 of 00 50.
    bytes[80] = static_cast<uint8_t>(addressSetting);
    bytes[81] = static_cast<uint8_t>((webPort ? 0x01 : 0) | (streamPort ? 0x02 : 0));
    if (addresses) {
        PutText(bytes, 82, ipAddress);
        PutText(bytes, 98, subnetMask);
        PutText(bytes, 114, gateway);
    }
    if (streamPort) {
        PutBe16(bytes, 130, *streamPort);
    }
    if (webPort) {
        PutBe16(bytes, 132, *webPort);
    }
    return bytes;
}

Result<Datagram, BuildError> RebootRequest::Build() const {
    return AuthOnly(auth, kCommandReboot, kSubReboot, kLength);
}

Result<Datagram, BuildError> UpdateStartRequest::Build() const {
    // The length goes to bytes 80 to 83 only after the auth check has passed; otherwise the error
    // passes through untouched.
    auto bytes = AuthOnly(auth, kCommandFirmwareUpdate, kSubUpdateStart, kLength);
    if (bytes) {
        PutBe32(bytes.Value(), 80, fileLength);
    }
    return bytes;
}

Result<Datagram, BuildError> UpdateBlockRequest::Build() const {
    // Block numbers count from 1, so 0 and any number above blockCount are refused. Empty data
    // passes here, unlike in a data frame.
    if (blockCount == 0 || blockNumber == 0 || blockNumber > blockCount ||
        data.size() > kUpdateBlockSize) {
        return BuildError::kBadBlock;
    }
    // The total is 86 bytes plus the data, so a full 1024-byte block is 1110 bytes and its header
    // length field reads 1102. Count, number and data size sit at 80, 82 and 84, with the data
    // from 86.
    auto bytes = AuthOnly(auth, kCommandFirmwareUpdate, kSubUpdateBlock, kHeadLength + data.size());
    if (bytes) {
        Datagram& out = bytes.Value();
        PutBe16(out, 80, blockCount);
        PutBe16(out, 82, blockNumber);
        PutBe16(out, 84, static_cast<uint16_t>(data.size()));
        std::copy(data.begin(), data.end(), out.begin() + kHeadLength);
    }
    return bytes;
}

std::optional<uint16_t> UpdateBlockRequest::BlockCount(size_t fileLength) {
    if (fileLength == 0 || fileLength > kMaxUpdateFileLength) {
        return std::nullopt;
    }
    // Rounds up: 1024 bytes give 1 block, 1025 give 2 and 2500 give 3. The upper bound keeps the
    // result within 16 bits.
    return static_cast<uint16_t>((fileLength - 1) / kUpdateBlockSize + 1);
}

Result<std::vector<Datagram>, BuildError> UpdateBlockRequest::Split(const AuthFields& auth,
                                                                    std::span<const uint8_t> file) {
    std::optional<uint16_t> count = BlockCount(file.size());
    if (!count) {
        return BuildError::kBadFileLength;
    }
    std::vector<Datagram> blocks;
    blocks.reserve(*count);
    for (uint16_t number = 1; number <= *count; ++number) {
        // For a 2500-byte file the offsets are 0, 1024 and 2048, and the last block takes the
        // remaining 452 bytes.
        size_t offset = size_t{number - 1u} * kUpdateBlockSize;
        UpdateBlockRequest block{
            auth, *count, number,
            file.subspan(offset, std::min(kUpdateBlockSize, file.size() - offset))};
        auto bytes = block.Build();
        // The first block's Build carries the auth check, so bad credentials end the split before
        // any block is kept.
        if (!bytes) {
            return bytes.Error();
        }
        blocks.push_back(std::move(bytes).Value());
    }
    return blocks;
}

Result<Datagram, BuildError> UpdateWriteRequest::Build() const {
    return AuthOnly(auth, kCommandFirmwareUpdate, kSubUpdateWrite, kLength);
}

Result<Datagram, BuildError> UpdateFrame::Build() const {
    // Data frames need 1 to 1024 payload bytes, and the two request types need none. Any other
    // type is refused.
    const bool data = type == kTypeData;
    if ((type != kTypeData && type != kTypeRequestUpdate && type != kTypeUpdate) ||
        (data && (payload.empty() || payload.size() > kUpdateBlockSize)) ||
        (!data && !payload.empty())) {
        return BuildError::kBadFrame;
    }
    // The head is '$', the type, then the payload size big-endian. A 1024-byte data frame is 1028
    // bytes, with bytes 2 to 3 reading 04 00.
    Datagram bytes(kHeadSize + payload.size(), 0);
    bytes[0] = kMarker;
    bytes[1] = type;
    PutBe16(bytes, 2, static_cast<uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), bytes.begin() + kHeadSize);
    return bytes;
}

bool UpdateFrame::AnswerSucceeded(std::span<const uint8_t> answer) {
    // Only byte 1 is compared, and only once at least the 4 head bytes have arrived.
    return answer.size() >= kHeadSize && answer[1] == kAnswerSucceeded;
}

Result<FindReply, ParseError> FindReply::Parse(std::span<const uint8_t> datagram) {
    // Written out instead of going through ParseStart because FindReply does not derive from
    // ReplyStart and takes only the high nibble of byte 8.
    auto header = ReplyHeader(datagram);
    if (!header) {
        return header.Error();
    }
    if (header->command != kCommandFind || header->subCommand != kSubFind) {
        return ParseError::kOtherMessage;
    }
    if (datagram.size() != kLength) {
        return ParseError::kWrongLength;
    }
    Reader reader(datagram);
    FindReply reply;
    reply.boardNibble = reader.Byte(8) >> 4;
    reply.mac = reader.Text(10, kMacFieldSize);
    reply.firmwareVersion = reader.Text(50, kFirmwareFieldSize);
    reply.ipAddress = reader.Text(70, kAddressFieldSize);
    reply.subnetMask = reader.Text(86, kAddressFieldSize);
    reply.gateway = reader.Text(102, kAddressFieldSize);
    // The address mode is taken only when byte 118 is 0 and byte 119 is 1 or 2. Anything else,
    // such as 00 03, leaves kNotReported.
    const uint8_t mode = reader.Byte(119);
    if (reader.Byte(118) == 0 && (mode == 1 || mode == 2)) {
        reply.addressMode = static_cast<AddressMode>(mode);
    }
    // The ports are big-endian at 120 and 122, the last four of the 124 bytes.
    reply.streamPort = reader.Be16(120);
    reply.webPort = reader.Be16(122);
    return reply;
}

Result<NetworkSetupReply, ParseError> NetworkSetupReply::Parse(std::span<const uint8_t> datagram) {
    return ParseStart<NetworkSetupReply>(datagram, kCommandNetworkSetup, kSubNetworkSetup, kLength);
}

Result<RebootReply, ParseError> RebootReply::Parse(std::span<const uint8_t> datagram) {
    // Reboot and reset replies share command F4 and differ only in sub-command, 7 for reboot and 6
    // for reset.
    return ParseStart<RebootReply>(datagram, kCommandReboot, kSubReboot);
}

Result<ResetReply, ParseError> ResetReply::Parse(std::span<const uint8_t> datagram) {
    return ParseStart<ResetReply>(datagram, kCommandReboot, kSubReset);
}

Result<BootHello, ParseError> BootHello::Parse(std::span<const uint8_t> datagram) {
    auto hello = ParseStart<BootHello>(datagram, kCommandBootAnnouncement, std::nullopt);
    // The kind byte is tested after the common checks. A reply shorter than 9 bytes reads kind 0
    // and is refused as kOtherMessage.
    if (hello && hello->kind != kKindBootHello) {
        return ParseError::kOtherMessage;
    }
    return hello;
}

Result<UpdateReadyReply, ParseError> UpdateReadyReply::Parse(std::span<const uint8_t> datagram) {
    auto reply =
        ParseStart<UpdateReadyReply>(datagram, kCommandFirmwareUpdate, kSubUpdateReady, kLength);
    if (reply) {
        UpdateReadyReply& ready = reply.Value();
        // Both flag bytes must be 1 for notSupported. The TCP port comes from bytes 30 and 31 of
        // the exact 32.
        ready.notSupported = ready.header.flags[0] == 1 && ready.header.flags[1] == 1;
        ready.tcpPort = Reader(datagram).Be16(30);
    }
    return reply;
}

Result<UpdateStepReply, ParseError> UpdateStepReply::Parse(std::span<const uint8_t> datagram) {
    auto reply = ParseStart<UpdateStepReply>(datagram, kCommandFirmwareUpdate, std::nullopt);
    if (!reply) {
        return reply;
    }
    const uint8_t sub = reply->header.subCommand;
    // Accepts sub-commands 3 to 5 (the start, block and write steps) and requires kind 0xA3. A
    // ready reply, sub-command 1, is refused here.
    if (sub < kSubUpdateStart || sub > kSubUpdateWrite || reply->kind != kKindFirmwareUpdate) {
        return ParseError::kOtherMessage;
    }
    return reply;
}

}  // namespace discovery
