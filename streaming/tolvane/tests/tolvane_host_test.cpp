// A host of libtolvane.so that knows nothing but the public header: the viewer control's way
// of driving the library, against GStreamer's RTSP server and a scripted camera.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/loopback_listener.h"
#include "testing/peer_process.h"
#include "testing/scripted_peer.h"
#include "testing/test_process.h"
#include "tolvane.h"

namespace {

using namespace std::chrono_literals;
using testing_support::PeerProcess;

// Through the exported call: this host sees no port table of its own.
void UseOwnPortRange() {
    // Takes the low and high bounds from testing_support::OwnPortRange and passes both to the
    // library.
    const testing_support::PortRange range = testing_support::OwnPortRange();
    _Tolvane_SetPortRange(range.low, range.high);
}

// The comma expression calls UseOwnPortRange during static initialization, before any test body
// runs; the bool exists only to carry that call.
const bool kOwnPortRange = (UseOwnPortRange(), true);

// Compared with word[0] of each frame info to sort stored frames into video and audio.
constexpr uint32_t kH264 = 0x34363248;
constexpr uint32_t kG711 = 0x31313767;

// Every connect here goes to the loopback address with a 3 second timeout and audio requested.
CON_OBJ Con(int port) {
    CON_OBJ con{};
    std::strcpy(con.host, "127.0.0.1");
    con.port = static_cast<uint32_t>(port);
    con.timeout = 3;
    con.want_audio = 1;
    return con;
}

// Starts camsim.py on port 0 with one mount, /cam carrying h264 and pcmu, plus any extra arguments
// such as "--unshared"; tests read the port it took through Port().
std::unique_ptr<PeerProcess> Camera(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--port", "0", "--mount", "/cam=h264+pcmu", "--lifetime", "600"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<PeerProcess>("camsim.py", args);
}

// What a library object's GetError reads now.
using HostError = std::pair<unsigned long, std::string>;
// Code 99 and "stale" are preset, so a GetError that left either output untouched shows in the
// comparison.
template <class Socket>
HostError ErrorOf(Socket& socket) {
    unsigned long code = 99;
    char text[256] = "stale";
    socket.GetError(&code, text);
    return {code, text};
}

// What the viewer control keeps per channel.
struct Channel {
    // The buffers are declared before socket, so they are built before it and destroyed after it;
    // the socket keeps their pointers for its whole life.
    std::vector<unsigned char> audio = std::vector<unsigned char>(32000);
    std::vector<unsigned char> video = std::vector<unsigned char>(0x100000);
    std::vector<unsigned char> metadata = std::vector<unsigned char>(51200);
    // Held by pointer so a callback can delete it, as deleteOnFailure asks.
    std::unique_ptr<CSocketRtsp> socket;
    // While the library's connect thread owns this record, its thread field is nonzero; tests read
    // that field to know when the record is the host's again.
    ASYNC_CON_OBJ async{};
    // Guards the two frame lists, which the library's threads fill while tests read them.
    std::mutex mutex;
    std::vector<StreamFrameInfo> video_frames, audio_frames;
    // Counts OnConnect calls; stays 0 when CONNECT runs synchronously or refuses the call.
    std::atomic<int> connectResults{0};
    // -1 until OnConnect has finished; then 0 for a failed connect or a failed RESULT, otherwise
    // whatever PLAY returned.
    std::atomic<int> played{-1};
    // Counts every OnFrame call, lost notices included, so tests can check that nothing arrives
    // after CLOSE.
    std::atomic<int> notices{0};
    bool deleteOnFailure = false;
    // What GetError said inside the callbacks that report a failure.
    unsigned long lostCode = 99;
    std::string lostText;
    // Atomic because the test thread waits on it, while the callback writes the code and text just
    // before raising it.
    std::atomic<int> lost{0};
    // Written only by OnConnect, and only for a failed connect.
    unsigned long failedConnectCode = 99;
    std::string failedConnectText;

    // A frame info with word[0] and word[2] both 0 is the lost-stream notice: the error is read
    // inside the callback and the notice is not stored as a frame. Other frames are copied under
    // the mutex, H264 and G711 only; any other tag is dropped.
    static void OnFrame(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
        auto* channel = static_cast<Channel*>(user);
        ++channel->notices;
        if (info->word[0] == 0 && info->word[2] == 0) {
            char text[256];
            channel->socket->GetError(&channel->lostCode, text);
            channel->lostText = text;
            ++channel->lost;
            return;
        }
        std::lock_guard lock(channel->mutex);
        if (info->word[0] == kH264) {
            channel->video_frames.push_back(*info);
        } else if (info->word[0] == kG711) {
            channel->audio_frames.push_back(*info);
        }
    }
    // args->word[0] must return the token CONNECT was given, which the constructor sets to this
    // Channel. On failure the error is read, RESULT(0) answers, and the socket may then be
    // deleted, after which nothing here touches it.
    static void OnConnect(void* user, StreamFrameInfo* info, StreamFrameArgs* args) {
        auto* channel = static_cast<Channel*>(user);
        EXPECT_EQ(args->word[0], reinterpret_cast<uintptr_t>(channel));
        EXPECT_EQ(channel->async.thread, 0u) << "the record is the host's again";
        if (info->word[0] == 0) {
            char text[256];
            channel->socket->GetError(&channel->failedConnectCode, text);
            channel->failedConnectText = text;
        }
        // Raised before played is written on either path, so a test that sees played set also sees
        // this count.
        ++channel->connectResults;
        if (info->word[0] == 0) {
            channel->socket->RESULT(0);
            if (channel->deleteOnFailure) {
                channel->socket.reset();  // as the control does: delete inside the callback
            }
            channel->played = 0;
            return;
        }
        // PLAY runs only when RESULT(1) returned nonzero; a failure of either leaves played at 0.
        channel->played = channel->socket->RESULT(1) ? channel->socket->PLAY() : 0;
    }

    // A caller's record replaces the default, as SecondCallbackFormNeedsAnExtraWord does. The
    // default record lives only in this constructor, which is enough because the CSocketRtsp
    // constructor copies it. The async token and the callback's user both point at this Channel.
    explicit Channel(cb_struct* record = nullptr) {
        cb_struct frames{};
        frames.user = this;
        frames.fn1 = &OnFrame;
        socket = std::make_unique<CSocketRtsp>(audio.data(), video.data(), metadata.data(),
                                               record ? record : &frames, audio.size(),
                                               video.size(), metadata.size());
        async.token = this;
        async.callback.user = this;
        async.callback.fn1 = &OnConnect;
    }
    // True only when CONNECT returns 1. With a non-null token that means the connect thread has
    // started, not that the stream is connected.
    bool Connect(int port, unsigned mode) {
        CON_OBJ con = Con(port);
        return socket->CONNECT(&con, mode, const_cast<char*>("cam"), &async) == 1;
    }
    // Waits until at least this many video and at least this many audio frames are stored; false
    // if WaitUntil gives up.
    bool WaitFrames(size_t video, size_t audio) {
        return testing_support::WaitUntil([&] {
            std::lock_guard lock(mutex);
            return video_frames.size() >= video && audio_frames.size() >= audio;
        });
    }
    // The record is back (thread 0) before the callback runs; its end shows in played.
    void WaitConnectThreadEnded() {
        // The library's connect thread writes async.thread, hence atomic_ref. The loop ends once
        // the field is 0 and played has left -1, or after 1000 rounds of 5 ms, about 5 seconds.
        for (int i = 0; i < 1000 && (std::atomic_ref<uintptr_t>(async.thread).load() != 0 ||
                                     played.load() == -1);
             ++i) {
            std::this_thread::sleep_for(5ms);
        }
    }
};

// Each test below runs once for every transport listed in INSTANTIATE_TEST_SUITE_P.
class TolvaneModes : public ::testing::TestWithParam<unsigned> {};

TEST_P(TolvaneModes, AsyncConnectResultPlayClose) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    Channel channel;
    // The async record is used here, so frames only arrive after OnConnect has run RESULT(1) and
    // PLAY.
    ASSERT_TRUE(channel.Connect(camera->Port(), GetParam()));
    ASSERT_TRUE(channel.WaitFrames(40, 25)) << channel.video_frames.size();
    // Exactly one connect callback, and its PLAY returned 1.
    EXPECT_EQ(channel.connectResults.load(), 1);
    EXPECT_EQ(channel.played.load(), 1);
    EXPECT_EQ(channel.socket->GETUSEAUD(), 1);
    unsigned fourcc = 77, rate = 77, parameter = 77;
    // GETTWAYINFO returns the two-way mode and fills its outputs only for mode 2, so a return of 0
    // leaves the presets of 77.
    EXPECT_EQ(channel.socket->GETTWAYINFO(&fourcc, &rate, &parameter), 0u);
    EXPECT_EQ(fourcc, 77u);  // untouched without a two-way mode of 2
    channel.socket->CLOSE();
    // The notice count at CLOSE must not grow over the next 200 ms.
    const int atClose = channel.notices.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(channel.notices.load(), atClose);
    std::lock_guard lock(channel.mutex);
    bool key = false;
    for (size_t i = 0; i < channel.video_frames.size(); ++i) {
        if (i > 0) {
            // The subtraction is unsigned, so a timestamp that steps backwards wraps to a huge
            // value and fails this check, just as a gap of 90000 or more does.
            EXPECT_LT(channel.video_frames[i].word[1] - channel.video_frames[i - 1].word[1],
                      90000u);
        }
        // At least one video frame must carry a word[3] of 1.
        key = key || channel.video_frames[i].word[3] == 1;
    }
    EXPECT_TRUE(key);
    for (const auto& frame : channel.audio_frames) {
        // Each audio frame's word[3] must hold 8000 in the high 16 bits and 1 in the low 16.
        EXPECT_EQ(frame.word[3], (8000u << 16) | 1u);
    }
    // After CLOSE, TWOWAY_SEND returns 0.
    EXPECT_EQ(channel.socket->TWOWAY_SEND(channel.audio.data(), 160), 0);  // closed
}

// A camera that dies mid-stream: the host reads why in the lost notice's own callback.
TEST_P(TolvaneModes, ACameraLostMidStreamIsInGetErrorBeforeItsNotice) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    Channel channel;
    // With a null token, CONNECT runs the sequence through PLAY itself and OnConnect never runs,
    // so the only failure report is the lost notice seen by OnFrame.
    channel.async.token = nullptr;
    ASSERT_TRUE(channel.Connect(camera->Port(), GetParam()));
    ASSERT_TRUE(channel.WaitFrames(5, 1));
    camera->Stop();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return channel.lost.load() > 0; }));
    EXPECT_EQ(channel.lostCode, 2u);
    EXPECT_EQ(channel.lostText, "RTSP SOCKET : PLAY RECEIVE ERROR (closed by the peer)");
    // GetError read after the callback still matches what the callback read.
    EXPECT_EQ(ErrorOf(*channel.socket), HostError(2, channel.lostText));
    channel.socket->CLOSE();
    // CLOSE adds no second lost notice.
    EXPECT_EQ(channel.lost.load(), 1);
    EXPECT_EQ(ErrorOf(*channel.socket), HostError(2, channel.lostText)) << "CLOSE leaves it";
}

INSTANTIATE_TEST_SUITE_P(Transports, TolvaneModes,
                         ::testing::Values(TRANSPORT_UDP, TRANSPORT_INTERLEAVED,
                                           TRANSPORT_HTTP_TUNNEL));

TEST(Tolvane, ErrorsAsTheHostReadsThem) {
    Channel channel;
    unsigned long code = 99;
    char text[256] = "stale";
    // A socket that has done nothing reads code 0 and an empty text, overwriting both presets.
    channel.socket->GetError(&code, text);
    EXPECT_EQ(code, 0u);
    EXPECT_STREQ(text, "");

    // A closed port, synchronously (no async record).
    CON_OBJ con = Con(1);
    // With a null async argument, the refusal comes back as the return value, and GetError then
    // holds code 1.
    EXPECT_EQ(
        channel.socket->CONNECT(&con, TRANSPORT_INTERLEAVED, const_cast<char*>("cam"), nullptr), 0);
    channel.socket->GetError(&code, text);
    EXPECT_EQ(code, 1u);
    EXPECT_STREQ(text, "RTSP SOCKET : CONNECT ERROR");

    // A stream the camera does not have, through the connect thread.
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    con = Con(camera->Port());
    // Through the connect thread, CONNECT returns 1 because the connect has only started; the 404
    // reaches OnConnect, which sets played to 0.
    EXPECT_EQ(channel.socket->CONNECT(&con, TRANSPORT_INTERLEAVED, const_cast<char*>("none"),
                                      &channel.async),
              1);
    channel.WaitConnectThreadEnded();
    EXPECT_EQ(channel.played.load(), 0);
    channel.socket->GetError(&code, text);
    EXPECT_EQ(code, 404u);
    EXPECT_STREQ(text, "RTSP/1.0 404 Not Found");
    channel.socket->CLOSE();
}

// A scripted peer that answers only two requests; the paths below must be refused before either is
// used.
TEST(Tolvane, EscapedLineBreakInTheStreamPathIsRefusedBeforeAnythingIsSent) {
    // A camera that would answer OPTIONS and refuse DESCRIBE, so a request that went out shows.
    testing_support::ScriptedPeer peer(
        std::vector<testing_support::ScriptStep>{
            testing_support::ReplyWithBody("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n", ""),
            testing_support::ReplyWithBody("RTSP/1.0 404 Not Found\r\nCSeq: {cseq}\r\n", "")},
        "escaped-line-break");
    ASSERT_TRUE(peer.Ready());
    Channel channel;
    CON_OBJ con = Con(peer.Port());
    // An uppercase CR LF escape and a lowercase LF escape are tried on the same socket, with CLOSE
    // after each; both must fail with code 1 and this text.
    for (const char* path : {"cam%0D%0AX-Injected: 1", "cam%0aX-Injected: 1"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(
            channel.socket->CONNECT(&con, TRANSPORT_INTERLEAVED, const_cast<char*>(path), nullptr),
            0);
        unsigned long code = 99;
        char text[256] = "stale";
        channel.socket->GetError(&code, text);
        EXPECT_EQ(code, 1u);
        EXPECT_STREQ(text, "RTSP SOCKET : CONNECT ERROR (line break in the connection's text)");
        channel.socket->CLOSE();
    }
    // No request of any kind reached the peer, and no injected header was seen.
    EXPECT_TRUE(peer.Requests().empty());
    EXPECT_EQ(peer.Count("X-Injected"), 0u);
}

TEST(Tolvane, TokenZeroRunsTheWholeSequenceAtOnce) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    Channel channel;
    channel.async.token = nullptr;
    ASSERT_TRUE(channel.Connect(camera->Port(), TRANSPORT_INTERLEAVED));
    // No connect callback ran, yet frames arrive below without the host calling RESULT or PLAY.
    EXPECT_EQ(channel.connectResults.load(), 0);
    EXPECT_TRUE(channel.WaitFrames(5, 5));
    channel.socket->CLOSE();
}

// The second callback form takes two extra words before the frame info; only H264 frames are
// counted into the atomic passed as user.
void Second(void* user, uintptr_t, uintptr_t, StreamFrameInfo* info, StreamFrameArgs*) {
    if (info->word[0] == kH264) {
        ++*static_cast<std::atomic<int>*>(user);
    }
}

TEST(Tolvane, SecondCallbackFormNeedsAnExtraWord) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    // With record.a at 0, nothing arrives through fn2; with 1, more than 5 H264 frames arrive
    // within 1.5 seconds. fn1 stays null, and Channel's own OnFrame is never registered.
    for (uintptr_t a : {uintptr_t{0}, uintptr_t{1}}) {
        std::atomic<int> frames{0};
        cb_struct record{};
        record.user = &frames;
        record.a = a;
        record.fn2 = &Second;
        Channel channel(&record);
        channel.async.token = nullptr;
        ASSERT_TRUE(channel.Connect(camera->Port(), TRANSPORT_INTERLEAVED));
        std::this_thread::sleep_for(1500ms);
        channel.socket->CLOSE();
        if (a == 0) {
            EXPECT_EQ(frames.load(), 0);
        } else {
            EXPECT_GT(frames.load(), 5);
        }
    }
}

TEST(Tolvane, AFailedAsyncConnectIsInGetErrorInsideItsCallbackAndAfter) {
    Channel channel;
    // Even for a closed port, CONNECT returns 1 because the connect thread has only started; the
    // refusal reaches OnConnect.
    ASSERT_TRUE(channel.Connect(testing_support::ClosedPort(), TRANSPORT_INTERLEAVED));
    channel.WaitConnectThreadEnded();
    ASSERT_EQ(channel.connectResults.load(), 1);
    // Read inside the callback; the check after it shows GetError still holding the same code and
    // text.
    EXPECT_EQ(channel.failedConnectCode, 1u);
    EXPECT_EQ(channel.failedConnectText, "RTSP SOCKET : CONNECT ERROR");
    EXPECT_EQ(ErrorOf(*channel.socket), HostError(1, "RTSP SOCKET : CONNECT ERROR"));
}

// A port cut to 16 bits would reach the listener: none of these may connect to anything.
TEST(Tolvane, PortsOutsideTheRangeAreRefusedAtTheCallNeverCut) {
    testing_support::LoopbackListener listener;
    // Adding 65536 keeps the low 16 bits, so a port cut to 16 bits would reach the listener: a
    // listener on 40000 gives 105536, which cut to 16 bits is 40000 again.
    const uint32_t wrapsToListener = listener.Port() + 65536u;
    for (uint32_t port : {0u, 65536u, wrapsToListener, 0xFFFFFFFFu}) {
        SCOPED_TRACE(port);
        // Each refusal's text ends with this, e.g. "(port 65536 outside 1-65535)".
        const std::string named = "(port " + std::to_string(port) + " outside 1-65535)";
        for (unsigned mode : {TRANSPORT_INTERLEAVED, TRANSPORT_UDP}) {
            // The async record makes no difference: the call returns 0 and OnConnect never runs.
            for (bool async : {false, true}) {
                Channel channel;
                CON_OBJ con = Con(0);
                con.port = port;
                EXPECT_EQ(channel.socket->CONNECT(&con, mode, const_cast<char*>("cam"),
                                                  async ? &channel.async : nullptr),
                          0);
                EXPECT_EQ(ErrorOf(*channel.socket),
                          HostError(1, "RTSP SOCKET : CONNECT ERROR " + named));
                EXPECT_EQ(channel.connectResults.load(), 0) << "no callback for a refused call";
            }
        }
        // The HTTP client refuses the same ports, both for a command and for a server push start.
        CSocketHttp http;
        CON_OBJ con = Con(0);
        con.port = port;
        EXPECT_EQ(http.CGI_Cmd(&con, const_cast<char*>("/cgi-bin/x.cgi"), true), nullptr);
        EXPECT_EQ(ErrorOf(http), HostError(1, "HTTP SOCKET : CONNECT ERROR " + named));
        cb_struct push{};
        push.fn1 = [](void*, StreamFrameInfo*, StreamFrameArgs*) {};
        std::vector<char> pushBuffer(4096);
        CSocketHttp pusher(&push, pushBuffer.data(), pushBuffer.size());
        EXPECT_EQ(pusher.CGI_Cmd_ServerPushStart(&con, const_cast<char*>("/events"), 0), 0);
        EXPECT_EQ(ErrorOf(pusher), HostError(1, "HTTP SOCKET : CONNECT ERROR " + named));
    }
    // Nothing may have connected to the listener at any point during the test.
    EXPECT_LT(listener.Accept(300).Get(), 0) << "a refused port reached the listener";
}

// What each call does to the error the host reads: a failure replaces it (a reply without a
// status too, which says so), a call that succeeds at its whole sequence clears it, and a
// connect that has only started leaves it.
TEST(Tolvane, ASuccessClearsTheErrorAndAStartedConnectLeavesIt) {
    auto camera = Camera();
    // A single scripted reply whose status line has no code, answering the first request.
    testing_support::ScriptedPeer noStatus(
        std::vector<testing_support::ScriptStep>{{"RTSP/1.0 OK\r\nCSeq: {cseq}\r\n\r\n", "", ""}},
        "no-status");
    ASSERT_TRUE(camera->Ready() && noStatus.Ready());
    Channel channel;
    const HostError refused(1, "RTSP SOCKET : CONNECT ERROR");
    const HostError none(0, "");
    CON_OBJ closed = Con(testing_support::ClosedPort());
    CON_OBJ con = Con(camera->Port());
    char cam[] = "cam";
    char missing[] = "none";

    EXPECT_EQ(channel.socket->CONNECT(&closed, TRANSPORT_INTERLEAVED, cam, nullptr), 0);
    EXPECT_EQ(ErrorOf(*channel.socket), refused);
    CON_OBJ unreadable = Con(noStatus.Port());
    // The reply without a status fails at OPTIONS with code 2 and replaces the earlier refusal.
    EXPECT_EQ(channel.socket->CONNECT(&unreadable, TRANSPORT_INTERLEAVED, cam, nullptr), 0);
    const HostError noStatusError(2,
                                  "RTSP SOCKET : OPTIONS RECEIVE ERROR (reply without a status)");
    EXPECT_EQ(ErrorOf(*channel.socket), noStatusError);
    // A connect thread whose callback leaves RESULT to the test.
    std::atomic<int> results{0};
    ASYNC_CON_OBJ async{};
    async.token = &results;
    async.callback.user = &results;
    async.callback.fn1 = [](void* user, StreamFrameInfo*, StreamFrameArgs*) {
        ++*static_cast<std::atomic<int>*>(user);
    };
    // This callback only counts, so the connect is started but not finished: GetError still holds
    // the no-status error until RESULT(1) succeeds and clears it.
    ASSERT_EQ(channel.socket->CONNECT(&con, TRANSPORT_INTERLEAVED, cam, &async), 1);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return results.load() == 1; }));
    EXPECT_EQ(ErrorOf(*channel.socket), noStatusError);
    ASSERT_EQ(channel.socket->RESULT(1), 1);
    EXPECT_EQ(ErrorOf(*channel.socket), none);
    ASSERT_EQ(channel.socket->PLAY(), 1);
    EXPECT_TRUE(channel.WaitFrames(1, 1));
    EXPECT_EQ(ErrorOf(*channel.socket), none);

    // A synchronous CONNECT to a missing stream replaces the cleared error with the 404; the next
    // successful synchronous CONNECT clears it, and CLOSE leaves it clear.
    EXPECT_EQ(channel.socket->CONNECT(&con, TRANSPORT_INTERLEAVED, missing, nullptr), 0);
    EXPECT_EQ(ErrorOf(*channel.socket), HostError(404, "RTSP/1.0 404 Not Found"));
    EXPECT_EQ(channel.socket->CONNECT(&con, TRANSPORT_INTERLEAVED, cam, nullptr), 1);
    EXPECT_EQ(ErrorOf(*channel.socket), none);
    channel.socket->CLOSE();
    EXPECT_EQ(ErrorOf(*channel.socket), none);
}

// The HTTP client refuses a reply it cannot take whole and says why; a request that succeeds
// clears the error.
TEST(Tolvane, HttpRepliesThatCannotBeTakenSayWhy) {
    PeerProcess cam("camhttp.py", {"--lifetime", "600"});
    // Adds a 200000-byte header to its replies, expected below to fail as larger than the response
    // buffer.
    PeerProcess padded("camhttp.py", {"--pad-header", "200000", "--lifetime", "600"});
    ASSERT_TRUE(cam.Ready() && padded.Ready());
    cb_struct push{};
    push.fn1 = [](void*, StreamFrameInfo*, StreamFrameArgs*) {};
    std::vector<char> pushBuffer(4096);
    CSocketHttp http(&push, pushBuffer.data(), pushBuffer.size());
    const std::string receive = "HTTP SOCKET : PLAY RECEIVE ERROR";
    const std::string pushReply = "HTTP SOCKET : CONTENT-TYPE RECEIVE ERROR";
    const std::string tooLong = " (header larger than the response buffer)";
    struct Step {
        const PeerProcess* peer;
        const char* path;
        int push;  // -1 a command; else the push mode
        bool succeeds;
        HostError error;
    };
    // The steps run in order on one client and alternate failures with successes, so each success
    // also shows that the failure just before it was cleared.
    const Step steps[] = {
        {&padded, "/cgi-bin/echo.cgi", -1, false, {2, receive + tooLong}},
        {&cam, "/cgi-bin/echo.cgi", -1, true, {0, ""}},
        {&cam,
         "/cgi-bin/echo.cgi?bytes=5&lengths=5,7",
         -1,
         false,
         {2, receive + " (Content-Length values disagree)"}},
        {&cam, "/cgi-bin/echo.cgi?bytes=5&lengths=5,5", -1, true, {0, ""}},
        {&cam,
         "/cgi-bin/chunked.cgi?type=",
         2,
         false,
         {2, pushReply + " (push reply without a Content-Type)"}},
        {&padded, "/cgi-bin/control/requestevent.cgi", 0, false, {2, receive + tooLong}},
        {&cam, "/cgi-bin/control/requestevent.cgi", 0, true, {0, ""}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.path);
        CON_OBJ con = Con(step.peer->Port());
        std::string path = step.path;
        // Commands go through CGI_Cmd, which returns reply text or null; push steps go through
        // CGI_Cmd_ServerPushStart, which returns 1 or 0.
        if (step.push < 0) {
            char* reply = http.CGI_Cmd(&con, path.data(), true);
            EXPECT_EQ(reply != nullptr, step.succeeds);
            if (reply != nullptr) {
                // A returned reply must not contain the text X-Pad.
                EXPECT_EQ(std::string(reply).find("X-Pad"), std::string::npos);
            }
        } else {
            EXPECT_EQ(
                http.CGI_Cmd_ServerPushStart(&con, path.data(), static_cast<unsigned>(step.push)),
                step.succeeds ? 1 : 0);
        }
        EXPECT_EQ(ErrorOf(http), step.error);
    }
    // Stopping the push started by the last step leaves the error clear.
    http.CGI_Cmd_ServerPushStop();
    EXPECT_EQ(ErrorOf(http), HostError(0, ""));
}

TEST(Tolvane, HostMayDeleteTheSocketInsideItsConnectCallback) {
    Channel channel;
    channel.deleteOnFailure = true;
    // Port 1 is refused, so the callback receives 0 and deletes the socket.
    ASSERT_TRUE(channel.Connect(1, TRANSPORT_INTERLEAVED));  // refused: callback with 0
    channel.WaitConnectThreadEnded();
    // Even with the socket deleted inside its callback, the record is back at thread 0, the
    // Channel holds no socket and the callback ran once.
    EXPECT_EQ(channel.async.thread, 0u);
    EXPECT_EQ(channel.socket, nullptr);
    EXPECT_EQ(channel.connectResults.load(), 1);
}

TEST(Tolvane, HundredConnectCloseCyclesLeaveNothing) {
    // Clients joining and leaving a shared pipeline this fast abort GStreamer's server.
    auto camera = Camera({"--unshared"});
    ASSERT_TRUE(camera->Ready());
    Channel anchor;  // a stream that plays through every cycle
    ASSERT_TRUE(anchor.Connect(camera->Port(), TRANSPORT_INTERLEAVED));
    ASSERT_TRUE(anchor.WaitFrames(1, 1));
    // Both baselines are taken with the anchor already playing, so its descriptors and threads are
    // part of them.
    const size_t fds = testing_support::FolderEntries("/proc/self/fd");
    const size_t threads = testing_support::ThreadCount();
    for (int i = 0; i < 100; ++i) {
        Channel channel;
        // Odd cycles use UDP and even ones interleaved; CLOSE follows after 0, 4, 8, 12 or 16 ms,
        // so it meets the connect at different points.
        ASSERT_TRUE(channel.Connect(camera->Port(), i % 2 ? TRANSPORT_UDP : TRANSPORT_INTERLEAVED));
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 5 * 4));
        channel.socket->CLOSE();
        // CLOSE has joined the connect thread: the record is free and nothing more arrives.
        EXPECT_EQ(channel.async.thread, 0u) << i;
        const int atClose = channel.notices.load();
        const int resultsAtClose = channel.connectResults.load();
        // A callback arriving late would change either count within these 2 ms.
        std::this_thread::sleep_for(2ms);
        EXPECT_EQ(channel.notices.load(), atClose) << "callback after CLOSE in cycle " << i;
        EXPECT_EQ(channel.connectResults.load(), resultsAtClose) << i;
    }
    std::this_thread::sleep_for(200ms);
    // After 200 ms, descriptors and threads must be back to the baselines.
    EXPECT_EQ(testing_support::FolderEntries("/proc/self/fd"), fds);
    EXPECT_EQ(testing_support::ThreadCount(), threads);
    anchor.socket->CLOSE();
}

TEST(Tolvane, PortRangeMovesTheUdpGroups) {
    _Tolvane_SetPortRange(30000, 31000);  // no group in use: takes effect now
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    Channel channel;
    channel.async.token = nullptr;
    // The UDP session takes its port group from the range just set.
    ASSERT_TRUE(channel.Connect(camera->Port(), TRANSPORT_UDP));
    EXPECT_TRUE(channel.WaitFrames(20, 5));
    channel.socket->CLOSE();
    // Restores this process's own range for the tests that follow.
    UseOwnPortRange();
}

}  // namespace
