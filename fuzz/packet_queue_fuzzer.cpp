// The packet queue's record reader on arbitrary operation sequences and arbitrary bytes written
// over record heads: every read stays inside the ring, and until a head is damaged every record
// comes back once, in order and intact.
// Input: a ring-size byte, then operations [op byte][argument byte]...
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "media/packet_queue.h"

namespace {

using namespace media;

// Aborts rather than returning, so any failed check ends the run as a crash the fuzzer records.
void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Model entry: the committed length and the value passed to Commit, which a plain get must return
// as its timestamp.
struct Written {
    int len;
    uint64_t n;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // Ring sizes run from 13 (byte 0) to 268 (byte 255).
    const int ringSize = 13 + data[0];
    platform::ManualClock tick(1000);
    media::CMediaClock clock(10, tick);
    media::CPacketQueue queue(&clock, ringSize);
    std::deque<Written> model;
    // Once set, it never clears; from then on payload bytes and model order are no longer checked.
    bool damaged = false;
    // Area from the last successful Reserve not yet committed; the check on reserve makes sure a
    // second area is never handed out while one is pending.
    uint8_t* reserved = nullptr;
    int reservedLen = 0;
    uint8_t* lastHead = nullptr;
    // Payloads are filled with the low byte of this value, so a read can be matched to its record:
    // value 258 fills with 0x02.
    uint64_t next = 1;
    // Set while a got record is unreleased; a second record handed out before Release fails the
    // check.
    bool holding = false;

    for (size_t at = 1; at + 1 < size; at += 2) {
        const uint8_t op = data[at] % 7;
        const uint8_t arg = data[at + 1];
        switch (op) {
            case 0: {  // reserve; overwriting ones may drop records the model cannot follow
                // Overwriting only when bits 0 and 7 are both set, as in 0x81 or 0xFF.
                const bool overwrite = (arg & 0x81) == 0x81;
                uint8_t* p = queue.Reserve(arg, false, overwrite);
                if (p != nullptr) {
                    Check(reserved == nullptr);
                    std::memset(p, static_cast<int>(next & 0xFF), arg);
                    reserved = p;
                    reservedLen = arg;
                }
                damaged = damaged || overwrite;
                break;
            }
            case 1: {  // commit
                // Commits the reserved length minus 0 to 3; with no reservation the raw byte is
                // used and the commit must fail.
                const int len = reserved != nullptr ? reservedLen - (arg % 4) : arg;
                const int result = queue.Commit(len, next);
                // A reservation of 1 with arg 2 gives length -1, which must also fail.
                Check(result == (reserved != nullptr && len >= 0 ? 1 : 0));
                if (result == 1) {
                    model.push_back({len, next});
                    // The head lies just before the payload area, so this is where case 5 writes.
                    lastHead = reserved - media::CPacketQueue::kHeadSize;
                    reserved = nullptr;
                    ++next;
                }
                break;
            }
            case 2:
            case 3: {  // get, or a timed get
                uint8_t* p = nullptr;
                int len = -1;
                uint64_t ts = 0;
                bool same = false;
                const int result = op == 2 ? queue.Get(p, len, ts, false)
                                           : queue.GetTimed(p, len, ts, same, arg & 1, false,
                                                            static_cast<int8_t>(arg));
                if (result != media::CPacketQueue::kRecord) {
                    break;
                }
                Check(!holding);
                holding = true;
                Check(len >= 0 && len <= ringSize - media::CPacketQueue::kHeadSize);
                for (int i = 0; i < len; ++i) {
                    Check(p[i] == static_cast<uint8_t>(ts & 0xFF) || damaged);
                }
                if (!damaged && op == 2) {
                    Check(!model.empty() && model.front().n == ts && model.front().len == len);
                }
                if (op == 3) {
                    damaged = true;  // a timed read may skip records
                }
                break;
            }
            case 4:  // release
                queue.Release((arg & 1) != 0);
                // The model drops its front only for a release with bit 0 set while a record is
                // held.
                if (holding && (arg & 1) != 0 && !model.empty()) {
                    model.pop_front();
                }
                holding = false;
                break;
            case 5:  // damage the head of the last committed record
                if (lastHead != nullptr && reserved == nullptr && !holding) {
                    // Repeats the byte in all four bytes, e.g. 0x12 gives 0x12121212, then forgets
                    // the head so each head is damaged once.
                    const uint32_t bad = static_cast<uint32_t>(arg) * 0x01010101u;
                    std::memcpy(lastHead, &bad, sizeof bad);
                    damaged = true;
                    lastHead = nullptr;
                }
                break;
            case 6:  // queries
                Check(queue.FillPercent() >= 0 && queue.FillPercent() <= 100);
                // Keeps the argument within 0 to ringSize - 1.
                queue.NextRecord(arg % ringSize);
                if (arg & 0x80) {
                    // The model is cleared only when Reset reports 1.
                    if (queue.Reset() == 1) {
                        model.clear();
                    }
                }
                tick.Advance(arg);
                break;
        }
    }
    return 0;
}
