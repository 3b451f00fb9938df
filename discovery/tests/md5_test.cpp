#include "discovery/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace discovery {
namespace {

struct Vector {
    std::string input;
    const char* digest;
};

// RFC 1321, appendix A.5, then lengths around the padding boundary (55 bytes fit one block with
// the bit count, 56 need a second) checked with
//   python3 -c "import hashlib; print(hashlib.md5(b'x'*55).hexdigest())"
const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
    {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
    {std::string(63, 'x'), "7dc2ca208106a2f703567bdff99d8981"},
    {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
};

TEST(FinderMd5, KnownDigests) {
    for (const auto& v : kVectors) {
        EXPECT_EQ(Md5::Hex(Md5::Of(v.input)), v.digest) << v.input.size() << " bytes";
    }
}

TEST(FinderMd5, PiecewiseUpdatesMatchOneUpdate) {
    // Every byte value, 1024 bytes:
    //   python3 -c "import hashlib; print(hashlib.md5(bytes(range(256))*4).hexdigest())"
    std::string data;
    for (int i = 0; i < 1024; ++i) {
        data.push_back(static_cast<char>(i % 256));
    }
    EXPECT_EQ(Md5::Hex(Md5::Of(data)), "b2ea9f7fcea831a4a63b213f41a8855b");
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
        Md5 md5;
        for (size_t at = 0; at < data.size(); at += piece) {
            md5.Update(std::string_view(data).substr(at, piece));
        }
        EXPECT_EQ(Md5::Hex(md5.Final()), "b2ea9f7fcea831a4a63b213f41a8855b") << piece;
        // Final starts over.
        EXPECT_EQ(Md5::Hex(md5.Final()), "d41d8cd98f00b204e9800998ecf8427e");
    }
}

}  // namespace
}  // namespace discovery
