/*
 * Checks the multipart body builder and the helpers around it. It pins the exact bytes each
 * firmware kind wraps around a file, and which names and files are refused with which error. It
 * also checks how a kind is picked from a path's extension and that a file is read back whole.
 * Each table-driven loop streams the kind or name into its failure message, so a failing row can
 * be identified.
 */
#include "finder/core/firmware_body.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/peer_process.h"

namespace finder {
namespace {

// The part header every built body must start with. The file name in it matches the "fw.bin" the
// first test passes to the builder.
const std::string kOpen =
    "\r\n-----------------------------7d13a23b368\r\n"
    "Content-Disposition: form-data; name=\"filenm\"; filename=\"fw.bin\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\n";
const std::string kClose = "-----------------------------7d13a23b368--\r\n";

TEST(FirmwareBodyTest, EachKindClosesTheFormItsBoardsExpect) {
    // Twelve bytes holding a NUL, a CR LF and a high byte. The length is given explicitly because
    // the C-string constructor would stop at the first NUL.
    const std::string file("\x00\x01payload\r\n\xff", 12);
    struct Case {
        FirmwareKind kind;
        std::string expected;
    } cases[] = {
        // Without a closing delimiter the multipart would never end: kind 0 takes the CR LF form.
        {FirmwareKind::kAny, kOpen + file + "\r\n" + kClose},
        {FirmwareKind::kZif, kOpen + file + kClose},
        {FirmwareKind::kZf2, kOpen + file + kClose},
        {FirmwareKind::kDat, kOpen + file + "\r\n" + kClose},
    };
    for (const Case& c : cases) {
        auto body = BuildFirmwareBody(c.kind, "fw.bin", file);
        // ASSERT leaves the loop before Value() is read on a failed result.
        ASSERT_TRUE(body.Ok()) << static_cast<int>(c.kind);
        EXPECT_EQ(body.Value(), c.expected) << static_cast<int>(c.kind);
    }
}

TEST(FirmwareBodyTest, RefusesBodiesACameraCouldNotParse) {
    struct Case {
        std::string name;
        std::string file;
        BodyError error;
    } cases[] = {
        {"fw.zif", "", BodyError::kEmptyFile},
        {"", "x", BodyError::kBadName},
        {"a\".zif", "x", BodyError::kBadName},
        {"a\r\nX-Injected: 1.zif", "x", BodyError::kBadName},
    };
    for (const Case& c : cases) {
        // Every row uses kZif, so the error depends only on the name or the file. A quote or a CR
        // LF in the name must be refused, because either would end up inside the part header.
        auto body = BuildFirmwareBody(FirmwareKind::kZif, c.name, c.file);
        ASSERT_FALSE(body.Ok()) << c.name;
        EXPECT_EQ(body.Error(), c.error) << c.name;
    }
}

TEST(FirmwareBodyTest, KindFollowsTheExtensionWithoutCase) {
    struct Case {
        const char* path;
        std::optional<FirmwareKind> kind;
    } cases[] = {
        {"/tmp/fw.zif", FirmwareKind::kZif}, {"/tmp/FW.ZIF", FirmwareKind::kZif},
        {"fw.Zf2", FirmwareKind::kZf2},      {"/a.b/fw.dat", FirmwareKind::kDat},
        {"/a.zif/fw", std::nullopt},         {"/tmp/fw.zip", std::nullopt},
        {"/tmp/fw.zif.bak", std::nullopt},   {"", std::nullopt},
    };
    // A kind is taken only from the final extension of the last path component, in any letter
    // case. "/a.zif/fw" has no extension in its file name and "fw.zif.bak" ends in .bak, so both
    // give nullopt.
    for (const Case& c : cases)
        EXPECT_EQ(FirmwareKindOfPath(c.path), c.kind) << c.path;
    // The dot in the "/a.b" directory does not count; only the part after the last slash is
    // returned.
    EXPECT_EQ(FirmwareFileName("/a.b/fw.dat"), "fw.dat");
}

TEST(FirmwareBodyTest, ReadsTheWholeFileOrNothing) {
    std::string path = testing_support::TempPath("firmware_read.bin");
    std::string bytes(300000, '\0');
    // The bytes follow an index-derived pattern rather than zeros, so a read that returned the
    // wrong region would not match by accident.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    testing_support::WriteFile(path, bytes);
    EXPECT_EQ(ReadFirmwareFile(path), bytes);
    // A missing file must give nullopt, not an empty or partial string.
    EXPECT_EQ(ReadFirmwareFile(path + ".missing"), std::nullopt);
}

}  // namespace
}  // namespace finder
