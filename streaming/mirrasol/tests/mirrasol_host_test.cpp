// A host of libmirrasol.so that knows nothing but the public header: the desktop viewer's way
// of driving the library, against GStreamer's RTSP server and a silent listener.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mirrasol.h"
#include "testing/loopback_listener.h"
#include "testing/peer_process.h"
#include "testing/test_process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::PeerProcess;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kH264 = 0x34363248;
constexpr uint32_t kPcmu = 0x554D4350;
constexpr uint32_t kG726 = 0x36323767;

struct Frame {
    MEDIA_FRAME_HEADER header;
    Bytes payload;
    int length;
};

// What the viewer keeps: copies of every frame, made during the call.
struct Host {
    std::mutex mutex;
    std::vector<Frame> video, audio;
    std::atomic<int> calls{0};
    std::atomic<int> otherKinds{0};

    static void OnMedia(void* user, void* kind, void* data, void* length, void* extra) {
        auto* host = static_cast<Host*>(user);
        ++host->calls;
        if (*static_cast<int*>(kind) != 0 || extra != nullptr) {
            ++host->otherKinds;
            return;
        }
        const int bytes = *static_cast<int*>(length);
        const auto* at = static_cast<const uint8_t*>(data);
        Frame frame{};
        std::memcpy(&frame.header, at, sizeof frame.header);
        frame.length = bytes;
        frame.payload.assign(at + sizeof frame.header, at + bytes);
        std::lock_guard lock(host->mutex);
        (frame.header.medium == 2 ? host->video : host->audio).push_back(std::move(frame));
    }
    bool WaitFrames(size_t videoCount, size_t audioCount) {
        return testing_support::WaitUntil([&] {
            std::lock_guard lock(mutex);
            return video.size() >= videoCount && audio.size() >= audioCount;
        });
    }
};

std::unique_ptr<PeerProcess> Camera(const std::string& mount, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--port", "0", "--mount", mount, "--lifetime", "600"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<PeerProcess>("camsim.py", args);
}

int Connect(CSocketRtsp& socket, int port, const char* user = "user", const char* password = "pass",
            const char* path = "cam") {
    std::string host = "127.0.0.1";
    std::string u = user, p = password, s = path;
    return socket.CONNECT(host.data(), static_cast<unsigned>(port), u.data(), p.data(), s.data());
}

struct Error {
    unsigned long code = 99;
    std::string text;
};
Error ErrorOf(CSocketRtsp& socket) {
    Error error;
    char text[256];
    std::memset(text, 'x', sizeof text);
    socket.GETERROR(&error.code, text);
    error.text = text;
    return error;
}

// Decodes from the first key frame on; returns the pictures made at the given size.
int DecodedPictures(const std::vector<Frame>& frames, int width, int height, int* failures) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    context->err_recognition = AV_EF_EXPLODE;
    EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    int pictures = 0;
    bool started = false;
    for (const Frame& frame : frames) {
        started = started || frame.header.kind == 1;
        if (!started) {
            continue;
        }
        Bytes padded = frame.payload;
        padded.resize(padded.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = static_cast<int>(frame.payload.size());
        if (avcodec_send_packet(context, packet) != 0) {
            ++*failures;
        }
        while (avcodec_receive_frame(context, picture) == 0) {
            pictures += picture->width == width && picture->height == height;
            av_frame_unref(picture);
        }
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pictures;
}

TEST(MirrasolHost, PlaysWithHeadersThatSayWhatEachFrameIs) {
    auto camera = Camera("/cam=h264+pcmu", {"--width", "352", "--height", "288"});
    ASSERT_TRUE(camera->Ready());
    Host host;
    auto socket = std::make_unique<CSocketRtsp>(&host, &Host::OnMedia);
    socket->SETVIEWER();
    ASSERT_EQ(Connect(*socket, camera->Port()), 1) << ErrorOf(*socket).text;
    EXPECT_EQ(socket->GETUSEAUD(), 1);
    unsigned fourcc = 77, rate = 77, format = 77;
    EXPECT_EQ(socket->GETTWAYINFO(&fourcc, &rate, &format), 0u);
    EXPECT_EQ(fourcc, 77u);
    ASSERT_TRUE(host.WaitFrames(50, 40));
    socket->CLOSE();
    const int atClose = host.calls.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(host.calls.load(), atClose) << "frames after CLOSE";
    socket.reset();

    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.otherKinds.load(), 0);
    uint32_t keys = 0;
    uint32_t lastCount = 0;
    for (const Frame& frame : host.video) {
        const MEDIA_FRAME_HEADER& h = frame.header;
        EXPECT_EQ(h.fourcc, kH264);
        EXPECT_TRUE(h.kind == 1 || h.kind == 2) << h.kind;
        EXPECT_EQ(static_cast<size_t>(frame.length), 48 + frame.payload.size());
        EXPECT_EQ(h.length, frame.payload.size());
        EXPECT_EQ(h.widthOrRate, 352);
        EXPECT_EQ(h.heightOrFormat, 288);
        EXPECT_EQ(h.flags, 0u);
        EXPECT_EQ(h.channels, 0);
        EXPECT_EQ(h.audioLaw, 0);
        EXPECT_EQ(h.wallTimeMs, 0u);
        EXPECT_EQ(h.timestamp >> 32, 0u);
        keys += h.kind == 1;
        // The count goes up by one at each key frame and never otherwise.
        EXPECT_EQ(h.keyFrameCount, lastCount + (h.kind == 1 ? 1 : 0));
        lastCount = h.keyFrameCount;
    }
    EXPECT_GE(keys, 1u);
    int failures = 0;
    const int pictures = DecodedPictures(host.video, 352, 288, &failures);
    EXPECT_EQ(failures, 0);
    EXPECT_GE(pictures * 100, static_cast<int>(host.video.size()) * 90);
    for (const Frame& frame : host.audio) {
        const MEDIA_FRAME_HEADER& h = frame.header;
        EXPECT_EQ(h.kind, 1);
        EXPECT_EQ(h.fourcc, kPcmu);
        EXPECT_EQ(h.heightOrFormat, 16);
        EXPECT_EQ(h.widthOrRate, 8000);
        EXPECT_EQ(h.channels, 1);
        EXPECT_EQ(h.audioLaw, 0);
        EXPECT_EQ(h.length, frame.payload.size());
        EXPECT_GT(h.length, 0u);
    }
}

TEST(MirrasolHost, G726AudioCarriesItsRate) {
    auto camera = Camera("/cam=h264+g726");
    ASSERT_TRUE(camera->Ready());
    Host host;
    CSocketRtsp socket(&host, &Host::OnMedia);
    socket.SETVIEWER();
    ASSERT_EQ(Connect(socket, camera->Port()), 1) << ErrorOf(socket).text;
    ASSERT_TRUE(host.WaitFrames(1, 10));
    socket.CLOSE();
    std::lock_guard lock(host.mutex);
    for (const Frame& frame : host.audio) {
        EXPECT_EQ(frame.header.fourcc, kG726);
        EXPECT_EQ(frame.header.heightOrFormat, 32);
        EXPECT_EQ(frame.header.widthOrRate, 8000);
    }
}

TEST(MirrasolHost, FailuresGiveTheirCodeAndText) {
    Host host;
    {
        CSocketRtsp socket(&host, &Host::OnMedia);
        Error none = ErrorOf(socket);
        EXPECT_EQ(none.code, 0u);
        EXPECT_EQ(none.text, "");
    }
    auto digest = Camera("/cam=h264+pcmu", {"--auth", "digest"});
    ASSERT_TRUE(digest->Ready());
    testing_support::LoopbackListener silent;
    std::vector<platform::UniqueFd> held;
    std::thread acceptor([&] {
        if (auto fd = silent.Accept(20000); fd.Get() >= 0) {
            held.push_back(std::move(fd));  // accepted, never answered
        }
    });
    const uint16_t closed = testing_support::ClosedPort();

    struct Attempt {
        const char* name;
        int port;
        const char* password;
        unsigned long code;
        std::string text;
        bool reported;  // a host that did not call SETVIEWER sees the error
    };
    for (const Attempt& a : {
             Attempt{"WrongPassword", digest->Port(), "wrong", 401, "RTSP/1.0 401 Unauthorized",
                     true},
             Attempt{"ClosedPort", closed, "pass", 1, "RTSP SOCKET : CONNECT ERROR", false},
             Attempt{"SilentServer", silent.Port(), "pass", 2,
                     "RTSP SOCKET : OPTIONS RECEIVE ERROR", true},
         }) {
        SCOPED_TRACE(a.name);
        for (bool viewer : {true, false}) {
            if (!viewer && std::string(a.name) == "SilentServer") {
                continue;  // one silent connection is enough
            }
            CSocketRtsp socket(&host, &Host::OnMedia);
            if (viewer) {
                socket.SETVIEWER();
            }
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(Connect(socket, a.port, "user", a.password), 0);
            const std::string said = ::testing::internal::GetCapturedStderr();
            Error error = ErrorOf(socket);
            EXPECT_EQ(error.code, a.code);
            EXPECT_EQ(error.text, a.text);
            const bool shown = said.find(a.text) != std::string::npos;
            EXPECT_EQ(shown, a.reported && !viewer) << said;
        }
    }
    acceptor.join();
    EXPECT_EQ(host.calls.load(), 0);
}

TEST(MirrasolHost, TooLongTextIsRefusedNotCut) {
    Host host;
    CSocketRtsp socket(&host, &Host::OnMedia);
    socket.SETVIEWER();
    const std::string longUser(64, 'u');
    EXPECT_EQ(Connect(socket, testing_support::ClosedPort(), longUser.c_str()), 0);
    EXPECT_EQ(ErrorOf(socket).code, 1u);
}

// A port cut to 16 bits would reach the listener: none of these may connect to anything.
TEST(MirrasolHost, PortsOutsideTheRangeAreRefusedAtTheCallNeverCut) {
    testing_support::LoopbackListener listener;
    Host host;
    for (uint32_t port : {0u, 65536u, listener.Port() + 65536u}) {
        SCOPED_TRACE(port);
        CSocketRtsp socket(&host, &Host::OnMedia);
        socket.SETVIEWER();
        std::string h = "127.0.0.1", u = "user", p = "pass", s = "cam";
        EXPECT_EQ(socket.CONNECT(h.data(), port, u.data(), p.data(), s.data()), 0);
        const Error error = ErrorOf(socket);
        EXPECT_EQ(error.code, 1u);
        EXPECT_EQ(error.text, "RTSP SOCKET : CONNECT ERROR (port " + std::to_string(port) +
                                  " outside 1-65535)");
        CSocketHttp http;
        std::string path = "/cgi-bin/x.cgi";
        EXPECT_EQ(http.CGI_Cmd(h.data(), port, u.data(), p.data(), path.data(), true), nullptr);
    }
    EXPECT_LT(listener.Accept(300).Get(), 0) << "a refused port reached the listener";
    EXPECT_EQ(host.calls.load(), 0);
}

// The older interface has no lost notice: GETERROR is where the host learns why frames stopped.
TEST(MirrasolHost, ACameraLostMidStreamIsInGetError) {
    auto camera = Camera("/cam=h264+pcmu");
    ASSERT_TRUE(camera->Ready());
    Host host;
    CSocketRtsp socket(&host, &Host::OnMedia);
    socket.SETVIEWER();
    ASSERT_EQ(Connect(socket, camera->Port()), 1);
    ASSERT_TRUE(host.WaitFrames(5, 1));
    EXPECT_EQ(ErrorOf(socket).code, 0u);
    camera->Stop();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return ErrorOf(socket).code != 0; }));
    const Error error = ErrorOf(socket);
    EXPECT_EQ(error.code, 2u);
    EXPECT_EQ(error.text, "RTSP SOCKET : PLAY RECEIVE ERROR (closed by the peer)");
}

// A CONNECT that plays clears the error; CLOSE leaves it as it was, never reporting its own
// close as a lost stream, whenever it comes.
TEST(MirrasolHost, ASuccessClearsTheErrorAndCloseLeavesIt) {
    auto camera = Camera("/cam=h264+pcmu");
    ASSERT_TRUE(camera->Ready());
    Host host;
    CSocketRtsp socket(&host, &Host::OnMedia);
    socket.SETVIEWER();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Connect(socket, testing_support::ClosedPort()), 0);
        ASSERT_EQ(ErrorOf(socket).code, 1u);
        ASSERT_EQ(Connect(socket, camera->Port()), 1);
        EXPECT_EQ(ErrorOf(socket).code, 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + (i % 5) * 20));
        socket.CLOSE();
        std::this_thread::sleep_for(50ms);
        const Error error = ErrorOf(socket);
        EXPECT_EQ(error.code, 0u) << error.text;
    }
}

}  // namespace
