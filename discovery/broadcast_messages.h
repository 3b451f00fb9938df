#pragma once
// The datagrams of the discovery and setup protocol on UDP port 2999. Requests are built field by
// field (numbers big-endian, texts NUL-padded in fixed fields); replies are read from exactly the
// bytes received, never by overlaying a struct, and a text that does not fit its field is refused
// rather than cut.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/result.h"

namespace discovery {

inline constexpr uint16_t BROADCAST_PORT = 2999;

inline constexpr uint8_t kMagic = 0x82;
inline constexpr uint8_t kDirectionRequest = 1;
inline constexpr uint8_t kDirectionReply = 2;

inline constexpr uint8_t kCommandFind = 0xF1;
inline constexpr uint8_t kCommandNetworkSetup = 0xF2;
inline constexpr uint8_t kCommandFirmwareUpdate = 0xF3;
inline constexpr uint8_t kCommandReboot = 0xF4;
inline constexpr uint8_t kCommandBootAnnouncement = 0xF5;

inline constexpr uint8_t kSubFind = 0x01;
inline constexpr uint8_t kSubNetworkSetup = 0x02;
inline constexpr uint8_t kSubUpdateReady = 0x01;
inline constexpr uint8_t kSubUpdateStart = 0x03;
inline constexpr uint8_t kSubUpdateBlock = 0x04;
inline constexpr uint8_t kSubUpdateWrite = 0x05;
inline constexpr uint8_t kSubReset = 0x06;
inline constexpr uint8_t kSubReboot = 0x07;

// Reply kinds: 0xA0 plus the low nibble of the command.
inline constexpr uint8_t kKindNetworkSetup = 0xA2;
inline constexpr uint8_t kKindFirmwareUpdate = 0xA3;
inline constexpr uint8_t kKindReboot = 0xA4;
inline constexpr uint8_t kKindBootHello = 0xA5;

inline constexpr size_t kMacFieldSize = 20;
inline constexpr size_t kUserIdFieldSize = 20;
inline constexpr size_t kAddressFieldSize = 16;
inline constexpr size_t kFirmwareFieldSize = 20;
// The MAC filter or target that stands for every camera.
inline constexpr std::string_view kAllCameras = "00:00:00:00:00:00";

inline constexpr size_t kUpdateBlockSize = 1024;
// The block count is a 16-bit field.
inline constexpr size_t kMaxUpdateFileLength = size_t{65535} * kUpdateBlockSize;

using Datagram = std::vector<uint8_t>;

enum class BuildError {
    kNoTarget,  // an authenticated request without a target MAC
    kMacTooLong,
    kUserIdTooLong,
    kCredentialsTooLong,  // id, colon and password over the digest's 39 characters
    kAddressTooLong,
    kTextHasNul,
    kBadAddressSetting,
    kBadBlock,       // block number outside 1 to count, or more than 1024 data bytes
    kBadFileLength,  // empty, or too long for a 16-bit block count
    kBadFrame,       // frame type unknown, or payload wrong for the type
};

enum class ParseError {
    kNotReply,      // byte 0 not 0x82 or byte 1 not 2
    kTooShort,      // less than the 8-byte header
    kOtherMessage,  // command, sub-command or reply kind of another message
    kWrongLength,   // the message's exact length is not met
};

const char* ErrorText(BuildError error);
const char* ErrorText(ParseError error);

// MAC texts compare without regard to letter case.
bool SameMac(std::string_view a, std::string_view b);
// The MAC text in lower case: equal for two texts exactly when SameMac holds.
std::string MacKey(std::string_view mac);

// A MAC text that names one camera: six two-digit hexadecimal groups joined all by ':' or all by
// '-', and neither all zero (kAllCameras) nor the broadcast address ff:ff:ff:ff:ff:ff.
bool IsCameraMac(std::string_view mac);

struct BroadCastHeader {
    static constexpr size_t kSize = 8;

    uint8_t magic = kMagic;
    uint8_t direction = kDirectionRequest;
    uint8_t command = 0;
    uint8_t subCommand = 0;
    uint16_t length = 0;        // bytes behind the header
    uint8_t flags[2] = {0, 0};  // bytes 6 and 7

    void Write(std::span<uint8_t, kSize> out) const;
    // Nothing when fewer than 8 bytes are given.
    static std::optional<BroadCastHeader> Read(std::span<const uint8_t> datagram);
    bool IsReply() const { return magic == kMagic && direction == kDirectionReply; }
    bool operator==(const BroadCastHeader&) const = default;
};

// Offsets 8 to 79 of every authenticated request.
struct AuthFields {
    static constexpr size_t kOffset = 8;
    static constexpr size_t kSize = 72;

    // The target camera; kAllCameras addresses every camera and must be asked for, so an
    // empty target is refused rather than sent.
    std::string mac;
    std::string userId;
    std::string password;  // goes out only as its IdPasswordDigest
};

struct FindRequest {
    static constexpr size_t kLength = 28;

    std::string macFilter = std::string(kAllCameras);

    Result<Datagram, BuildError> Build() const;
};

enum class AddressSetting : uint8_t { kUnchanged = 0, kStatic = 1, kDynamic = 2 };

struct NetworkSetupRequest {
    static constexpr size_t kLength = 134;

    AuthFields auth;
    AddressSetting addressSetting = AddressSetting::kUnchanged;
    // Written only with AddressSetting::kStatic; the fields stay zero otherwise.
    std::string ipAddress;
    std::string subnetMask;
    std::string gateway;
    // A port that is set follows, with its bit in the port flags.
    std::optional<uint16_t> webPort;
    std::optional<uint16_t> streamPort;

    Result<Datagram, BuildError> Build() const;
};

struct RebootRequest {
    static constexpr size_t kLength = 80;

    AuthFields auth;

    Result<Datagram, BuildError> Build() const;
};

struct UpdateStartRequest {
    static constexpr size_t kLength = 84;

    AuthFields auth;
    uint32_t fileLength = 0;

    Result<Datagram, BuildError> Build() const;
};

struct UpdateBlockRequest {
    static constexpr size_t kHeadLength = 86;  // the data follows

    AuthFields auth;
    uint16_t blockCount = 0;
    uint16_t blockNumber = 0;       // from 1
    std::span<const uint8_t> data;  // at most 1024 bytes

    Result<Datagram, BuildError> Build() const;

    // (length - 1) / 1024 + 1; nothing for an empty file or one beyond 65535 blocks.
    static std::optional<uint16_t> BlockCount(size_t fileLength);
    // Every block of a file, 1024 data bytes each but the last.
    static Result<std::vector<Datagram>, BuildError> Split(const AuthFields& auth,
                                                           std::span<const uint8_t> file);
};

struct UpdateWriteRequest {
    static constexpr size_t kLength = 80;

    AuthFields auth;

    Result<Datagram, BuildError> Build() const;
};

// The 4-byte head of the framed TCP upload, and its payload.
struct UpdateFrame {
    static constexpr size_t kHeadSize = 4;
    static constexpr uint8_t kMarker = '$';
    static constexpr uint8_t kTypeData = 0;
    static constexpr uint8_t kTypeRequestUpdate = 1;
    static constexpr uint8_t kTypeUpdate = 2;
    static constexpr uint8_t kAnswerSucceeded = 0xA1;

    uint8_t type = kTypeData;
    std::span<const uint8_t> payload;  // 1 to 1024 bytes for data frames, none otherwise

    Result<Datagram, BuildError> Build() const;
    // The camera's 4-byte answer to a frame of type 1 or 2.
    static bool AnswerSucceeded(std::span<const uint8_t> answer);
};

enum class AddressMode : uint8_t { kNotReported = 0, kStatic = 1, kDynamic = 2 };

struct FindReply {
    static constexpr size_t kLength = 124;

    uint8_t boardNibble = 0;  // high nibble of byte 8
    std::string mac;
    std::string firmwareVersion;
    std::string ipAddress;
    std::string subnetMask;
    std::string gateway;
    AddressMode addressMode = AddressMode::kNotReported;
    uint16_t streamPort = 0;
    uint16_t webPort = 0;

    bool FromCamera(std::string_view cameraMac) const { return SameMac(mac, cameraMac); }
    // Exactly 124 bytes; the length field is not read.
    static Result<FindReply, ParseError> Parse(std::span<const uint8_t> datagram);
};

// The start that every reply but FindReply shares. Bytes beyond a short datagram read as 0,
// and its MAC only when the datagram holds the whole MAC field, so nothing is ever read from
// outside the datagram.
struct ReplyStart {
    static constexpr size_t kMacEnd = 30;

    BroadCastHeader header;
    uint8_t kind = 0;
    uint8_t result = 0;
    std::optional<std::string> mac;

    bool FromCamera(std::string_view cameraMac) const {
        return mac.has_value() && SameMac(*mac, cameraMac);
    }
};

struct NetworkSetupReply : ReplyStart {
    static constexpr size_t kLength = 30;
    // Exactly 30 bytes; the reply kind is not looked at.
    static Result<NetworkSetupReply, ParseError> Parse(std::span<const uint8_t> datagram);
};

struct RebootReply : ReplyStart {
    // Any length; the reply kind is not looked at.
    static Result<RebootReply, ParseError> Parse(std::span<const uint8_t> datagram);
};

struct ResetReply : ReplyStart {
    static Result<ResetReply, ParseError> Parse(std::span<const uint8_t> datagram);
};

struct BootHello : ReplyStart {
    // Command F5 with any sub-command and reply kind 0xA5; any length.
    static Result<BootHello, ParseError> Parse(std::span<const uint8_t> datagram);
};

struct UpdateReadyReply : ReplyStart {
    static constexpr size_t kLength = 32;

    bool notSupported = false;  // bytes 6 and 7 both 1
    uint16_t tcpPort = 0;       // of the framed upload

    static Result<UpdateReadyReply, ParseError> Parse(std::span<const uint8_t> datagram);
};

struct UpdateStepReply : ReplyStart {
    // F3 with sub-command 3, 4 or 5 and reply kind 0xA3; any length.
    static Result<UpdateStepReply, ParseError> Parse(std::span<const uint8_t> datagram);
};

}  // namespace discovery
