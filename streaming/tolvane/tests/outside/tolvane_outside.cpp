// A host program of its own, built from the installed header and `pkg-config tolvane` alone: it
// connects asynchronously (CONNECT, the result callback, RESULT(1), PLAY), plays the stream for
// the seconds given and prints what arrived. Exit 0 when video with a key frame and audio came.
//   tolvane_outside HOST PORT PATH SECONDS
#include <tolvane.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Packs four characters into one tag with the first character in the low byte, so Tag("ABCD") is
// 0x44434241; TagText undoes this.
constexpr uint32_t Tag(const char (&text)[5]) {
    return static_cast<uint32_t>(text[0]) | static_cast<uint32_t>(text[1]) << 8 |
           static_cast<uint32_t>(text[2]) << 16 | static_cast<uint32_t>(text[3]) << 24;
}

// Callbacks on the library's threads write these while main reads them, hence atomics; connected
// stays -1 until the connect callback stores its outcome.
struct Tally {
    std::atomic<int> connected{-1};
    std::atomic<unsigned> video{0}, keyFrames{0}, audio{0}, other{0};
    std::atomic<uint32_t> videoTag{0}, audioTag{0}, audioKind{0}, largestVideo{0};
};

// Sorts each frame by the tag in word[0]. For video, a word[3] of 1 counts as a key frame, and
// word[2] is kept when larger, then printed as bytes. For audio, word[3] is kept whole and later
// printed split into a rate and a parameter.
void OnFrame(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
    Tally& tally = *static_cast<Tally*>(user);
    const uint32_t tag = info->word[0];
    if (tag == Tag("H264") || tag == Tag("MPG4") || tag == Tag("MJPG")) {
        ++tally.video;
        tally.videoTag = tag;
        if (info->word[3] == 1) {
            ++tally.keyFrames;
        }
        if (info->word[2] > tally.largestVideo) {
            tally.largestVideo = info->word[2];
        }
    } else if (tag == Tag("g711") || tag == Tag("g726")) {
        ++tally.audio;
        tally.audioTag = tag;
        tally.audioKind = info->word[3];
    } else {
        ++tally.other;
    }
}

// Stores the outcome from word[0]; main treats 1 as success and any other value as failure.
void OnConnected(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
    static_cast<Tally*>(user)->connected = static_cast<int>(info->word[0]);
}

// Unpacks a tag low byte first into a terminated string; a zero tag, meaning no frame of that kind
// arrived, prints as "none".
std::string TagText(uint32_t tag) {
    char text[5] = {static_cast<char>(tag), static_cast<char>(tag >> 8),
                    static_cast<char>(tag >> 16), static_cast<char>(tag >> 24), 0};
    return tag != 0 ? text : "none";
}

// Prints the code and text GetError holds for the step that failed, and gives main an exit status
// of 1.
int Fail(CSocketRtsp& socket, const char* step) {
    unsigned long code = 0;
    char text[256] = {};
    socket.GetError(&code, text);
    std::printf("%s failed: code %lu \"%s\"\n", step, code, text);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: tolvane_outside HOST PORT PATH SECONDS\n");
        return 2;
    }
    // Each buffer's size goes to the constructor next to its pointer.
    std::vector<unsigned char> audio(32000), video(0x100000), metadata(0x100000);
    Tally tally;
    cb_struct frames{};
    frames.user = &tally;
    frames.fn1 = &OnFrame;
    CSocketRtsp socket(audio.data(), video.data(), metadata.data(), &frames, audio.size(),
                       video.size(), metadata.size());

    CON_OBJ con{};
    std::snprintf(con.host, sizeof con.host, "%s", argv[1]);
    con.port = static_cast<uint32_t>(std::atoi(argv[2]));
    con.timeout = 5;
    con.want_audio = 1;
    ASYNC_CON_OBJ async{};
    async.token = &tally;
    async.callback.user = &tally;
    async.callback.fn1 = &OnConnected;
    // The async record makes CONNECT return at once; the outcome arrives later through OnConnected
    // on another thread.
    if (!socket.CONNECT(&con, TRANSPORT_INTERLEAVED, argv[3], &async)) {
        return Fail(socket, "CONNECT");
    }
    // Polls every 10 ms for at most 1000 rounds, about 10 seconds, until the callback replaces -1.
    for (int i = 0; i < 1000 && tally.connected.load() == -1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Both a timeout (still -1) and a failure (0) end here, answered with RESULT(0) as the host
    // test's own callback does on failure.
    if (tally.connected.load() != 1) {
        socket.RESULT(0);
        return Fail(socket, "connect");
    }
    // The sequence continues only after RESULT(1); PLAY then starts the stream.
    if (!socket.RESULT(1)) {
        return Fail(socket, "RESULT");
    }
    if (!socket.PLAY()) {
        return Fail(socket, "PLAY");
    }
    // Frames arrive on the library's threads during this sleep; the tallies are read only after
    // CLOSE.
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[4])));
    socket.CLOSE();

    const uint32_t kind = tally.audioKind;
    std::printf("video %s: %u frames, %u key frames, largest %u bytes\n",
                TagText(tally.videoTag).c_str(), tally.video.load(), tally.keyFrames.load(),
                tally.largestVideo.load());
    // audioKind holds the rate in its high 16 bits and a parameter in its low 16, so (8000 << 16)
    // | 1 prints 8000 Hz, parameter 1.
    std::printf("audio %s: %u frames, rate %u Hz, parameter %u\n", TagText(tally.audioTag).c_str(),
                tally.audio.load(), kind >> 16, kind & 0xFFFF);
    // Exit 0 needs at least one video frame, one key frame and one audio frame; otherwise 1. Bad
    // usage gave 2.
    return tally.video > 0 && tally.keyFrames > 0 && tally.audio > 0 ? 0 : 1;
}
