/*
 * Implements the four exported steps of a challenge-response exchange over DES. Each step takes or
 * draws a 4-byte random, builds a 256-byte proof block from it, encrypts that block under the key,
 * and then writes or compares a little-endian record. Key and shared data are copied into zeroed
 * fixed-size blocks that wipe themselves on destruction. Each DES context is built and wiped
 * within one call, so nothing outlives a call.
 */
#include "halvorin_auth.h"

#include <nettle/des.h>
#include <nettle/memops.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>

// Gives the four entry points C linkage and default visibility, so they are exported even when the
// rest of the library is hidden.
#define HALVORIN_AUTH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::size_t kBlockSize = 256;
constexpr std::size_t kProofBytes = 20;
constexpr std::size_t kHeaderSize = 8;
constexpr uint32_t kTagRequest = 0x54554143;      // "CAUT"
constexpr uint32_t kTagServerReply = 0x4B554153;  // "SAUK"
constexpr uint32_t kTagClientReply = 0x4B434143;  // "CACK"

using Block = std::array<uint8_t, kBlockSize>;

// Key and shared data leave no copy behind in freed stack memory.
class CSecretBlock {
public:
    // At most 256 bytes are copied and the rest stays zero, so a 5-byte key reaches DES as those 5
    // bytes followed by three zeros.
    CSecretBlock(const uint8_t* source, int length) {
        m_bytes.fill(0);
        std::size_t count = ClampLength(length);
        if (source != nullptr && count > 0) {
            std::memcpy(m_bytes.data(), source, count);
        }
    }
    ~CSecretBlock() { explicit_bzero(m_bytes.data(), m_bytes.size()); }
    CSecretBlock(const CSecretBlock&) = delete;
    CSecretBlock& operator=(const CSecretBlock&) = delete;

    const uint8_t* Data() const { return m_bytes.data(); }

    // A zero or negative length gives 0, and anything above 256 is capped; for example, 300 gives
    // 256 and 20 gives 20.
    static std::size_t ClampLength(int length) {
        if (length <= 0) {
            return 0;
        }
        return length > static_cast<int>(kBlockSize) ? kBlockSize
                                                     : static_cast<std::size_t>(length);
    }

private:
    Block m_bytes{};
};

// Least significant byte first: 0x01020304 is written as 04 03 02 01.
void PutU32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A time-seeded number repeats within a second, which would make T equal R and V all zero.
std::optional<uint32_t> NewRandom() {
    uint8_t bytes[4];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted, so it is called until 4 bytes
    // arrive; only an error other than EINTR gives up.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    }
    return value == 0 ? 2147483647u : value;
}

// A schedule per call: nothing shared between threads. Weak keys are used as given (Nettle
// reports them but still sets the schedule).
Block Encrypt(const Block& plain, const CSecretBlock& key) {
    des_ctx context;
    des_set_key(&context, key.Data());
    Block cipher{};
    // Nettle's des_encrypt works on 8-byte blocks, so the 256 bytes are encrypted as 32 separate
    // blocks.
    des_encrypt(&context, kBlockSize, cipher.data(), plain.data());
    explicit_bzero(&context, sizeof context);
    return cipher;
}

Block ServerProof(const CSecretBlock& shared, const uint8_t* clientRand, const CSecretBlock& key) {
    Block w{};
    // Only the first 20 bytes carry data, and clientRand repeats every 4 bytes; for example, byte
    // 5 is XORed with clientRand[1].
    for (std::size_t i = 0; i < kProofBytes; ++i) {
        w[i] = shared.Data()[i] ^ clientRand[i % 4];
    }
    return Encrypt(w, key);
}

Block ClientProof(const uint8_t* serverRand, const uint8_t* clientRand, const CSecretBlock& key) {
    Block v{};
    for (std::size_t i = 0; i < 4; ++i) {
        v[i] = serverRand[i] ^ clientRand[i];
    }
    return Encrypt(v, key);
}

bool SameProof(const Block& expected, const uint8_t* received) {
    // memeql_sec takes the same time wherever the bytes differ.
    return memeql_sec(expected.data(), received, kBlockSize) != 0;
}

}  // namespace

HALVORIN_AUTH_EXPORT int CreateRN(uint8_t* out, const uint8_t* data, int n, uint32_t* rand_out) {
    std::optional<uint32_t> r = NewRandom();
    if (!r) {
        return -1;
    }
    PutU32(out, kTagRequest);
    PutU32(out + 4, *r);
    if (data != nullptr && n > 0) {
        std::memcpy(out + kHeaderSize, data, static_cast<std::size_t>(n));
    }
    *rand_out = *r;
    return 0;
}

HALVORIN_AUTH_EXPORT int CreateSvrData(const uint8_t* caut, uint8_t* out, const uint8_t* shared,
                                       const uint8_t* key, int shared_len, int key_len,
                                       uint32_t* rand_out) {
    CSecretBlock sharedBlock(shared, shared_len);
    CSecretBlock keyBlock(key, key_len);
    std::optional<uint32_t> t = NewRandom();
    if (!t) {
        return -1;
    }
    // caut + 4 is the client's random in the request; the tag at caut is not read.
    Block s = ServerProof(sharedBlock, caut + 4, keyBlock);
    PutU32(out, kTagServerReply);
    PutU32(out + 4, *t);
    std::memcpy(out + kHeaderSize, s.data(), s.size());
    *rand_out = *t;
    return 0;
}

HALVORIN_AUTH_EXPORT int CreateCltData(const uint8_t* sauk, uint8_t* out, const uint8_t* shared,
                                       const uint8_t* key, int shared_len, int key_len,
                                       const uint8_t* my_rand) {
    CSecretBlock sharedBlock(shared, shared_len);
    CSecretBlock keyBlock(key, key_len);
    // The expected proof is rebuilt from the client's own random, so a reply made for another
    // request returns 3 before out is touched.
    if (!SameProof(ServerProof(sharedBlock, my_rand, keyBlock), sauk + kHeaderSize)) {
        return 3;
    }
    Block c = ClientProof(sauk + 4, my_rand, keyBlock);
    PutU32(out, kTagClientReply);
    // The record carries the client's random at offset 4, where DoAuth reads it back.
    std::memcpy(out + 4, my_rand, 4);
    std::memcpy(out + kHeaderSize, c.data(), c.size());
    return 0;
}

HALVORIN_AUTH_EXPORT int DoAuth(const uint8_t* cack, const uint8_t* key, int key_len,
                                const uint8_t* server_rand) {
    CSecretBlock keyBlock(key, key_len);
    // V is rebuilt from the server's random and the R in the record itself; the result is 0 on a
    // match and 2 otherwise.
    return SameProof(ClientProof(server_rand, cack + 4, keyBlock), cack + kHeaderSize) ? 0 : 2;
}
