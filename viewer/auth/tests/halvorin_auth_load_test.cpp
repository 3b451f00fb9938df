// Another program's view: the library loaded by path and its four functions found by name.
#include "halvorin_auth.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Owns one dlopen handle for the test's lifetime. RTLD_NOW resolves every symbol at load, so a
// missing dependency fails the null check below. RTLD_LOCAL keeps the library's symbols out of the
// global namespace, so only dlsym finds them.
struct Library {
    void* handle = dlopen(HALVORIN_AUTH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ~Library() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    // Casts the dlsym address to the header's own function type, so each call is checked against
    // the declared signature. A name the library does not export gives null.
    template <typename F>
    F* Find(const char* name) const {
        return reinterpret_cast<F*>(dlsym(handle, name));
    }
};

TEST(HalvorinAuthLoadTest, FunctionsAreExportedByTheirPlainNamesAndWork) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto* createRn = lib.Find<decltype(CreateRN)>("CreateRN");
    auto* createSvr = lib.Find<decltype(CreateSvrData)>("CreateSvrData");
    auto* createClt = lib.Find<decltype(CreateCltData)>("CreateCltData");
    auto* doAuth = lib.Find<decltype(DoAuth)>("DoAuth");
    ASSERT_NE(createRn, nullptr);
    ASSERT_NE(createSvr, nullptr);
    ASSERT_NE(createClt, nullptr);
    ASSERT_NE(doAuth, nullptr);

    // String literals keep their terminating zero and sizeof counts it: 11 key bytes and 32 shared
    // bytes are passed.
    const uint8_t key[] = "camera-key";
    const uint8_t shared[] = "shared data of twenty-odd bytes";
    const uint8_t hello[] = {1, 2, 3};
    std::array<uint8_t, 11> caut{};
    uint32_t r = 0;
    // CreateRN writes an 8-byte head and then the caller's 3 bytes, hence the 11-byte buffer and
    // the compare at offset 8.
    ASSERT_EQ(createRn(caut.data(), hello, 3, &r), 0);
    EXPECT_EQ(std::memcmp(caut.data() + 8, hello, 3), 0);

    std::array<uint8_t, HALVORIN_AUTH_REPLY_SIZE> sauk{};
    std::array<uint8_t, HALVORIN_AUTH_REPLY_SIZE> cack{};
    uint32_t t = 0;
    ASSERT_EQ(createSvr(caut.data(), sauk.data(), shared, key, sizeof shared, sizeof key, &t), 0);
    uint8_t mine[4];
    // Each side's number is handed over as its 4 in-memory bytes, the form CreateCltData and
    // DoAuth take.
    std::memcpy(mine, &r, 4);
    ASSERT_EQ(createClt(sauk.data(), cack.data(), shared, key, sizeof shared, sizeof key, mine), 0);
    uint8_t theirs[4];
    std::memcpy(theirs, &t, 4);
    EXPECT_EQ(doAuth(cack.data(), key, sizeof key, theirs), 0);
    // One flipped bit of the server's number must turn DoAuth's 0 into 2.
    theirs[0] ^= 1;
    EXPECT_EQ(doAuth(cack.data(), key, sizeof key, theirs), 2);
}

}  // namespace
