#pragma once
// A small RIFF reader for the tests of what the AVI writers produce: the chunk tree with every
// size checked against its parent, little-endian field reads, and the AVI parts tests look at
// (stream headers, formats, the movi chunks and idx1).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct RiffChunk {
    std::string id;        // "RIFF", "LIST", "strh", ...
    std::string listType;  // of RIFF and LIST chunks
    uint64_t offset = 0;   // of the chunk's 8-byte head in the file
    uint32_t size = 0;     // as stored
    std::vector<RiffChunk> children;

    const RiffChunk* Find(const std::string& wanted) const {
        for (const RiffChunk& c : children) {
            if (c.id == wanted || c.listType == wanted) {
                return &c;
            }
        }
        return nullptr;
    }
    std::vector<const RiffChunk*> All(const std::string& wanted) const {
        std::vector<const RiffChunk*> found;
        for (const RiffChunk& c : children) {
            if (c.id == wanted || c.listType == wanted) {
                found.push_back(&c);
            }
        }
        return found;
    }
    uint64_t DataOffset() const { return offset + (listType.empty() ? 8 : 12); }
};

class RiffFile {
public:
    explicit RiffFile(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {
        if (m_bytes.size() < 12) {
            return;
        }
        RiffChunk root;
        if (ParseChunk(0, m_bytes.size(), root) && root.id == "RIFF" &&
            uint64_t{root.size} + 8 == m_bytes.size()) {
            m_root = std::move(root);
        }
    }

    // Nothing when any chunk runs past its parent or the file has bytes after the RIFF chunk.
    const std::optional<RiffChunk>& Root() const { return m_root; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

    uint32_t U32(uint64_t at) const {
        if (at + 4 > m_bytes.size()) {
            return 0;
        }
        return m_bytes[at] | m_bytes[at + 1] << 8 | m_bytes[at + 2] << 16 |
               static_cast<uint32_t>(m_bytes[at + 3]) << 24;
    }
    uint16_t U16(uint64_t at) const {
        return at + 2 > m_bytes.size() ? 0
                                       : static_cast<uint16_t>(m_bytes[at] | m_bytes[at + 1] << 8);
    }
    std::string Tag(uint64_t at) const {
        return at + 4 > m_bytes.size()
                   ? std::string()
                   : std::string(m_bytes.begin() + at, m_bytes.begin() + at + 4);
    }
    std::vector<uint8_t> Data(const RiffChunk& c) const {
        const uint64_t at = c.DataOffset();
        return std::vector<uint8_t>(m_bytes.begin() + at,
                                    m_bytes.begin() + at + c.size - (c.listType.empty() ? 0 : 4));
    }

private:
    bool ParseChunk(uint64_t at, uint64_t limit, RiffChunk& chunk) {
        if (at + 8 > limit) {
            return false;
        }
        chunk.id = Tag(at);
        chunk.offset = at;
        chunk.size = U32(at + 4);
        const uint64_t end = at + 8 + chunk.size;
        if (end > limit) {
            return false;
        }
        if (chunk.id != "RIFF" && chunk.id != "LIST") {
            return true;
        }
        if (chunk.size < 4) {
            return false;
        }
        chunk.listType = Tag(at + 8);
        for (uint64_t child = at + 12; child < end;) {
            RiffChunk c;
            if (!ParseChunk(child, end, c)) {
                return false;
            }
            child = c.offset + 8 + c.size + (c.size & 1);
            chunk.children.push_back(std::move(c));
        }
        return true;
    }

    std::vector<uint8_t> m_bytes;
    std::optional<RiffChunk> m_root;
};

struct AviStreamView {
    std::string type;
    std::string handler;
    uint32_t scale = 0;
    uint32_t rate = 0;
    uint32_t length = 0;
    uint32_t suggestedBufferSize = 0;
    uint32_t quality = 0;
    uint32_t sampleSize = 0;
    int16_t frame[4] = {};
    std::vector<uint8_t> format;
};

struct AviChunkView {
    std::string id;
    uint32_t offset = 0;  // of its head, from the movi FourCC
    uint32_t size = 0;
};

struct AviIndexView {
    std::string id;
    uint32_t flags = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct AviView {
    uint32_t microSecPerFrame = 0;
    uint32_t flags = 0;
    uint32_t totalFrames = 0;
    uint32_t streamCount = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<AviStreamView> streams;
    std::vector<AviChunkView> movi;
    std::vector<AviIndexView> index;
};

// The chunks of the movi list that hold data (a skipped video index is an empty one), as far as
// the file's headers count it: a file still being written, without its index, included.
inline int FilledMoviChunks(const RiffFile& file) {
    const RiffChunk* movi = file.Root() ? file.Root()->Find("movi") : nullptr;
    if (movi == nullptr) {
        return 0;
    }
    return static_cast<int>(std::count_if(movi->children.begin(), movi->children.end(),
                                          [](const RiffChunk& c) { return c.size > 0; }));
}

// The AVI parts of a well-formed file: nothing when the tree or a required chunk is missing.
inline std::optional<AviView> ReadAvi(const RiffFile& file) {
    const auto& root = file.Root();
    if (!root || root->listType != "AVI ") {
        return std::nullopt;
    }
    const RiffChunk* hdrl = root->Find("hdrl");
    const RiffChunk* movi = root->Find("movi");
    const RiffChunk* idx1 = root->Find("idx1");
    const RiffChunk* avih = hdrl ? hdrl->Find("avih") : nullptr;
    if (!hdrl || !movi || !idx1 || !avih || avih->size != 56) {
        return std::nullopt;
    }
    AviView v;
    const uint64_t a = avih->DataOffset();
    v.microSecPerFrame = file.U32(a);
    v.flags = file.U32(a + 12);
    v.totalFrames = file.U32(a + 16);
    v.streamCount = file.U32(a + 24);
    v.width = file.U32(a + 32);
    v.height = file.U32(a + 36);
    for (const RiffChunk* strl : hdrl->All("strl")) {
        const RiffChunk* strh = strl->Find("strh");
        const RiffChunk* strf = strl->Find("strf");
        if (!strh || !strf || strh->size != 56) {
            return std::nullopt;
        }
        const uint64_t h = strh->DataOffset();
        AviStreamView s;
        s.type = file.Tag(h);
        s.handler = file.Tag(h + 4);
        s.scale = file.U32(h + 20);
        s.rate = file.U32(h + 24);
        s.length = file.U32(h + 32);
        s.suggestedBufferSize = file.U32(h + 36);
        s.quality = file.U32(h + 40);
        s.sampleSize = file.U32(h + 44);
        for (int i = 0; i < 4; ++i) {
            s.frame[i] = static_cast<int16_t>(file.U16(h + 48 + 2 * i));
        }
        s.format = file.Data(*strf);
        v.streams.push_back(std::move(s));
    }
    const uint64_t moviBase = movi->offset + 8;
    for (const RiffChunk& c : movi->children) {
        v.movi.push_back({c.id, static_cast<uint32_t>(c.offset - moviBase), c.size});
    }
    const uint64_t x = idx1->DataOffset();
    for (uint32_t i = 0; i + 16 <= idx1->size; i += 16) {
        v.index.push_back(
            {file.Tag(x + i), file.U32(x + i + 4), file.U32(x + i + 8), file.U32(x + i + 12)});
    }
    return v;
}

}  // namespace testing_support
