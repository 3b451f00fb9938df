/*
 * Checks the discovery protocol's datagram builders and parsers against expected bytes written out
 * field by field. A small Bytes builder assembles each expected datagram from hex pairs,
 * fixed-width NUL-padded text fields and raw spans. Request tests call each request's Build and
 * compare the Result with the expected bytes, or with the BuildError it must return. Reply tests
 * feed hand-made datagrams to each reply's Parse and check the decoded fields or the ParseError.
 * Table-driven cases carry a name that is streamed into every failure message.
 */
#include "discovery/broadcast_messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace discovery {
namespace {

using namespace std::string_literals;

// Expected datagrams are written as consecutive fields of stated widths, so a wrong offset in
// the code shows up as a shifted field here.
class Bytes {
public:
    // Reads the text as two-digit hex pairs and appends one byte per pair, skipping spaces between
    // pairs. A pair is always the two characters starting at i, so digits must come in pairs with
    // spaces only between them.
    Bytes& Hex(std::string_view hex) {
        for (size_t i = 0; i < hex.size();) {
            if (hex[i] == ' ') {
                ++i;
                continue;
            }
            m_bytes.push_back(static_cast<uint8_t>(
                std::strtoul(std::string(hex.substr(i, 2)).c_str(), nullptr, 16)));
            i += 2;
        }
        return *this;
    }
    // The text, then NULs up to the field's size.
    Bytes& Field(std::string_view text, size_t size) {
        // A text longer than its field is reported as a test failure; the text must fit its field.
        EXPECT_LE(text.size(), size);
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        // Pads with NULs so the field takes exactly size bytes, e.g. Field("admin", 20) appends 5
        // letters and 15 zeros.
        m_bytes.resize(m_bytes.size() + size - text.size(), 0);
        return *this;
    }
    // An empty text padded to count, so count zero bytes.
    Bytes& Zeros(size_t count) { return Field("", count); }
    Bytes& Raw(std::span<const uint8_t> bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Datagram Done() const { return m_bytes; }

private:
    Datagram m_bytes;
};

// Written in upper case while several replies below carry lower-case MACs, so FromCamera checks
// against it also exercise case-insensitive matching.
const char kMac[] = "00:1A:2B:3C:4D:5E";
// python3 -c "import hashlib; print(hashlib.md5(b'admin:brelk').hexdigest())"
const char kAdminDigest[] = "f493be9dd5ca43a982158a90ff9d4625";

// Target MAC, user id and password used by many requests below.
AuthFields Admin() {
    return AuthFields{kMac, "admin", "brelk"};
}

// The 72 bytes that Admin() is expected to become in each authenticated request: the MAC in 20,
// the user id in 20, and the hex digest of "admin:brelk" in 32.
Bytes AdminAuth() {
    return Bytes().Field(kMac, 20).Field("admin", 20).Field(kAdminDigest, 32);
}

// Bytes 0 to 7 hold the header's fields in order, with the 16-bit value big-endian (0x1234 as 12
// 34). Read refuses fewer than 8 bytes, and IsReply holds for the direction byte 2 given here.
TEST(BroadCastHeader, WritesAndReadsEveryField) {
    BroadCastHeader header{0x82, 2, 0xF3, 0x01, 0x1234, {1, 1}};
    uint8_t out[8];
    header.Write(out);
    EXPECT_EQ(Datagram(out, out + 8), Bytes().Hex("82 02 F3 01 12 34 01 01").Done());
    EXPECT_EQ(BroadCastHeader::Read(out), header);
    EXPECT_FALSE(BroadCastHeader::Read(std::span(out, 7)));
    EXPECT_TRUE(header.IsReply());
}

// In a setup request the byte after the auth is the address setting, and the next marks which
// ports change: 1 for the web port, 2 for the stream port, 03 for both. The stream port then the
// web port follow big-endian, so 554 is 02 2A and 8080 is 1F 90. A dynamic setting leaves the
// address texts zero even when they are given.
TEST(Requests, BuildByteForByte) {
    const std::vector<uint8_t> block(1024, 0x5A);
    const uint8_t payload[3] = {1, 2, 3};
    // The length bytes at 4 and 5 count everything after the 8-byte header. A find request carries
    // a 20-byte MAC, hence 00 14. A setup request carries 72 auth bytes, 2 flag bytes, three
    // 16-byte addresses and two ports: 72 + 2 + 48 + 4 = 126, hence 00 7E.
    const struct {
        const char* name;
        // Built while the array is initialized, so every case is built before any is checked.
        Result<Datagram, BuildError> built;
        // Update requests add to the 72 auth bytes in the same way: 72 + 4 = 76 (4C) for a start,
        // and 72 + 6 + 3 = 81 (51) for a 3-byte block. A full block gives 72 + 6 + 1024 = 1102 (04
        // 4E). A block's six bytes are the block count, block number and data length, two bytes
        // each.
        Datagram expected;
    } cases[] = {
        {"find every camera", FindRequest{}.Build(),
         Bytes().Hex("82 01 F1 01 00 14 00 00").Field("00:00:00:00:00:00", 20).Done()},
        {"find one camera", FindRequest{"00:1a:2b:3c:4d:5e"}.Build(),
         Bytes().Hex("82 01 F1 01 00 14 00 00").Field("00:1a:2b:3c:4d:5e", 20).Done()},
        {"find with a MAC filling its field", FindRequest{std::string(20, 'M')}.Build(),
         Bytes().Hex("82 01 F1 01 00 14 00 00").Field(std::string(20, 'M'), 20).Done()},
        {"web port only",
         NetworkSetupRequest{Admin(), AddressSetting::kUnchanged, "", "", "", 8080, {}}.Build(),
         Bytes()
             .Hex("82 01 F2 02 00 7E 00 00")
             .Raw(AdminAuth().Done())
             .Hex("00 01")
             .Zeros(48)
             .Hex("00 00 1F 90")
             .Done()},
        {"stream port only",
         NetworkSetupRequest{Admin(), AddressSetting::kUnchanged, "", "", "", {}, 3554}.Build(),
         Bytes()
             .Hex("82 01 F2 02 00 7E 00 00")
             .Raw(AdminAuth().Done())
             .Hex("00 02")
             .Zeros(48)
             .Hex("0D E2 00 00")
             .Done()},
        {"static address and both ports",
         NetworkSetupRequest{Admin(), AddressSetting::kStatic, "198.51.100.23", "255.255.255.0",
                             "198.51.100.1", 80, 554}
             .Build(),
         Bytes()
             .Hex("82 01 F2 02 00 7E 00 00")
             .Raw(AdminAuth().Done())
             .Hex("01 03")
             .Field("198.51.100.23", 16)
             .Field("255.255.255.0", 16)
             .Field("198.51.100.1", 16)
             .Hex("02 2A 00 50")
             .Done()},
        {"switch to dynamic: the address texts stay zero",
         NetworkSetupRequest{Admin(),
                             AddressSetting::kDynamic,
                             "198.51.100.23",
                             "255.255.255.0",
                             "198.51.100.1",
                             {},
                             {}}
             .Build(),
         Bytes()
             .Hex("82 01 F2 02 00 7E 00 00")
             .Raw(AdminAuth().Done())
             .Hex("02 00")
             .Zeros(52)
             .Done()},
        {"16-character address texts fill their fields",
         NetworkSetupRequest{Admin(), AddressSetting::kStatic, "1234567890123456", "", "", {}, {}}
             .Build(),
         Bytes()
             .Hex("82 01 F2 02 00 7E 00 00")
             .Raw(AdminAuth().Done())
             .Hex("01 00")
             .Field("1234567890123456", 16)
             .Zeros(36)
             .Done()},
        {"reboot", RebootRequest{Admin()}.Build(),
         Bytes().Hex("82 01 F4 07 00 48 00 00").Raw(AdminAuth().Done()).Done()},
        {"reboot of every camera with a 20-character id",
         RebootRequest{{"00:00:00:00:00:00", std::string(20, 'u'), ""}}.Build(),
         Bytes()
             .Hex("82 01 F4 07 00 48 00 00")
             .Field("00:00:00:00:00:00", 20)
             .Field(std::string(20, 'u'), 20)
             // python3 -c "import hashlib; print(hashlib.md5(b'u'*20+b':').hexdigest())"
             .Field("719cc1f785c68d0010aad71294504fc9", 32)
             .Done()},
        {"update start", UpdateStartRequest{Admin(), 0x01020304}.Build(),
         Bytes().Hex("82 01 F3 03 00 4C 00 00").Raw(AdminAuth().Done()).Hex("01 02 03 04").Done()},
        {"update block", UpdateBlockRequest{Admin(), 2, 2, std::span(payload)}.Build(),
         Bytes()
             .Hex("82 01 F3 04 00 51 00 00")
             .Raw(AdminAuth().Done())
             .Hex("00 02 00 02 00 03")
             .Hex("01 02 03")
             .Done()},
        {"full update block", UpdateBlockRequest{Admin(), 1, 1, block}.Build(),
         Bytes()
             .Hex("82 01 F3 04 04 4E 00 00")
             .Raw(AdminAuth().Done())
             .Hex("00 01 00 01 04 00")
             .Raw(block)
             .Done()},
        {"update write", UpdateWriteRequest{Admin()}.Build(),
         Bytes().Hex("82 01 F3 05 00 48 00 00").Raw(AdminAuth().Done()).Done()},
        {"frame: request update", UpdateFrame{UpdateFrame::kTypeRequestUpdate, {}}.Build(),
         Bytes().Hex("24 01 00 00").Done()},
        {"frame: update", UpdateFrame{UpdateFrame::kTypeUpdate, {}}.Build(),
         Bytes().Hex("24 02 00 00").Done()},
        {"frame: data", UpdateFrame{UpdateFrame::kTypeData, payload}.Build(),
         Bytes().Hex("24 00 00 03 01 02 03").Done()},
    };
    for (const auto& c : cases) {
        // ASSERT stops at the first case that failed to build, naming it and its error, so Value()
        // is only compared on a built Result.
        ASSERT_TRUE(c.built.Ok()) << c.name << ": " << ErrorText(c.built.Error());
        EXPECT_EQ(c.built.Value(), c.expected) << c.name;
    }
}

// Each case must fail with exactly the named BuildError. The limits exercised are 20 characters
// for the MAC and the user id, and 16 for an address text. Block data must be 1 to 1024 bytes, and
// the block number must run from 1 to the block count. User id, colon and password together may be
// at most 39.
TEST(Requests, RefuseWhatDoesNotFit) {
    // One byte over the largest block and data frame payload.
    const std::vector<uint8_t> tooBig(1025, 0);
    // A user id at its 20-character limit, paired below with passwords of 19 and 18.
    const std::string id20(20, 'u');
    // The "s literals keep an embedded NUL that a plain C string would end at, so the NUL reaches
    // the builder and must be refused.
    const struct {
        const char* name;
        Result<Datagram, BuildError> built;
        BuildError error;
    } cases[] = {
        {"MAC filter of 21", FindRequest{std::string(21, 'M')}.Build(), BuildError::kMacTooLong},
        {"NUL in the MAC filter", FindRequest{"00:1A\0"s}.Build(), BuildError::kTextHasNul},
        {"no target", RebootRequest{{"", "admin", "brelk"}}.Build(), BuildError::kNoTarget},
        {"target MAC of 21", RebootRequest{{std::string(21, 'M'), "admin", "x"}}.Build(),
         BuildError::kMacTooLong},
        {"user id of 21", RebootRequest{{kMac, std::string(21, 'u'), ""}}.Build(),
         BuildError::kUserIdTooLong},
        // 20 + 1 + 19 = 40 characters: the digest would be of a cut text.
        {"id and password of 40", RebootRequest{{kMac, id20, std::string(19, 'p')}}.Build(),
         BuildError::kCredentialsTooLong},
        {"NUL in the password", RebootRequest{{kMac, "admin", "br\0elk"s}}.Build(),
         BuildError::kTextHasNul},
        {"address of 17",
         NetworkSetupRequest{Admin(), AddressSetting::kStatic, std::string(17, '1'), "", "", {}, {}}
             .Build(),
         BuildError::kAddressTooLong},
        {"gateway of 17",
         NetworkSetupRequest{Admin(), AddressSetting::kStatic, "", "", std::string(17, '1'), {}, {}}
             .Build(),
         BuildError::kAddressTooLong},
        {"unknown address setting",
         NetworkSetupRequest{Admin(), static_cast<AddressSetting>(3), "", "", "", {}, {}}.Build(),
         BuildError::kBadAddressSetting},
        {"credentials of a setup",
         NetworkSetupRequest{{kMac, std::string(21, 'u'), ""}, {}, "", "", "", {}, {}}.Build(),
         BuildError::kUserIdTooLong},
        {"block 0", UpdateBlockRequest{Admin(), 1, 0, {}}.Build(), BuildError::kBadBlock},
        {"block beyond the count", UpdateBlockRequest{Admin(), 2, 3, {}}.Build(),
         BuildError::kBadBlock},
        {"block of 1025 bytes", UpdateBlockRequest{Admin(), 1, 1, tooBig}.Build(),
         BuildError::kBadBlock},
        {"empty data frame", UpdateFrame{UpdateFrame::kTypeData, {}}.Build(),
         BuildError::kBadFrame},
        {"data frame of 1025", UpdateFrame{UpdateFrame::kTypeData, tooBig}.Build(),
         BuildError::kBadFrame},
        {"update frame with payload", UpdateFrame{UpdateFrame::kTypeUpdate, tooBig}.Build(),
         BuildError::kBadFrame},
        {"frame type 3", UpdateFrame{3, {}}.Build(), BuildError::kBadFrame},
    };
    // ASSERT_FALSE keeps Error() from being compared on a case that built anyway.
    for (const auto& c : cases) {
        ASSERT_FALSE(c.built.Ok()) << c.name;
        EXPECT_EQ(c.built.Error(), c.error) << c.name << ": " << ErrorText(c.built.Error());
    }
    // The largest pair that fits: 20 + 1 + 18.
    EXPECT_TRUE(RebootRequest({kMac, id20, std::string(18, 'p')}).Build().Ok());
}

// Split cuts a file into 1024-byte blocks with the remainder last, e.g. 3000 bytes as 1024, 1024
// and 952. Each block is a complete update block request numbered from 1.
TEST(Requests, FileSplitsIntoBlocks) {
    const struct {
        size_t fileLength;
        std::vector<size_t> blockSizes;
    } cases[] = {
        {1, {1}},
        {1024, {1024}},
        {1025, {1024, 1}},
        {3000, {1024, 1024, 952}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> file(c.fileLength);
        for (size_t i = 0; i < file.size(); ++i) {
            // Bytes vary with position, so a block holding the wrong slice of the file fails the
            // comparison.
            file[i] = static_cast<uint8_t>(i * 7);
        }
        auto blocks = UpdateBlockRequest::Split(Admin(), file);
        ASSERT_TRUE(blocks.Ok()) << c.fileLength;
        ASSERT_EQ(blocks->size(), c.blockSizes.size()) << c.fileLength;
        size_t offset = 0;
        for (size_t i = 0; i < blocks->size(); ++i) {
            const Datagram& b = (*blocks)[i];
            const size_t n = c.blockSizes[i];
            // 8 header bytes, 72 auth bytes and 6 block fields come before the data, hence 86 + n.
            // The length field counts the 78 + n bytes after the header.
            ASSERT_EQ(b.size(), 86 + n);
            // Count and number are written with a zero high byte, which holds for these cases of
            // at most three blocks.
            EXPECT_EQ(Datagram(b.begin(), b.begin() + 86),
                      Bytes()
                          .Hex("82 01 F3 04")
                          .Raw(std::array<uint8_t, 2>{static_cast<uint8_t>((78 + n) >> 8),
                                                      static_cast<uint8_t>(78 + n)})
                          .Hex("00 00")
                          .Raw(AdminAuth().Done())
                          .Raw(std::array<uint8_t, 6>{0, static_cast<uint8_t>(c.blockSizes.size()),
                                                      0, static_cast<uint8_t>(i + 1),
                                                      static_cast<uint8_t>(n >> 8),
                                                      static_cast<uint8_t>(n)})
                          .Done())
                << c.fileLength << " block " << i + 1;
            // Blocks laid end to end must reproduce the file.
            EXPECT_TRUE(std::equal(b.begin() + 86, b.end(), file.begin() + offset));
            offset += n;
        }
    }
    // The block count has to fit its 16-bit field. A longer file and an empty one give no count,
    // and Split turns the empty file into kBadFileLength.
    EXPECT_EQ(UpdateBlockRequest::BlockCount(kMaxUpdateFileLength), 65535);
    EXPECT_FALSE(UpdateBlockRequest::BlockCount(kMaxUpdateFileLength + 1));
    EXPECT_FALSE(UpdateBlockRequest::BlockCount(0));
    EXPECT_EQ(UpdateBlockRequest::Split(Admin(), {}).Error(), BuildError::kBadFileLength);
}

// A find reply as a camera sends it, field by field.
Bytes FindReplyBytes(std::string_view mac, std::string_view ip, std::string_view mask,
                     uint8_t byte118, uint8_t byte119, std::string_view lengthHex = "00 74") {
    // The MAC sits at offset 10, an unread field at 30, the firmware at 50 and the address at 70.
    // The mask follows at 86 and the gateway at 102, then bytes 118 and 119 for the address mode.
    // The stream and web ports are at 120 and 122, 124 bytes in all. lengthHex lets a test put any
    // value in the length field.
    return Bytes()
        .Hex("82 02 F1 01")
        .Hex(lengthHex)
        .Hex("00 00")
        .Hex("2B 77")  // board nibble 2, then bits that are not read
        .Field(mac, 20)
        .Field("not read by anyone", 20)
        .Field("v3.1.4-build 27", 20)
        .Field(ip, 16)
        .Field(mask, 16)
        .Field("198.51.100.1", 16)
        .Raw(std::array<uint8_t, 2>{byte118, byte119})
        .Hex("02 2A 1F 90");
}

// Byte 118 at 0 with byte 119 at 1 gives kStatic, and the ports decode as 02 2A = 554 and 1F 90 =
// 8080. The board nibble is the high half of byte 8 (0x2B).
TEST(FindReply, ReadsEveryField) {
    Datagram bytes =
        FindReplyBytes("00:1a:2b:3c:4d:5e", "198.51.100.11", "255.255.255.0", 0, 1).Done();
    ASSERT_EQ(bytes.size(), 124u);
    auto reply = FindReply::Parse(bytes);
    ASSERT_TRUE(reply.Ok()) << ErrorText(reply.Error());
    EXPECT_EQ(reply->boardNibble, 2);
    EXPECT_EQ(reply->mac, "00:1a:2b:3c:4d:5e");
    EXPECT_EQ(reply->firmwareVersion, "v3.1.4-build 27");
    EXPECT_EQ(reply->ipAddress, "198.51.100.11");
    EXPECT_EQ(reply->subnetMask, "255.255.255.0");
    EXPECT_EQ(reply->gateway, "198.51.100.1");
    EXPECT_EQ(reply->addressMode, AddressMode::kStatic);
    EXPECT_EQ(reply->streamPort, 554);
    EXPECT_EQ(reply->webPort, 8080);
    EXPECT_TRUE(reply->FromCamera("00:1A:2B:3C:4D:5E"));
    EXPECT_FALSE(reply->FromCamera("00:1A:2B:3C:4D:5F"));
}

// Fields filled to their last byte with no NUL still parse. The intact gateway after the
// 16-character mask shows that the mask is cut at its own width.
TEST(FindReply, FullFieldsAreReadInFull) {
    Datagram bytes =
        FindReplyBytes(std::string(20, 'M'), "1234567890123456", "abcdefghijklmnop", 0, 2).Done();
    auto reply = FindReply::Parse(bytes);
    ASSERT_TRUE(reply.Ok());
    EXPECT_EQ(reply->mac, std::string(20, 'M'));
    EXPECT_EQ(reply->ipAddress, "1234567890123456");
    // The mask is read in full here; the receiving transport clears byte 101 before a reader
    // sees it.
    EXPECT_EQ(reply->subnetMask, "abcdefghijklmnop");
    EXPECT_EQ(reply->gateway, "198.51.100.1");
}

// Sweeps both bytes: only byte 118 equal to 0 with byte 119 equal to 1 or 2 gives a mode, and that
// mode's value is byte 119 itself. Any other pair, including 0 or 3 in byte 119, gives
// kNotReported.
TEST(FindReply, AddressModeOnlyWhenReported) {
    for (int byte118 : {0, 1, 0xFF}) {
        for (int byte119 : {0, 1, 2, 3, 0xFF}) {
            auto reply = FindReply::Parse(
                FindReplyBytes(kMac, "198.51.100.11", "255.255.255.0", byte118, byte119).Done());
            ASSERT_TRUE(reply.Ok());
            AddressMode expected = byte118 == 0 && (byte119 == 1 || byte119 == 2)
                                       ? static_cast<AddressMode>(byte119)
                                       : AddressMode::kNotReported;
            EXPECT_EQ(reply->addressMode, expected) << byte118 << "x" << byte119;
        }
    }
}

// One byte fewer or one more than the 124-byte layout fails with kWrongLength.
TEST(FindReply, OnlyExactlyOneHundredTwentyFourBytes) {
    Datagram good = FindReplyBytes(kMac, "198.51.100.11", "255.255.255.0", 0, 1).Done();
    Datagram shorter(good.begin(), good.end() - 1);
    Datagram longer = good;
    longer.push_back(0);
    EXPECT_EQ(FindReply::Parse(shorter).Error(), ParseError::kWrongLength);
    EXPECT_EQ(FindReply::Parse(longer).Error(), ParseError::kWrongLength);
    // The length field is not read.
    for (auto lengthHex : {"00 00", "FF FF", "00 73"}) {
        EXPECT_TRUE(
            FindReply::Parse(
                FindReplyBytes(kMac, "198.51.100.11", "255.255.255.0", 0, 1, lengthHex).Done())
                .Ok())
            << lengthHex;
    }
}

// Each case runs only the parsers it names, and an empty optional marks a parser not tried.
// expected holds one row per case in the same order: the find result, then the setup or reboot
// result.
TEST(Replies, RefuseOtherDatagrams) {
    Datagram find = FindReplyBytes(kMac, "198.51.100.11", "255.255.255.0", 0, 1).Done();
    Datagram request = find;
    // Same bytes with the direction byte set to request.
    request[1] = kDirectionRequest;
    Datagram otherMagic = find;
    otherMagic[0] = 0x83;
    Datagram setup = Bytes().Hex("82 02 F2 02 00 16 00 00 A2 01").Field(kMac, 20).Done();
    Datagram otherSub = find;
    otherSub[3] = 0x02;
    const struct {
        const char* name;
        std::optional<ParseError> find;
        std::optional<ParseError> setup;
    } cases[] = {
        {"request", FindReply::Parse(request).Error(), NetworkSetupReply::Parse(request).Error()},
        {"other magic", FindReply::Parse(otherMagic).Error(), {}},
        {"empty", FindReply::Parse({}).Error(), RebootReply::Parse({}).Error()},
        {"header cut", FindReply::Parse(std::span(find).first(7)).Error(),
         RebootReply::Parse(std::span(find).first(7)).Error()},
        {"setup reply as find", FindReply::Parse(setup).Error(), {}},
        {"find reply as setup", {}, NetworkSetupReply::Parse(find).Error()},
        {"find with sub-command 2", FindReply::Parse(otherSub).Error(), {}},
    };
    // An empty datagram gives kNotReply while 7 bytes give kTooShort. A reply with the right
    // direction but another command or sub-command gives kOtherMessage.
    const ParseError expected[][2] = {
        {ParseError::kNotReply, ParseError::kNotReply},
        {ParseError::kNotReply, ParseError::kNotReply},
        {ParseError::kNotReply, ParseError::kNotReply},
        {ParseError::kTooShort, ParseError::kTooShort},
        {ParseError::kOtherMessage, ParseError::kOtherMessage},
        {ParseError::kOtherMessage, ParseError::kOtherMessage},
        {ParseError::kOtherMessage, ParseError::kOtherMessage},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].find) {
            EXPECT_EQ(*cases[i].find, expected[i][0]) << cases[i].name;
        }
        if (cases[i].setup) {
            EXPECT_EQ(*cases[i].setup, expected[i][1]) << cases[i].name;
        }
    }
}

// A setup reply is 8 header bytes, a kind byte, a result byte and a 20-byte MAC, 30 in all, so 00
// 16 counts the 22 bytes after the header. Its kind byte is not checked, so A2 and 00 both parse,
// but only exactly 30 bytes do.
TEST(NetworkSetupReply, ExactlyThirtyBytesWhateverTheKind) {
    for (const char* kind : {"A2", "00"}) {
        Datagram bytes = Bytes()
                             .Hex("82 02 F2 02 00 16 00 00")
                             .Hex(kind)
                             .Hex("03")
                             .Field("00:1a:2b:3c:4d:5e", 20)
                             .Done();
        auto reply = NetworkSetupReply::Parse(bytes);
        ASSERT_TRUE(reply.Ok()) << kind;
        EXPECT_EQ(reply->result, 3);
        EXPECT_TRUE(reply->FromCamera(kMac));
        Datagram longer = bytes;
        longer.push_back(0);
        EXPECT_EQ(NetworkSetupReply::Parse(longer).Error(), ParseError::kWrongLength);
        EXPECT_EQ(NetworkSetupReply::Parse(std::span(bytes).first(29)).Error(),
                  ParseError::kWrongLength);
    }
}

// The result at byte 9 is read only once 10 bytes have arrived, and the MAC only once 30 have.
// FromCamera is false when there is no MAC.
TEST(Replies, ShortRepliesCarryNoMac) {
    // A receive buffer still holding an earlier camera's reply: only the bytes that arrived
    // count, so a 10-byte reboot reply cannot borrow the stale MAC behind it.
    Datagram buffer = Bytes().Hex("82 02 F4 07 00 16 00 00 A4 01").Field(kMac, 20).Done();
    // The 31- and 1600-byte cases still parse, so the bytes past 30 are ignored.
    buffer.resize(1600, 0xEE);
    const struct {
        size_t length;
        uint8_t result;
        bool hasMac;
    } cases[] = {{8, 0, false}, {9, 0, false}, {10, 1, false}, {29, 1, false},
                 {30, 1, true}, {31, 1, true}, {1600, 1, true}};
    for (const auto& c : cases) {
        auto reply = RebootReply::Parse(std::span(buffer).first(c.length));
        ASSERT_TRUE(reply.Ok()) << c.length;
        EXPECT_EQ(reply->result, c.result) << c.length;
        EXPECT_EQ(reply->mac.has_value(), c.hasMac) << c.length;
        EXPECT_EQ(reply->FromCamera(kMac), c.hasMac) << c.length;
    }
}

// Each reply type keys on command, sub-command and kind byte. Reboot needs F4 07 with kind A4, and
// reset needs F4 06 with the same kind. The update step reply takes F3 03, 04 or 05 with A3, the
// sub-commands of the update start, block and write requests built above.
TEST(Replies, KindsAndSubCommands) {
    // Builds a 30-byte reply from a four-byte head plus the kind and result bytes.
    auto reply = [](std::string_view head, std::string_view kindResult) {
        return Bytes().Hex(head).Hex("00 16 00 00").Hex(kindResult).Field(kMac, 20).Done();
    };
    EXPECT_EQ(RebootReply::Parse(reply("82 02 F4 07", "A4 04"))->result, 4);
    EXPECT_EQ(RebootReply::Parse(reply("82 02 F4 06", "A4 01")).Error(), ParseError::kOtherMessage);
    EXPECT_EQ(ResetReply::Parse(reply("82 02 F4 06", "A4 01"))->result, 1);
    // A boot hello goes by command F5 and kind 0xA5 only.
    for (auto sub : {"00", "01", "7F"}) {
        auto hello = BootHello::Parse(reply("82 02 F5"s + sub, "A5 00"));
        ASSERT_TRUE(hello.Ok()) << sub;
        EXPECT_TRUE(hello->FromCamera(kMac));
    }
    EXPECT_EQ(BootHello::Parse(reply("82 02 F5 01", "A4 00")).Error(), ParseError::kOtherMessage);
    // A boot hello without its body is refused even with the right command.
    EXPECT_EQ(BootHello::Parse(Bytes().Hex("82 02 F5 01 00 00 00 00").Done()).Error(),
              ParseError::kOtherMessage);
    for (auto sub : {"03", "04", "05"}) {
        auto step = UpdateStepReply::Parse(reply("82 02 F3"s + sub, "A3 05"));
        ASSERT_TRUE(step.Ok()) << sub;
        EXPECT_EQ(step->result, 5);
    }
    EXPECT_EQ(UpdateStepReply::Parse(reply("82 02 F3 06", "A3 01")).Error(),
              ParseError::kOtherMessage);
    EXPECT_EQ(UpdateStepReply::Parse(reply("82 02 F3 03", "A2 01")).Error(),
              ParseError::kOtherMessage);
}

// Bytes 6 and 7 are two flags, and notSupported holds only when both are 1. The result is byte 9,
// the MAC follows, and the last two bytes are the TCP port, 0F A1 = 4001.
TEST(UpdateReadyReply, ExactlyThirtyTwoBytes) {
    const struct {
        const char* flags;
        bool notSupported;
    } cases[] = {{"00 00", false}, {"01 00", false}, {"00 01", false}, {"01 01", true}};
    for (const auto& c : cases) {
        Datagram bytes = Bytes()
                             .Hex("82 02 F3 01 00 18")
                             .Hex(c.flags)
                             .Hex("A3 01")
                             .Field(kMac, 20)
                             .Hex("0F A1")
                             .Done();
        auto ready = UpdateReadyReply::Parse(bytes);
        ASSERT_TRUE(ready.Ok()) << c.flags;
        EXPECT_EQ(ready->notSupported, c.notSupported) << c.flags;
        EXPECT_EQ(ready->result, 1);
        EXPECT_EQ(ready->tcpPort, 4001);
        EXPECT_TRUE(ready->FromCamera(kMac));
        Datagram longer = bytes;
        longer.push_back(0);
        EXPECT_EQ(UpdateReadyReply::Parse(longer).Error(), ParseError::kWrongLength);
        EXPECT_EQ(UpdateReadyReply::Parse(std::span(bytes).first(31)).Error(),
                  ParseError::kWrongLength);
    }
}

// An answer succeeds with A1 as its second byte and fails with A2. A 3-byte answer fails even when
// it starts with A1.
TEST(UpdateFrame, AnswerSucceeds) {
    const uint8_t ok[] = {0x24, 0xA1, 0, 0};
    const uint8_t failed[] = {0x24, 0xA2, 0, 0};
    EXPECT_TRUE(UpdateFrame::AnswerSucceeded(ok));
    EXPECT_FALSE(UpdateFrame::AnswerSucceeded(failed));
    EXPECT_FALSE(UpdateFrame::AnswerSucceeded(std::span(ok).first(3)));
}

// Letter case is the only difference ignored: a trailing space makes two texts differ, and so does
// an empty text against all zeros.
TEST(SameMac, IgnoresLetterCaseOnly) {
    EXPECT_TRUE(SameMac("00:1a:2b:3c:4d:5e", "00:1A:2B:3C:4D:5E"));
    EXPECT_FALSE(SameMac("00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5f"));
    EXPECT_FALSE(SameMac("00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5e "));
    EXPECT_FALSE(SameMac("", "00:00:00:00:00:00"));
}

// A camera MAC is six hex pairs joined by one separator, ':' or '-', used throughout. All zeros,
// which a find request sends to reach every camera, and all FF in any letter case are refused.
TEST(IsCameraMac, SixHexPairsNamingOneCamera) {
    struct Case {
        std::string_view mac;
        bool camera;
    };
    using namespace std::string_view_literals;
    // The sv literal keeps the embedded NUL in the view's length, so that case tests a NUL rather
    // than a 16-character text.
    const Case cases[] = {
        {"00:1a:2b:3c:4d:5e", true},     {"00:1A:2B:3C:4D:5E", true},
        {"00-1A-2B-3C-4D-5E", true},     {"00:00:00:00:00:01", true},
        {"ff:ff:ff:ff:ff:fe", true},     {"", false},
        {"00:00:00:00:00:00", false},                                   // every camera
        {"00-00-00-00-00-00", false},    {"ff:ff:ff:ff:ff:ff", false},  // broadcast
        {"FF:FF:FF:FF:FF:FF", false},    {"Ff-fF-FF-ff-FF-ff", false},
        {"00:1A:2B:3C:4D", false},       {"00:1A:2B:3C:4D:5E:6F", false},
        {"00:1A:2B:3C:4D:5E ", false},   {" 00:1A:2B:3C:4D:5E", false},
        {"00:1A:2B:3C:4D:5G", false},    {"00:1A-2B:3C:4D:5E", false},  // one separator throughout
        {"00.1A.2B.3C.4D.5E", false},    {"001A2B3C4D5E", false},
        {"0:1A:2B:3C:4D:5E0", false},    {"00:1A:2B:3C:4D:\r\n", false},
        {"00:1A:2B:3C:4D:5\0"sv, false}, {"<b>00:1A:2B:3C</b>", false},
        {"MMMMMMMMMMMMMMMMMMMM", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsCameraMac(c.mac), c.camera) << '"' << c.mac << '"';
    }
}

}  // namespace
}  // namespace discovery
