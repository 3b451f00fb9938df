/*
 * Computes MD5 digests in pieces. Update gathers bytes into m_block, with m_used counting the
 * bytes waiting there, and runs Transform on each full block, which folds it into the four words
 * of m_state. Final pads the message with its bit length, pushes the padding through the same
 * Update path, writes the state words out low byte first, and restarts the object so it can be
 * used again. Of hashes one text in a single call, and Hex spells a digest out as lowercase hex.
 */
#include "core/md5.h"

#include <algorithm>
#include <cstring>

namespace finder {
namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The shift always comes from kShift, which holds only values from 4 to 23, so 32 - n never asks
// for a shift of 32.
uint32_t RotateLeft(uint32_t x, uint32_t n) {
    return (x << n) | (x >> (32 - n));
}

// Builds the word with its low byte first, so the result is the same on any host byte order.
uint32_t LoadLittle(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

void Md5::Restart() {
    m_state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    m_length = 0;
    m_used = 0;
}

void Md5::Transform(const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = LoadLittle(block + 4 * i);
    }
    // The working copies trade roles on every step, and their sums go back into m_state at the
    // end.
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f;
        uint32_t g;
        // There are four rounds of 16 steps, each with its own mixing function and its own order
        // of message words. For example, step 17 reads word (5*17+1)%16 = 6.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t next = b + RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void Md5::Update(std::span<const uint8_t> bytes) {
    m_length += bytes.size();
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    // A partly filled block is topped up first. If the new bytes still cannot fill it, the
    // function returns with m_used grown.
    if (m_used > 0) {
        size_t take = std::min(left, m_block.size() - m_used);
        std::memcpy(m_block.data() + m_used, p, take);
        m_used += take;
        p += take;
        left -= take;
        if (m_used < m_block.size()) {
            return;
        }
        Transform(m_block.data());
        m_used = 0;
    }
    // Whole blocks are transformed in place from the input, without being copied into m_block.
    for (; left >= m_block.size(); left -= m_block.size(), p += m_block.size()) {
        Transform(p);
    }
    if (left > 0) {
        std::memcpy(m_block.data(), p, left);
        m_used = left;
    }
}

void Md5::Update(std::string_view text) {
    Update(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Md5::Digest Md5::Final() {
    // The bit count must be taken here, because the padding goes through Update, which adds to
    // m_length.
    const uint64_t bits = m_length * 8;
    // 0x80, zeros up to 56 bytes modulo 64, then the bit count little-endian.
    uint8_t padding[72] = {0x80};
    // For m_used = 10, padLength is 46, and 10 + 46 + 8 = 64 fills one block. For m_used = 60,
    // padLength is 60 and the total of 128 fills two blocks. The largest case is m_used = 56,
    // which needs 64 + 8 = 72 bytes, the size of the padding array.
    size_t padLength = (m_used < 56 ? 56 : 120) - m_used;
    for (int i = 0; i < 8; ++i) {
        padding[padLength + i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    Update(std::span<const uint8_t>(padding, padLength + 8));
    Digest digest;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<uint8_t>(m_state[i] >> (8 * j));
        }
    }
    Restart();
    return digest;
}

Md5::Digest Md5::Of(std::string_view text) {
    Md5 md5;
    md5.Update(text);
    return md5.Final();
}

std::string Md5::Hex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(2 * digest.size(), '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    return text;
}

}  // namespace finder
