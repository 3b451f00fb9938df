/*
 * Holds a decoded picture's format code, size, plane pointers and strides as twelve pointer-width
 * integers, with typed getters and setters that convert each word to and from its int or pointer
 * form. Setters write words in groups (size, packed plane and stride, planar planes and strides),
 * so a renderer that adds a packed copy leaves the decoder's planar words untouched.
 */
#pragma once
// A decoded picture as the decoders hand it on: twelve pointer-width words, planar YV12 (Y, then
// Cr, then Cb) from the decoders; the renderer may add a packed copy in words 3 and 4.
#include <array>
#include <cstddef>
#include <cstdint>

namespace media {

struct PictureDesc {
    enum Word : size_t {
        kFourCCWord = 0,
        kWidthWord = 1,
        kHeightWord = 2,
        kPackedWord = 3,
        kPackedStrideWord = 4,
        kYWord = 5,
        kVWord = 6,
        kUWord = 7,
        kYStrideWord = 8,
        kChromaStrideWord = 9,
        kWordCount = 12,
    };

    // Zero-initialised, so a fresh descriptor has fourCC 0, size 0x0 and null planes until the
    // setters fill it.
    std::array<uintptr_t, kWordCount> words{};

    uint32_t FourCC() const { return static_cast<uint32_t>(words[kFourCCWord]); }
    int Width() const { return static_cast<int>(words[kWidthWord]); }
    int Height() const { return static_cast<int>(words[kHeightWord]); }
    const uint8_t* Packed() const { return Plane(kPackedWord); }
    int PackedStride() const { return static_cast<int>(words[kPackedStrideWord]); }
    const uint8_t* Y() const { return Plane(kYWord); }
    const uint8_t* V() const { return Plane(kVWord); }
    const uint8_t* U() const { return Plane(kUWord); }
    int YStride() const { return static_cast<int>(words[kYStrideWord]); }
    int ChromaStride() const { return static_cast<int>(words[kChromaStrideWord]); }

    void SetFourCC(uint32_t fourcc) { words[kFourCCWord] = fourcc; }
    void SetSize(int width, int height) {
        // An int is stored modulo 2^N and read back by static_cast<int>, so a negative value such
        // as a stride of -640 comes back as -640.
        words[kWidthWord] = static_cast<uintptr_t>(width);
        words[kHeightWord] = static_cast<uintptr_t>(height);
    }
    void SetPacked(const uint8_t* plane, int stride) {
        words[kPackedWord] = reinterpret_cast<uintptr_t>(plane);
        words[kPackedStrideWord] = static_cast<uintptr_t>(stride);
    }
    void SetPlanes(const uint8_t* y, const uint8_t* v, const uint8_t* u, int yStride,
                   int chromaStride) {
        words[kYWord] = reinterpret_cast<uintptr_t>(y);
        words[kVWord] = reinterpret_cast<uintptr_t>(v);
        words[kUWord] = reinterpret_cast<uintptr_t>(u);
        words[kYStrideWord] = static_cast<uintptr_t>(yStride);
        words[kChromaStrideWord] = static_cast<uintptr_t>(chromaStride);
    }

    // Compares all twelve words: two descriptors are equal when they point at the same planes with
    // the same strides, not when their pixels match.
    bool operator==(const PictureDesc&) const = default;

private:
    const uint8_t* Plane(Word word) const { return reinterpret_cast<const uint8_t*>(words[word]); }
};

}  // namespace media
