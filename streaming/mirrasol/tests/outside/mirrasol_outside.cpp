// A host program of its own, built from the installed header and `pkg-config mirrasol` alone: it
// connects (one synchronous CONNECT), plays the stream for the seconds given and prints what the
// frame headers said. Exit 0 when video with a key frame and its size, and audio, came.
//   mirrasol_outside HOST PORT PATH SECONDS
#include <mirrasol.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct Tally {
    std::mutex mutex;
    unsigned video = 0, keyFrames = 0, audio = 0;
    MEDIA_FRAME_HEADER lastVideo{}, lastAudio{};
};

void OnMedia(void* user, void* kind, void* data, void* length, void*) {
    if (*static_cast<int*>(kind) != 0 ||
        *static_cast<unsigned*>(length) < sizeof(MEDIA_FRAME_HEADER)) {
        return;  // the talk-back reply, or nothing to read
    }
    Tally& tally = *static_cast<Tally*>(user);
    MEDIA_FRAME_HEADER header;
    std::memcpy(&header, data, sizeof header);
    std::lock_guard lock(tally.mutex);
    if (header.medium == 2) {
        ++tally.video;
        tally.keyFrames += header.kind == 1 ? 1 : 0;
        tally.lastVideo = header;
    } else if (header.medium == 1) {
        ++tally.audio;
        tally.lastAudio = header;
    }
}

std::string TagText(uint32_t tag) {
    char text[5] = {static_cast<char>(tag), static_cast<char>(tag >> 8),
                    static_cast<char>(tag >> 16), static_cast<char>(tag >> 24), 0};
    return tag != 0 ? text : "none";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: mirrasol_outside HOST PORT PATH SECONDS\n");
        return 2;
    }
    Tally tally;
    CSocketRtsp socket(&tally, &OnMedia);
    socket.SETVIEWER();
    char none[] = "";
    if (!socket.CONNECT(argv[1], static_cast<unsigned>(std::atoi(argv[2])), none, none, argv[3])) {
        unsigned long code = 0;
        char text[256] = {};
        socket.GETERROR(&code, text);
        std::printf("CONNECT failed: code %lu \"%s\"\n", code, text);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[4])));
    socket.CLOSE();

    std::lock_guard lock(tally.mutex);
    const MEDIA_FRAME_HEADER& v = tally.lastVideo;
    const MEDIA_FRAME_HEADER& a = tally.lastAudio;
    std::printf("video %s: %u frames, %u key frames, %ux%u, %u key frames counted\n",
                TagText(v.fourcc).c_str(), tally.video, tally.keyFrames, v.widthOrRate,
                v.heightOrFormat, v.keyFrameCount);
    std::printf("audio %s: %u frames, rate %u Hz, format %u, %u channel(s)\n",
                TagText(a.fourcc).c_str(), tally.audio, a.widthOrRate, a.heightOrFormat,
                a.channels);
    return tally.video > 0 && tally.keyFrames > 0 && v.widthOrRate != 0 && tally.audio > 0 &&
                   a.channels == 1
               ? 0
               : 1;
}
