// The HTTP client against real peers: Apache httpd for commands with Basic authentication and a
// CGI server push, and the simulated camera's HTTP side for Digest without qop (which Apache no
// longer accepts), the event push edge cases, chunked replies, silence and the map image.
#include "streaming/http/http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "platform/net/unique_fd.h"
#include "platform/trace/notepad_trace.h"
#include "streaming/common/authenticator.h"
#include "streaming/common/crypto.h"
#include "streaming/http/tests/apache_peer.h"
#include "testing/loopback_listener.h"
#include "testing/peer_process.h"
#include "testing/scripted_peer.h"

namespace streaming {
namespace {

using namespace std::chrono_literals;
using testing_support::ClosedPort;
using testing_support::PeerProcess;
using testing_support::ReplyWithBody;

const std::string kUa = "User-Agent: kelvarostine (Streaming Media v)\r\n";

HttpTimings FastTimings() {
    HttpTimings t;
    t.socket.httpConnectMs = 2000;
    t.socket.lineWaitMs = 1500;
    t.socket.windowFirstMs = 2000;
    t.socket.windowGapMs = 150;
    t.headerWaitMs = 2000;
    t.partHeaderWaitMs = 200;
    t.exactWaitMs = 1500;
    t.pushStopBoundMs = 1000;
    return t;
}

CON_OBJ Con(int port, const std::string& user = "", const std::string& password = "",
            const std::string& host = "127.0.0.1") {
    CON_OBJ con{};
    std::strncpy(con.host, host.c_str(), sizeof con.host - 1);
    con.port = static_cast<uint32_t>(port);
    con.timeout = 5;
    std::strncpy(con.user, user.c_str(), sizeof con.user - 1);
    std::strncpy(con.password, password.c_str(), sizeof con.password - 1);
    return con;
}

std::pair<unsigned long, std::string> ErrorOf(const CHttpClient& client) {
    unsigned long code = 99999;
    char text[kErrorTextCapacity];
    client.GetError(&code, text);
    return {code, text};
}

// The bytes the simulated camera sends as push part or chunk number index.
std::string Pattern(int index, size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((static_cast<size_t>(index) * 31 + i) % 251);
    }
    return bytes;
}

std::string TextPattern(size_t length) {
    std::string text(length, 'a');
    for (size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    return text;
}

// The simulated camera's HTTP side with a request log.
class CamHttp {
public:
    explicit CamHttp(std::vector<std::string> args) {
        static int count = 0;
        m_log = testing_support::TempPath("camhttp-" + std::to_string(++count) + ".log");
        std::remove(m_log.c_str());
        args.insert(args.end(), {"--log", m_log, "--lifetime", "60"});
        m_process = std::make_unique<PeerProcess>("camhttp.py", args);
    }
    ~CamHttp() {
        m_process.reset();
        std::remove(m_log.c_str());
    }
    bool Ready() const { return m_process->Ready(); }
    int Port() const { return m_process->Port(); }

    std::vector<std::string> Requests() const {
        return testing_support::LoggedRequests(testing_support::ReadFile(m_log));
    }

private:
    std::string m_log;
    std::unique_ptr<PeerProcess> m_process;
};

// Push notices as the host sees them, with a copy of the data they point at.
class Recorder {
public:
    struct Notice {
        uint32_t word[4];
        uintptr_t arg0;
        std::string data;
    };

    explicit Recorder(size_t capacity) : m_buffer(capacity) {}

    cb_struct Record() {
        cb_struct record{};
        record.user = this;
        record.fn1 = &Recorder::Callback;
        return record;
    }
    char* Buffer() { return m_buffer.data(); }
    size_t Capacity() const { return m_buffer.size(); }

    bool WaitFor(size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_notices.size() >= count; });
    }
    std::vector<Notice> Notices() {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }

private:
    static void Callback(void* user, StreamFrameInfo* info, StreamFrameArgs* args) {
        auto* self = static_cast<Recorder*>(user);
        Notice notice{
            {info->word[0], info->word[1], info->word[2], info->word[3]}, args->word[0], {}};
        if (args->word[0] != 0) {
            notice.data.assign(reinterpret_cast<const char*>(args->word[0]), info->word[1]);
        } else if (info->word[0] == 1) {
            notice.data.assign(self->m_buffer.data(), info->word[1]);
        }
        std::lock_guard lock(self->m_mutex);
        self->m_notices.push_back(std::move(notice));
        self->m_changed.notify_all();
    }

    std::vector<char> m_buffer;  // exactly the capacity given to the client: ASan sees overruns
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Notice> m_notices;
};

// Trace lines written while alive.
class TraceLog {
public:
    TraceLog()
        : m_hook([this](std::string_view text) {
              std::lock_guard lock(m_mutex);
              m_text += text;
          }) {}
    std::string Text() {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    std::mutex m_mutex;
    std::string m_text;
    platform::ScopedTraceHook m_hook;
};

// ---------------------------------------------------------------------------------------------
// Apache httpd with Basic authentication

class ApacheHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testing_support::ApachePeer::Installed()) {
            return;
        }
        s_apache = new testing_support::ApachePeer(
            "admin", "secret",
            {{"hello.cgi",
              "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
              "printf 'hello user=%s query=%s\\n' \"$REMOTE_USER\" \"$QUERY_STRING\"\n"},
             // Two writes with a pause: Apache sends them as two chunks.
             {"pieces.cgi",
              "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
              "printf 'first piece\\n'\nsleep 0.3\nprintf 'second piece\\n'\n"},
             // A non-parsed-header script writes the multipart reply itself, byte for byte.
             {"nph-push.cgi",
              "#!/bin/sh\nprintf 'HTTP/1.1 200 OK\\r\\nContent-Type: multipart/x-mixed-replace; "
              "boundary=apb\\r\\n\\r\\n'\n"
              "for t in one three fifteen; do\n"
              "  printf '%s\\r\\nContent-Type: text/plain\\r\\nContent-Length: "
              "%d\\r\\n\\r\\n%s\\r\\n'"
              " --apb ${#t} \"$t\"\n  sleep 0.2\ndone\n"}});
    }
    static void TearDownTestSuite() {
        delete s_apache;
        s_apache = nullptr;
    }
    void SetUp() override {
        if (s_apache == nullptr) {
            GTEST_SKIP() << "apache2 is not installed (scripts/deps installs it)";
        }
        ASSERT_TRUE(s_apache->Ready()) << s_apache->Diagnostics();
    }
    int Port() const { return s_apache->Port(); }

    static testing_support::ApachePeer* s_apache;
};

testing_support::ApachePeer* ApacheHttp::s_apache = nullptr;

TEST_F(ApacheHttp, CommandReturnsBodyOrHeaderLines) {
    CHttpClient client(FastTimings());
    CON_OBJ con = Con(Port(), "admin", "secret");

    char* body = client.CGI_Cmd(&con, "/basic/hello.cgi?x=1", true);
    ASSERT_NE(body, nullptr) << ErrorOf(client).second;
    EXPECT_STREQ(body, "hello user=admin query=x=1\n");

    char* header = client.CGI_Cmd(&con, "/basic/hello.cgi?x=2", false);
    ASSERT_NE(header, nullptr);
    std::string text = header;
    EXPECT_EQ(text.rfind("HTTP/", 0), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nServer: Apache"), std::string::npos) << text;
    EXPECT_NE(text.find("Content-Type: text/plain\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    EXPECT_EQ(ErrorOf(client).first, 0u);
}

// Apache's Digest, which offers qop="auth": answered with qop, nc and cnonce, request after
// request.
TEST_F(ApacheHttp, DigestWithQopIsAnswered) {
    CHttpClient client(FastTimings());
    CON_OBJ con = Con(Port(), "admin", "secret");
    for (const char* query : {"x=1", "x=2"}) {
        char* body = client.CGI_Cmd(&con, (std::string("/digest/hello.cgi?") + query).data(), true);
        ASSERT_NE(body, nullptr) << ErrorOf(client).second << s_apache->Diagnostics();
        EXPECT_EQ(std::string(body), std::string("hello user=admin query=") + query + "\n");
    }
    con = Con(Port(), "admin", "wrong");
    EXPECT_EQ(client.CGI_Cmd(&con, "/digest/hello.cgi", true), nullptr);
    EXPECT_EQ(ErrorOf(client).first, 401ul);
}

// The challenge of the first command serves the ones after it, qop, nonce count and all: Apache
// refuses a Digest answer without qop once it offered qop="auth".
TEST_F(ApacheHttp, OneChallengeServesCommandAfterCommand) {
    CHttpClient client(FastTimings());
    CON_OBJ con = Con(Port(), "admin", "secret");
    for (const char* query : {"kept=1", "kept=2", "kept=3"}) {
        char* body = client.CGI_Cmd(&con, (std::string("/digest/hello.cgi?") + query).data(), true);
        ASSERT_NE(body, nullptr) << ErrorOf(client).second << s_apache->Diagnostics();
        EXPECT_EQ(std::string(body), std::string("hello user=admin query=") + query + "\n");
    }
    // Apache logs a request after its reply has gone.
    std::vector<std::string> served;
    for (const auto end = std::chrono::steady_clock::now() + 5s;
         served.size() < 4 && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
        served.clear();
        for (const std::string& line : s_apache->AccessLog()) {
            if (line.find("?kept=") != std::string::npos) {
                served.push_back(line.substr(0, line.find(" HTTP/")));
            }
        }
    }
    EXPECT_EQ(served, (std::vector<std::string>{
                          "401 GET /digest/hello.cgi?kept=1", "200 GET /digest/hello.cgi?kept=1",
                          "200 GET /digest/hello.cgi?kept=2", "200 GET /digest/hello.cgi?kept=3"}))
        << s_apache->Diagnostics();
}

TEST_F(ApacheHttp, ChunkedBodyIsReadWhole) {
    CHttpClient client(FastTimings());
    CON_OBJ con = Con(Port(), "admin", "secret");
    char* body = client.CGI_Cmd(&con, "/basic/pieces.cgi", true);
    ASSERT_NE(body, nullptr) << ErrorOf(client).second;
    EXPECT_STREQ(body, "first piece\nsecond piece\n");
}

TEST_F(ApacheHttp, WrongPasswordReportsTheStatusLine) {
    CHttpClient client(FastTimings());
    CON_OBJ con = Con(Port(), "admin", "wrong");
    EXPECT_EQ(client.CGI_Cmd(&con, "/basic/hello.cgi", true), nullptr);
    EXPECT_EQ(ErrorOf(client), std::make_pair(401ul, std::string("HTTP/1.1 401 Unauthorized")));
}

TEST_F(ApacheHttp, MultipartPushFromCgi) {
    Recorder recorder(64);
    cb_struct record = recorder.Record();
    CHttpClient client(&record, recorder.Buffer(), recorder.Capacity(), FastTimings());
    CON_OBJ con = Con(Port(), "admin", "secret");
    ASSERT_EQ(client.CGI_Cmd_ServerPushStart(&con, "/basic/nph-push.cgi", 0), 1)
        << ErrorOf(client).second;
    // The script ends after its parts and Apache closes: the loss comes last, once.
    ASSERT_TRUE(recorder.WaitFor(4));
    auto notices = recorder.Notices();
    ASSERT_EQ(notices.size(), 4u);
    const char* texts[] = {"one", "three", "fifteen"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(notices[i].word[0], 1u);
        EXPECT_EQ(notices[i].word[1], std::strlen(texts[i]));
        EXPECT_EQ(notices[i].data, texts[i]);
    }
    EXPECT_EQ(notices[3].word[0], 0u);
    EXPECT_EQ(notices[3].word[1], 0u);
    client.CGI_Cmd_ServerPushStop();
}

// ---------------------------------------------------------------------------------------------
// Commands against the simulated camera

TEST(HttpCommand, DigestWithoutQopAndTheExactRequests) {
    TraceLog trace;
    CamHttp cam(
        {"--auth", "digest", "--user", "admin", "--password", "s3cr3t-pw", "--realm", "cam"});
    ASSERT_TRUE(cam.Ready());
    CHttpClient client(FastTimings());
    CON_OBJ con = Con(cam.Port(), "admin", "s3cr3t-pw");

    char* body = client.CGI_Cmd(&con, "/cgi-bin/echo.cgi?a b", true);
    ASSERT_NE(body, nullptr) << ErrorOf(client).second;
    EXPECT_STREQ(body, "path=/cgi-bin/echo.cgi?a%20b\n");
    // The realm and nonce stay with the object: the next command is authorised at once.
    ASSERT_NE(client.CGI_Cmd(&con, "/cgi-bin/echo.cgi?n=2", true), nullptr);

    auto requests = cam.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0],
              "GET /cgi-bin/echo.cgi?a%20b HTTP/1.1\r\nAccept: */*\r\n"
              "Connection: Keep-Alive\r\nHost: 127.0.0.1\r\n" +
                  kUa + "\r\n");
    std::smatch nonce;
    ASSERT_TRUE(std::regex_search(requests[1], nonce, std::regex("nonce=\"([0-9a-f]+)\"")));
    auto authorization = [&](const std::string& uri) {
        return "Authorization: Digest username=\"admin\", realm=\"cam\", nonce=\"" +
               nonce[1].str() + "\", uri=\"" + uri + "\", response=\"" +
               DigestResponse("admin", "cam", "s3cr3t-pw", nonce[1].str(), "GET", uri) + "\"\r\n";
    };
    EXPECT_EQ(requests[1], "GET /cgi-bin/echo.cgi?a%20b HTTP/1.1\r\n" +
                               authorization("/cgi-bin/echo.cgi?a%20b") +
                               "Accept: */*\r\nConnection: Keep-Alive\r\nHost: 127.0.0.1\r\n" +
                               kUa + "\r\n");
    EXPECT_NE(requests[2].find(authorization("/cgi-bin/echo.cgi?n=2")), std::string::npos);
    EXPECT_EQ(trace.Text().find("s3cr3t-pw"), std::string::npos);
}

TEST(HttpCommand, RefusedCredentialsEndAfterOneRepeatWithoutWaitingForMore) {
    for (const char* auth : {"basic", "digest"}) {
        SCOPED_TRACE(auth);
        CamHttp cam({"--auth", auth});
        ASSERT_TRUE(cam.Ready());
        // The default waits: a drain of the 401 reply would cost 5 s per round.
        CHttpClient client;
        CON_OBJ con = Con(cam.Port(), "user", "not-the-password");
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.CGI_Cmd(&con, "/cgi-bin/echo.cgi", true), nullptr);
        // One drain alone would take the whole default wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(HttpTimings{}.exactWaitMs) * 4 / 5);
        EXPECT_EQ(ErrorOf(client), std::make_pair(401ul, std::string("HTTP/1.1 401 Unauthorized")));
        EXPECT_EQ(cam.Requests().size(), 2u);
    }
}

// A camera that locks an account after a few failed logins counts every refused Authorization
// line: a call sends a refused one again only with something new (a new nonce, or one called
// stale), and then once at most.
TEST(HttpCommand, RefusedCredentialsAreNotSentAgainAlike) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        size_t lines[2];  // Authorization lines the camera has received after one call, two calls
    };
    const Case cases[] = {
        {"basic", {"--auth", "basic"}, {1, 2}},
        {"digest", {"--auth", "digest"}, {1, 2}},
        {"digest with a new nonce in every challenge",
         {"--auth", "digest", "--auth-header", "Digest realm=\"camsim\", nonce=\"n{count}\""},
         {2, 4}},
        {"digest whose nonce is called stale",
         {"--auth", "digest", "--auth-header",
          "Digest realm=\"camsim\", nonce=\"{nonce}\", stale=true"},
         {2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CamHttp cam(c.args);
        ASSERT_TRUE(cam.Ready());
        CHttpClient client(FastTimings());
        CON_OBJ con = Con(cam.Port(), "user", "not-the-password");
        for (size_t call = 0; call < 2; ++call) {
            EXPECT_EQ(client.CGI_Cmd(&con, "/cgi-bin/echo.cgi", true), nullptr);
            EXPECT_EQ(ErrorOf(client),
                      std::make_pair(401ul, std::string("HTTP/1.1 401 Unauthorized")));
            // The camera logs each request before it answers it.
            const auto requests = cam.Requests();
            const auto lines = std::count_if(requests.begin(), requests.end(), [](auto& request) {
                return request.find("\r\nAuthorization: ") != std::string::npos;
            });
            EXPECT_EQ(static_cast<size_t>(lines), c.lines[call]) << "after call " << call + 1;
        }
    }
}

// One object, three cameras: A asks for Basic, B for Digest alone, C for nothing. What one camera
// asked for, and the credentials one call gave, reach no other camera and no other call.
TEST(HttpCommand, NothingOfOneCameraReachesAnother) {
    TraceLog trace;
    CamHttp a(
        {"--auth", "basic", "--realm", "cam-a", "--user", "alice", "--password", "SecretOfA"});
    CamHttp b({"--auth", "digest", "--realm", "cam-b", "--user", "bob", "--password", "SecretOfB"});
    CamHttp c({});
    ASSERT_TRUE(a.Ready() && b.Ready() && c.Ready());
    Recorder recorder(256);
    cb_struct record = recorder.Record();
    CHttpClient client(&record, recorder.Buffer(), recorder.Capacity(), FastTimings());
    CON_OBJ conA = Con(a.Port(), "alice", "SecretOfA");
    CON_OBJ conB = Con(b.Port(), "bob", "SecretOfB");
    CON_OBJ conC = Con(c.Port());

    ASSERT_NE(client.CGI_Cmd(&conA, "/cgi-bin/echo.cgi?n=1", true), nullptr);
    ASSERT_NE(client.CGI_Cmd(&conB, "/cgi-bin/echo.cgi?n=2", true), nullptr)
        << ErrorOf(client).second;
    ASSERT_EQ(client.CGI_Cmd_ServerPushStart(&conC, "/cgi-bin/control/requestevent.cgi", 0), 1);
    EXPECT_TRUE(recorder.WaitFor(1));
    client.CGI_Cmd_ServerPushStop();
    EXPECT_NE(client.CGI_Cmd(&conC, "/cgi-bin/echo.cgi?n=3", true), nullptr);
    // A asked for Basic alone: its next command carries Basic at once.
    EXPECT_NE(client.CGI_Cmd(&conA, "/cgi-bin/echo.cgi?n=4", true), nullptr);

    const auto toB = b.Requests();
    ASSERT_EQ(toB.size(), 2u);
    EXPECT_EQ(toB[0].find("Authorization"), std::string::npos) << toB[0];
    EXPECT_NE(toB[1].find("Authorization: Digest username=\"bob\", realm=\"cam-b\""),
              std::string::npos)
        << toB[1];
    const auto toC = c.Requests();
    ASSERT_EQ(toC.size(), 2u);
    for (const auto& [camera, requests] : {std::pair{"B", toB}, std::pair{"C", toC}}) {
        for (const std::string& request : requests) {
            SCOPED_TRACE(camera);
            for (const char* foreign : {"Basic", "alice", "cam-a", "SecretOf"}) {
                EXPECT_EQ(request.find(foreign), std::string::npos) << request;
            }
        }
    }
    for (const std::string& request : toC) {
        EXPECT_EQ(request.find("Authorization"), std::string::npos) << request;
    }
    EXPECT_EQ(trace.Text().find("SecretOf"), std::string::npos);

    const std::string basicA = "Authorization: Basic " + Base64Encode("alice:SecretOfA") + "\r\n";
    const auto toA = a.Requests();
    ASSERT_EQ(toA.size(), 3u);
    EXPECT_EQ(toA[0].find("Authorization"), std::string::npos) << toA[0];
    EXPECT_NE(toA[1].find(basicA), std::string::npos) << toA[1];
    EXPECT_NE(toA[2].find(basicA), std::string::npos) << toA[2];
}

// Digest offered beside Basic, on one line or on a line folded onto the next, is what the
// command answers: never the password in clear.
TEST(HttpCommand, DigestIsAnsweredWhereverTheChallengeOffersIt) {
    const std::pair<const char*, std::string> cases[] = {
        {"one line", "Basic realm=\"cam\", Digest realm=\"cam\", nonce=\"{nonce}\""},
        {"folded", "Basic realm=\"cam\",\r\n Digest realm=\"cam\",\r\n\tnonce=\"{nonce}\""},
    };
    for (const auto& [name, header] : cases) {
        SCOPED_TRACE(name);
        CamHttp cam({"--auth", "digest", "--realm", "cam", "--user", "admin", "--password", "pw",
                     "--auth-header", header});
        ASSERT_TRUE(cam.Ready());
        CHttpClient client(FastTimings());
        CON_OBJ con = Con(cam.Port(), "admin", "pw");
        char* body = client.CGI_Cmd(&con, "/cgi-bin/echo.cgi", true);
        ASSERT_NE(body, nullptr) << ErrorOf(client).second;
        EXPECT_STREQ(body, "path=/cgi-bin/echo.cgi\n");
        const auto requests = cam.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_NE(requests[1].find("Authorization: Digest username=\"admin\", realm=\"cam\""),
                  std::string::npos)
            << requests[1];
        EXPECT_EQ(requests[1].find("Basic"), std::string::npos) << requests[1];
    }
}

// The fields of a request's Digest Authorization line, quotes taken off; empty without one.
std::map<std::string, std::string> DigestFields(const std::string& request) {
    std::map<std::string, std::string> fields;
    std::smatch line;
    if (!std::regex_search(request, line, std::regex("Authorization: Digest ([^\r]*)\r\n"))) {
        return fields;
    }
    const std::string text = line[1].str();
    const std::regex field("(\\w+)=(\"([^\"]*)\"|[^, ]*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), field);
         it != std::sregex_iterator(); ++it) {
        fields[(*it)[1].str()] = (*it)[3].matched ? (*it)[3].str() : (*it)[2].str();
    }
    return fields;
}

// The camera's Digest challenge is kept whole for its next command (qop, opaque, algorithm, the
// count under its nonce going on); a stale nonce is answered once with the new one.
TEST(HttpCommand, DigestChallengeIsKeptWholeAndAStaleNonceAnsweredOnce) {
    const auto challenge = [](const std::string& nonce, bool stale) {
        return ReplyWithBody(
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", "
            "qop=\"auth\", nonce=\"" +
                nonce + "\", opaque=\"op\", algorithm=MD5" + (stale ? ", stale=true" : "") +
                "\r\nContent-Length: 0\r\n",
            "");
    };
    const auto ok = ReplyWithBody("HTTP/1.1 200 OK\r\n", "ok");
    struct Sent {
        std::string nonce;  // empty: no Authorization at all
        const char* nc;
    };
    struct Case {
        const char* name;
        std::vector<testing_support::ScriptStep> steps;
        std::vector<bool> commands;  // whether each command succeeds
        std::vector<Sent> sent;
    };
    const Case cases[] = {
        {"kept from command to command",
         {challenge("n1", false), ok, ok, challenge("n2", true), ok},
         {true, true, true},
         {{"", ""},
          {"n1", "00000001"},
          {"n1", "00000002"},
          {"n1", "00000003"},
          {"n2", "00000001"}}},
        {"stale on the repeat",
         {challenge("n1", false), challenge("n2", true), ok},
         {true},
         {{"", ""}, {"n1", "00000001"}, {"n2", "00000001"}}},
        {"stale again is the end",
         {challenge("n1", false), challenge("n2", true), challenge("n3", true), ok},
         {false},
         {{"", ""}, {"n1", "00000001"}, {"n2", "00000001"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScriptedPeer peer(c.steps, "digest-kept");
        ASSERT_TRUE(peer.Ready());
        CHttpClient client(FastTimings());
        CON_OBJ con = Con(peer.Port(), "admin", "pw");
        for (bool succeeds : c.commands) {
            EXPECT_EQ(client.CGI_Cmd(&con, "/cgi-bin/x.cgi", true) != nullptr, succeeds);
        }
        const auto requests = peer.Requests();
        ASSERT_EQ(requests.size(), c.sent.size());
        std::map<std::string, std::string> cnonces;  // one client nonce per server nonce
        for (size_t i = 0; i < requests.size(); ++i) {
            SCOPED_TRACE(requests[i]);
            const auto fields = DigestFields(requests[i]);
            if (c.sent[i].nonce.empty()) {
                EXPECT_EQ(requests[i].find("Authorization"), std::string::npos);
                continue;
            }
            ASSERT_FALSE(fields.empty());
            const auto field = [&fields](const std::string& name) {
                const auto at = fields.find(name);
                return at == fields.end() ? std::string("<none>") : at->second;
            };
            EXPECT_EQ(field("nonce"), c.sent[i].nonce);
            EXPECT_EQ(field("nc"), c.sent[i].nc);
            EXPECT_EQ(field("qop"), "auth");
            EXPECT_EQ(field("opaque"), "op");
            EXPECT_EQ(field("algorithm"), "MD5");
            const std::string cnonce = field("cnonce");
            EXPECT_EQ(cnonces.emplace(c.sent[i].nonce, cnonce).first->second, cnonce);
            EXPECT_EQ(field("response"),
                      DigestQopResponse("admin", "cam", "pw", c.sent[i].nonce, c.sent[i].nc, cnonce,
                                        "GET", "/cgi-bin/x.cgi"));
        }
    }
}

TEST(HttpCommand, FailuresAndTheirErrors) {
    CamHttp cam({});
    CamHttp silent({"--silent"});
    CamHttp padded({"--pad-header", "200000"});
    ASSERT_TRUE(cam.Ready() && silent.Ready() && padded.Ready());
    struct Case {
        int port;
        const char* path;
        unsigned long code;
        const char* text;
    };
    const Case cases[] = {
        {ClosedPort(), "/cgi-bin/echo.cgi", 1, "HTTP SOCKET : CONNECT ERROR"},
        {silent.Port(), "/cgi-bin/echo.cgi", 2, "HTTP SOCKET : PLAY RECEIVE ERROR"},
        {cam.Port(), "/cgi-bin/echo.cgi?status=404", 404, "HTTP/1.1 404 Camsim Status"},
        {padded.Port(), "/cgi-bin/echo.cgi?bytes=5", 2,
         "HTTP SOCKET : PLAY RECEIVE ERROR (header larger than the response buffer)"},
        {cam.Port(), "/cgi-bin/echo.cgi?bytes=5&lengths=5,7", 2,
         "HTTP SOCKET : PLAY RECEIVE ERROR (Content-Length values disagree)"},
    };
    for (const Case& c : cases) {
        CHttpClient client(FastTimings());
        CON_OBJ con = Con(c.port);
        for (bool wantBody : {true, false}) {
            EXPECT_EQ(client.CGI_Cmd(&con, c.path, wantBody), nullptr) << c.text;
            EXPECT_EQ(ErrorOf(client), std::make_pair(c.code, std::string(c.text)));
        }
        EXPECT_FALSE(client.Busy());
    }
}

// Behind the host's code and text the client keeps what failed, where, and why.
TEST(HttpCommand, FailuresKeepTheirStepPeerAndReason) {
    CamHttp cam({});
    CamHttp silent({"--silent"});
    ASSERT_TRUE(cam.Ready() && silent.Ready());
    const int closed = ClosedPort();
    struct Case {
        const char* name;
        int port;
        const char* path;
        Step step;
        unsigned status;
        int sysError;
        std::string reason;
    };
    const Case cases[] = {
        {"refused", closed, "/cgi-bin/echo.cgi", Step::kConnect, 0, ECONNREFUSED, ""},
        {"silent", silent.Port(), "/cgi-bin/echo.cgi", Step::kRequest, 0, 0, "timed out"},
        {"status", cam.Port(), "/cgi-bin/echo.cgi?status=404", Step::kRequest, 404, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHttpClient client(FastTimings());
        CON_OBJ con = Con(c.port, "admin", "pw");
        EXPECT_EQ(client.CGI_Cmd(&con, c.path, true), nullptr);
        const Error last = client.Error().Last();
        EXPECT_EQ(last.service, Service::kHttp);
        EXPECT_EQ(last.step, c.step);
        EXPECT_EQ(last.host, "127.0.0.1");
        EXPECT_EQ(last.port, static_cast<uint32_t>(c.port));
        EXPECT_EQ(last.status, c.status);
        EXPECT_EQ(last.sysError, c.sysError);
        EXPECT_EQ(last.reason, c.reason);
    }
}

// A listener whose accept queue is full: the kernel drops further SYNs, so a connect times out.
class FullListener {
public:
    FullListener() : m_listener(0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_listener.Port());
        for (int i = 0; i < 3; ++i) {
            m_fillers.emplace_back(
                ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            ::connect(m_fillers.back().Get(), reinterpret_cast<sockaddr*>(&address),
                      sizeof address);
        }
        std::this_thread::sleep_for(50ms);
    }
    int Port() const { return m_listener.Port(); }

private:
    testing_support::LoopbackListener m_listener;
    std::vector<platform::UniqueFd> m_fillers;
};

TEST(HttpCommand, UnreachableCameraIsAConnectErrorThatASuccessClears) {
    CamHttp cam({});
    ASSERT_TRUE(cam.Ready());
    FullListener full;
    const std::pair<unsigned long, std::string> kConnect{1, "HTTP SOCKET : CONNECT ERROR"};
    const std::pair<unsigned long, std::string> kNone{0, ""};
    struct Case {
        const char* what;
        std::string host;  // "" resolves to nothing without asking a name server
        int port;
    };
    const Case cases[] = {
        {"no address", "", cam.Port()},
        {"refused", "127.0.0.1", ClosedPort()},
        {"timed out", "127.0.0.1", full.Port()},
    };
    HttpTimings timings = FastTimings();
    timings.socket.httpConnectMs = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder recorder(16);
        cb_struct record = recorder.Record();
        CHttpClient client(&record, recorder.Buffer(), recorder.Capacity(), timings);
        CON_OBJ bad = Con(c.port, "", "", c.host);
        CON_OBJ good = Con(cam.Port());
        for (bool wantBody : {true, false}) {
            EXPECT_EQ(client.CGI_Cmd(&bad, "/cgi-bin/echo.cgi", wantBody), nullptr);
            EXPECT_EQ(ErrorOf(client), kConnect);
            EXPECT_NE(client.CGI_Cmd(&good, "/cgi-bin/echo.cgi", wantBody), nullptr);
            EXPECT_EQ(ErrorOf(client), kNone);
        }
        EXPECT_EQ(client.CGI_Cmd_ServerPushStart(&bad, "/cgi-bin/control/requestevent.cgi", 0), 0);
        EXPECT_EQ(ErrorOf(client), kConnect);
        EXPECT_FALSE(client.Busy());
        EXPECT_EQ(client.CGI_Cmd_ServerPushStart(&good, "/cgi-bin/control/requestevent.cgi", 0), 1);
        EXPECT_EQ(ErrorOf(client), kNone);
        client.CGI_Cmd_ServerPushStop();
    }
}

TEST(HttpCommand, LineBreaksInOutsideTextAreRefused) {
    CamHttp cam({"--auth", "basic"});
    ASSERT_TRUE(cam.Ready());
    struct Case {
        const char* host;
        const char* path;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"127.0.0.1", "/cgi-bin/echo.cgi\r\nX-Forged: 1", "user", "pass"},
        {"127.0.0.1", "/cgi-bin/echo.cgi", "user\r\nX-Forged: 1", "pass"},
        {"127.0.0.1", "/cgi-bin/echo.cgi", "user", "pass\nX-Forged: 1"},
        {"127.0.0.1\r\nX-Forged: 1", "/cgi-bin/echo.cgi", "user", "pass"},
        // escapes a decoding server turns into the same line breaks
        {"127.0.0.1", "/cgi-bin/echo.cgi%0D%0AX-Forged:%201", "user", "pass"},
        {"127.0.0.1", "/cgi-bin/echo.cgi", "user%0aX-Forged", "pass"},
        {"127.0.0.1", "/cgi-bin/echo.cgi", "user", "pass%00"},
        {"127.0.0.1%0d%0aX-Forged:%201", "/cgi-bin/echo.cgi", "user", "pass"},
    };
    for (const Case& c : cases) {
        CHttpClient client(FastTimings());
        CON_OBJ con = Con(cam.Port(), c.user, c.password, c.host);
        EXPECT_EQ(client.CGI_Cmd(&con, c.path, true), nullptr);
        EXPECT_EQ(ErrorOf(client).first, 1u);
        EXPECT_EQ(client.CGI_Cmd_ServerPushStart(&con, c.path, 0), 0);
    }
    EXPECT_TRUE(cam.Requests().empty());

    // Ordinary escapes go out as written.
    CHttpClient client(FastTimings());
    CON_OBJ con = Con(cam.Port(), "user", "pass");
    char* body = client.CGI_Cmd(&con, "/cgi-bin/echo.cgi?a%20b%2Fc", true);
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body, "path=/cgi-bin/echo.cgi?a%20b%2Fc\n");
}

TEST(HttpCommand, BodyLengths) {
    CamHttp cam({"--gap-ms", "200"});
    ASSERT_TRUE(cam.Ready());
    struct Case {
        const char* path;
        std::string body;
    };
    const Case cases[] = {
        // no length: the body ends when the data stops
        {"/cgi-bin/echo.cgi?bytes=300&length=0", TextPattern(300)},
        {"/cgi-bin/echo.cgi?bytes=25000", TextPattern(20000)},
        // the same length repeated
        {"/cgi-bin/echo.cgi?bytes=5&lengths=5,5", "abcde"},
        {"/cgi-bin/chunked.cgi?chunks=5,6", "abcdeabcdef"},
        // a chunk larger than the buffer is cut to it, never written past it
        {"/cgi-bin/chunked.cgi?chunks=30000", TextPattern(20000)},
        {"/cgi-bin/chunked.cgi?chunks=", ""},
    };
    for (const Case& c : cases) {
        CHttpClient client(FastTimings());
        CON_OBJ con = Con(cam.Port());
        char* body = client.CGI_Cmd(&con, c.path, true);
        ASSERT_NE(body, nullptr) << c.path;
        EXPECT_EQ(std::string(body), c.body) << c.path;
    }
}

// A loopback server that answers each connection with one scripted reply, and tells how the
// client then left it: "close" for an orderly close (recv gives 0 and no error is pending),
// "reset" for a reset, "open" when the client had not closed within the wait.
class CloseWatcher {
public:
    struct Reply {
        std::string text;
        bool serverCloses = false;  // the body ends with the server's own close
    };
    explicit CloseWatcher(std::vector<Reply> replies)
        : m_replies(std::move(replies)), m_thread([this] { Serve(); }) {}
    ~CloseWatcher() { Endings(); }
    int Port() const { return m_listener.Port(); }

    // How each connection ended; call once the client's call has returned.
    std::vector<std::string> Endings() {
        if (m_thread.joinable()) {
            m_clientDone.set_value();
            m_thread.join();
        }
        return m_endings;
    }

private:
    void Serve() {
        std::vector<platform::UniqueFd> connections;
        for (const Reply& reply : m_replies) {
            platform::UniqueFd fd = m_listener.Accept();
            if (!fd.Valid()) {
                break;
            }
            testing_support::ReadRequestHead(fd.Get(), 5000);
            testing_support::Write(fd.Get(), reply.text);
            if (reply.serverCloses) {
                ::shutdown(fd.Get(), SHUT_WR);
            }
            connections.push_back(std::move(fd));
        }
        m_clientDone.get_future().wait();
        for (const platform::UniqueFd& fd : connections) {
            m_endings.push_back(Ending(fd.Get()));
        }
    }

    static std::string Ending(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1) {
            return "open";
        }
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        const int recvError = n < 0 ? errno : 0;
        // A reset after the FIN leaves recv at 0 and the error pending.
        int pending = 0;
        socklen_t size = sizeof pending;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size);
        if (n == 0 && pending == 0) {
            return "close";
        }
        if (recvError == ECONNRESET || pending == ECONNRESET || pending == EPIPE) {
            return "reset";
        }
        return "other: n=" + std::to_string(n) + " errno=" + std::to_string(recvError);
    }

    testing_support::LoopbackListener m_listener;
    std::vector<Reply> m_replies;
    std::promise<void> m_clientDone;
    std::vector<std::string> m_endings;
    std::thread m_thread;
};

// A command read to the end of its reply closes in order, so the camera's server logs no reset:
// whatever frames the body, whether the body is kept, cut to the buffer or only read past.
// A reply that stops arriving is given up with a reset.
TEST(HttpCommand, ConnectionsCloseInOrderOnceTheReplyIsRead) {
    const std::string big(30000, 'b');
    const std::string kept(kHttpBufferBytes, 'b');
    const std::string bigChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7530\r\n" +
                                   big + "\r\n3\r\nend\r\n0\r\n\r\n";
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=1\r\n world\r\n"
        "0\r\nX-Trailer: 1\r\n\r\n";
    const std::string challenge =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
        "Content-Length: 14\r\n\r\nlog in first\r\n";
    struct Case {
        const char* name;
        std::vector<CloseWatcher::Reply> replies;
        bool wantBody;
        std::optional<std::string> result;  // none: the command fails
        std::vector<std::string> endings;
    };
    const Case cases[] = {
        {"length",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}},
         true,
         "hello",
         {"close"}},
        {"length, header only",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}},
         false,
         "Content-Length: 5\r\n\r\n",
         {"close"}},
        {"length past the buffer",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 30000\r\n\r\n" + big}},
         true,
         kept,
         {"close"}},
        {"chunked with a trailer", {{chunked}}, true, "hello world", {"close"}},
        {"chunked, header only",
         {{chunked}},
         false,
         "Transfer-Encoding: chunked\r\n\r\n",
         {"close"}},
        {"chunk past the buffer", {{bigChunked}}, true, kept, {"close"}},
        {"chunk extension and trailer longer than a line",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=" + std::string(600, 'e') +
           "\r\nhello\r\n0\r\nX-Long: " + std::string(600, 'v') + "\r\n\r\n"}},
         true,
         "hello",
         {"close"}},
        {"until the server closes",
         {{"HTTP/1.1 200 OK\r\n\r\nuntil close", true}},
         true,
         "until close",
         {"close"}},
        {"not found",
         {{"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here\n"}},
         true,
         std::nullopt,
         {"close"}},
        {"challenge, then the body",
         {{challenge}, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}},
         true,
         "ok",
         {"close", "close"}},
        {"body that stops arriving",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this"}},
         true,
         "only this",
         {"reset"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseWatcher server(c.replies);
        CHttpClient client(FastTimings());
        CON_OBJ con = Con(server.Port(), "user", "pass");
        char* result = client.CGI_Cmd(&con, "/cgi-bin/x.cgi", c.wantBody);
        if (c.result) {
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(std::string(result), *c.result);
        } else {
            EXPECT_EQ(result, nullptr);
        }
        EXPECT_EQ(server.Endings(), c.endings);
    }

    // The map image is read to its end too.
    CloseWatcher map({{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n\xff\xd8\xff\xd9"}});
    CHttpClient client(FastTimings());
    ASSERT_TRUE(client.SetMapService("127.0.0.1", static_cast<uint32_t>(map.Port())));
    unsigned int length = 0;
    ASSERT_NE(client.MAP_Google(0, 0, 1, 10, 10, length), nullptr);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(map.Endings(), std::vector<std::string>{"close"});
}

// A reply whose header does not fit the buffer, or whose lengths disagree, is refused whole: no
// part of it comes back as a body, the error says why, and the connection is reset.
TEST(HttpCommand, RepliesThatCannotBeTakenAreRefused) {
    // "HTTP/1.1 200 OK\r\nX-Pad: <pad>\r\nContent-Length: 5\r\n\r\n" is 47 bytes and the pad.
    auto padded = [](size_t headerBytes) {
        return "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(headerBytes - 47, 'p') +
               "\r\nContent-Length: 5\r\n\r\nhello";
    };
    const std::pair<unsigned long, std::string> kNone{0, ""};
    auto refused = [](const char* why) {
        return std::make_pair(2ul, "HTTP SOCKET : PLAY RECEIVE ERROR (" + std::string(why) + ")");
    };
    struct Case {
        const char* name;
        std::string reply;
        std::optional<std::string> body;  // none: refused
        std::pair<unsigned long, std::string> error;
    };
    const Case cases[] = {
        {"header that just fits", padded(kHttpBufferBytes - 1), "hello", kNone},
        {"header one byte past the buffer", padded(kHttpBufferBytes), std::nullopt,
         refused("header larger than the response buffer")},
        {"header far past the buffer", padded(3 * kHttpBufferBytes), std::nullopt,
         refused("header larger than the response buffer")},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nhello12",
         std::nullopt, refused("Content-Length values disagree")},
        {"two lengths in a list", "HTTP/1.1 200 OK\r\nContent-Length: 7, 5\r\n\r\nhello12",
         std::nullopt, refused("Content-Length values disagree")},
        {"two lengths on a status other than 200",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nno!",
         std::nullopt, refused("Content-Length values disagree")},
        {"no status", "HTTP/1.1 OK\r\nContent-Length: 5\r\n\r\nhello", std::nullopt,
         refused("reply without a status")},
        {"one length twice",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\nhello", "hello", kNone},
        {"one length twice in a list", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello",
         "hello", kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool wantBody : {true, false}) {
            CloseWatcher server({{c.reply}});
            CHttpClient client(FastTimings());
            CON_OBJ con = Con(server.Port());
            const char* result = client.CGI_Cmd(&con, "/cgi-bin/x.cgi", wantBody);
            if (c.body) {
                ASSERT_NE(result, nullptr);
                if (wantBody) {
                    EXPECT_EQ(std::string(result), *c.body);
                }
            } else {
                EXPECT_EQ(result, nullptr) << std::string_view(result ? result : "").substr(0, 80);
            }
            EXPECT_EQ(ErrorOf(client), c.error);
            EXPECT_EQ(server.Endings(), std::vector<std::string>{c.body ? "close" : "reset"});
        }
    }
}

// Only an HTTP/ version opens a status line: a reply whose first line is anything else is
// refused, however like a status its second word looks, by the command, the push and the map.
TEST(HttpCommand, RepliesWithoutAStatusLineAreRefused) {
    const std::string rest =
        "Content-Type: multipart/x-mixed-replace; boundary=b\r\nContent-Length: 4\r\n\r\n"
        "\xff\xd8\xff\xd9";
    const std::pair<unsigned long, std::string> refused{
        2, "HTTP SOCKET : PLAY RECEIVE ERROR (reply without a status)"};
    for (const char* first : {"Server: 200 fake", "Content-Length: 4", "ICY 200 OK"}) {
        SCOPED_TRACE(first);
        const std::string reply = first + std::string("\r\n") + rest;
        {
            CloseWatcher server({{reply}});
            CHttpClient client(FastTimings());
            CON_OBJ con = Con(server.Port());
            EXPECT_EQ(client.CGI_Cmd(&con, "/cgi-bin/x.cgi", true), nullptr);
            EXPECT_EQ(ErrorOf(client), refused);
        }
        {
            CloseWatcher server({{reply}});
            Recorder recorder(256);
            cb_struct record = recorder.Record();
            CHttpClient client(&record, recorder.Buffer(), recorder.Capacity(), FastTimings());
            CON_OBJ con = Con(server.Port());
            EXPECT_EQ(client.CGI_Cmd_ServerPushStart(&con, "/push", 0), 0);
            EXPECT_EQ(ErrorOf(client), refused);
            client.CGI_Cmd_ServerPushStop();
        }
        {
            CloseWatcher server({{reply}});
            CHttpClient client(FastTimings());
            ASSERT_TRUE(client.SetMapService("127.0.0.1", static_cast<uint32_t>(server.Port())));
            unsigned int length = 0;
            EXPECT_EQ(client.MAP_Google(0, 0, 1, 10, 10, length), nullptr);
            EXPECT_EQ(ErrorOf(client), refused);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Server push against the simulated camera

// Until the push reader has ended by itself; once it has, no further notice can come.
bool ReaderEnds(const CHttpClient& client) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (client.PushReaderRunning() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    return !client.PushReaderRunning();
}

TEST(HttpPush, PartsArriveWithTheirBytesAndOversizePartsAreSkipped) {
    TraceLog trace;
    CamHttp cam({"--auth", "digest", "--password", "pw"});
    ASSERT_TRUE(cam.Ready());
    Recorder recorder(1024);
    cb_struct record = recorder.Record();
    CHttpClient client(&record, recorder.Buffer(), recorder.Capacity(), FastTimings());
    CON_OBJ con = Con(cam.Port(), "user", "pw");
    ASSERT_EQ(client.CGI_Cmd_ServerPushStart(
                  &con, "/cgi-bin/control/requestevent.cgi?parts=5,0,4000,1024,7&gap_ms=50", 0),
              1)
        << ErrorOf(client).second;
    EXPECT_EQ(ErrorOf(client).first, 0u);
    // A second start while the push runs is refused at the call; the push goes on.
    const std::pair<unsigned long, std::string> busy{
        1, "HTTP SOCKET : CONNECT ERROR (a server push or a command is in progress)"};
    EXPECT_EQ(client.CGI_Cmd_ServerPushStart(&con, "/cgi-bin/control/requestevent.cgi", 0), 0);
    EXPECT_EQ(ErrorOf(client), busy);

    ASSERT_TRUE(recorder.WaitFor(3));
    std::this_thread::sleep_for(300ms);
    client.CGI_Cmd_ServerPushStop();
    auto notices = recorder.Notices();
    ASSERT_EQ(notices.size(), 3u);  // no loss notice for a stop
    const std::pair<int, size_t> expected[] = {{0, 5}, {3, 1024}, {4, 7}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(notices[i].word[0], 1u);
        EXPECT_EQ(notices[i].word[1], expected[i].second);
        EXPECT_EQ(notices[i].word[2] | notices[i].word[3], 0u);
        EXPECT_EQ(notices[i].arg0, 0u);
        EXPECT_EQ(notices[i].data, Pattern(expected[i].first, expected[i].second)) << i;
    }
    EXPECT_NE(trace.Text().find("push part of 4000 bytes skipped"), std::string::npos);
    EXPECT_EQ(ErrorOf(client), busy) << "the push itself recorded no error";
}

TEST(HttpPush, ServerClosingGivesOneLossNoticeAndTheFlagStaysUntilStop) {
    CamHttp cam({});
    ASSERT_TRUE(cam.Ready());
    Recorder recorder(256);
    cb_struct record = recorder.Record();
    CHttpClient client(&record, recorder.Buffer(), recorder.Capacity(), FastTimings());
    CON_OBJ con = Con(cam.Port());
    const char* path = "/cgi-bin/control/requestevent.cgi?parts=3,4&end=close";
    ASSERT_EQ(client.CGI_Cmd_ServerPushStart(&con, path, 0), 1);
    ASSERT_TRUE(recorder.WaitFor(3));
    ASSERT_TRUE(ReaderEnds(client));
    auto notices = recorder.Notices();
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[2].word[0] | notices[2].word[1] | notices[2].word[2] | notices[2].word[3],
              0u);
    EXPECT_EQ(notices[2].arg0, 0u);
    EXPECT_EQ(ErrorOf(client),
              std::make_pair(2ul, std::string("HTTP SOCKET : CONTENT-TYPE RECEIVE ERROR")));
    EXPECT_FALSE(client.PushReaderRunning());

    EXPECT_EQ(client.CGI_Cmd_ServerPushStart(&con, path, 0), 0);
    client.CGI_Cmd_ServerPushStop();
    EXPECT_EQ(client.CGI_Cmd_ServerPushStart(&con, path, 0), 1);
    EXPECT_TRUE(recorder.WaitFor(6));
}

TEST(HttpPush, StopWakesABlockedReader) {
    CamHttp cam({});
    ASSERT_TRUE(cam.Ready());
    struct Case {
        const char* name;
        const char* path;
        size_t noticesBefore;
    };
    const Case cases[] = {
        {"waiting for a part header", "/cgi-bin/control/requestevent.cgi?parts=", 0},
        {"inside a part", "/cgi-bin/control/requestevent.cgi?parts=10,100&stall=1&gap_ms=0", 1},
        {"waiting for a chunk", "/cgi-bin/chunked.cgi?chunks=4&last=0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTimings timings = FastTimings();
        // Waits far longer than the bound: only the wake-up can end them in time.
        timings.partHeaderWaitMs = 60000;
        timings.exactWaitMs = 60000;
        timings.socket.lineWaitMs = 60000;
        timings.socket.windowFirstMs = 60000;
        timings.pushStopBoundMs = 60000;
        Recorder recorder(256);
        cb_struct record = recorder.Record();
        CHttpClient client(&record, recorder.Buffer(), recorder.Capacity(), timings);
        CON_OBJ con = Con(cam.Port());
        unsigned int mode = std::strstr(c.path, "chunked") ? 3 : 0;
        ASSERT_EQ(client.CGI_Cmd_ServerPushStart(&con, c.path, mode), 1);
        ASSERT_TRUE(recorder.WaitFor(c.noticesBefore));
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(client.PushReaderRunning());

        auto start = std::chrono::steady_clock::now();
        client.CGI_Cmd_ServerPushStop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        EXPECT_FALSE(client.PushReaderRunning());
        EXPECT_FALSE(client.Busy());
        size_t atStop = recorder.Notices().size();
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(recorder.Notices().size(), atStop);
        EXPECT_EQ(atStop, c.noticesBefore);
    }
}

TEST(HttpPush, ChunkedModeNotices) {
    CamHttp cam({});
    ASSERT_TRUE(cam.Ready());
    Recorder recorder(16);
    cb_struct record = recorder.Record();
    CHttpClient client(&record, recorder.Buffer(), recorder.Capacity(), FastTimings());
    CON_OBJ con = Con(cam.Port());
    ASSERT_EQ(client.CGI_Cmd_ServerPushStart(
                  &con, "/cgi-bin/chunked.cgi?chunks=5,6&gap_ms=400&end=close", 2),
              1);
    ASSERT_TRUE(recorder.WaitFor(3));
    ASSERT_TRUE(ReaderEnds(client));
    // Each notice holds what arrived after a size line until the data paused: the chunk and
    // its line break; the last chunk leaves only its line break. The end is silent.
    auto notices = recorder.Notices();
    ASSERT_EQ(notices.size(), 3u);
    const char* texts[] = {"abcde\r\n", "abcdef\r\n", "\r\n"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(notices[i].word[0], 2u);
        EXPECT_EQ(notices[i].word[1], std::strlen(texts[i]));
        EXPECT_NE(notices[i].arg0, 0u);
        EXPECT_EQ(notices[i].data, texts[i]);
    }
    EXPECT_FALSE(client.PushReaderRunning());
    EXPECT_EQ(ErrorOf(client).first, 0u);
}

// Byte-exact pushes from the scripted peer: line breaks without CR, and pauses that outlast a
// wait in the middle of a line. Every part and chunk still arrives whole, once.
TEST(HttpPush, BareLineFeedsAndPausesKeepTheStreamInStep) {
    const std::string multipart =
        "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b\r\n\r\n";
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=us-ascii\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    // Sent after a pause longer than the waits for a part header (200 ms) and for more of a
    // chunk's data (150 ms), shorter than a line's (1.5 s).
    auto later = [](const std::string& text) {
        return testing_support::ScriptStep{"", "",
                                           "\"raw\": true, \"delay_ms\": 500, \"body\": \"" +
                                               testing_support::JsonString(text) + "\""};
    };
    struct Case {
        const char* name;
        unsigned int mode;
        std::vector<testing_support::ScriptStep> steps;
        std::vector<std::string> notices;
    };
    const Case cases[] = {
        {"multipart, line feeds only",
         0,
         {{multipart + "--b\nContent-Length: 3\n\nxyz\n--b\nContent-Length: 3\n\nqrs\n"
                       "--b\nContent-Length: 2\n\nuv\n",
           "", ""}},
         {"xyz", "qrs", "uv"}},
        {"multipart, a pause inside the length line",
         0,
         {{multipart + "--b\r\nContent-Type: text/plain\r\nContent-Le", "", ""},
          later("ngth: 4\r\n\r\nwxyz\r\n--b\r\nContent-Length: 1\r\n\r\n!\r\n")},
         {"wxyz", "!"}},
        {"chunked, line feeds only",
         2,
         {{chunked + "5\nabcde\n", "", ""}, later("6\nabcdef\n")},
         {"abcde\n", "abcdef\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScriptedPeer peer(c.steps, "push-script");
        ASSERT_TRUE(peer.Ready());
        Recorder recorder(64);
        cb_struct record = recorder.Record();
        CHttpClient client(&record, recorder.Buffer(), recorder.Capacity(), FastTimings());
        CON_OBJ con = Con(peer.Port());
        ASSERT_EQ(client.CGI_Cmd_ServerPushStart(&con, "/push", c.mode), 1);
        EXPECT_TRUE(recorder.WaitFor(c.notices.size()));
        std::this_thread::sleep_for(300ms);
        client.CGI_Cmd_ServerPushStop();
        auto notices = recorder.Notices();
        EXPECT_EQ(notices.size(), c.notices.size());
        for (size_t i = 0; i < std::min(notices.size(), c.notices.size()); ++i) {
            EXPECT_EQ(notices[i].word[0], c.mode == 0 ? 1u : c.mode);
            EXPECT_EQ(notices[i].word[1], c.notices[i].size());
            EXPECT_EQ(notices[i].data, c.notices[i]) << i;
        }
    }
}

// A push that does not start says why in GetError, replacing whatever was there before.
TEST(HttpPush, StartRefusals) {
    CamHttp cam({});
    CamHttp padded({"--pad-header", "200000"});
    ASSERT_TRUE(cam.Ready() && padded.Ready());
    struct Case {
        int port;
        const char* path;
        unsigned int mode;
        unsigned long code;
        const char* text;
    };
    const Case cases[] = {
        {cam.Port(), "/cgi-bin/echo.cgi", 0, 2,
         "HTTP SOCKET : CONTENT-TYPE RECEIVE ERROR (push reply without a boundary)"},
        {cam.Port(), "/cgi-bin/chunked.cgi?type=", 2, 2,
         "HTTP SOCKET : CONTENT-TYPE RECEIVE ERROR (push reply without a Content-Type)"},
        {cam.Port(), "/cgi-bin/echo.cgi?lengths=5,7", 0, 2,
         "HTTP SOCKET : PLAY RECEIVE ERROR (Content-Length values disagree)"},
        {padded.Port(), "/cgi-bin/control/requestevent.cgi", 0, 2,
         "HTTP SOCKET : PLAY RECEIVE ERROR (header larger than the response buffer)"},
        {padded.Port(), "/cgi-bin/chunked.cgi", 2, 2,
         "HTTP SOCKET : PLAY RECEIVE ERROR (header larger than the response buffer)"},
        {cam.Port(), "/cgi-bin/echo.cgi?status=404", 0, 404, "HTTP/1.1 404 Camsim Status"},
        {ClosedPort(), "/cgi-bin/control/requestevent.cgi", 0, 1, "HTTP SOCKET : CONNECT ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Recorder recorder(16);
        cb_struct record = recorder.Record();
        CHttpClient client(&record, recorder.Buffer(), recorder.Capacity(), FastTimings());
        CON_OBJ con = Con(c.port);
        // An earlier failure, which the refusal must not leave in place.
        CON_OBJ other = Con(cam.Port());
        ASSERT_EQ(client.CGI_Cmd(&other, "/cgi-bin/echo.cgi?status=503", true), nullptr);
        EXPECT_EQ(client.CGI_Cmd_ServerPushStart(&con, c.path, c.mode), 0);
        EXPECT_EQ(ErrorOf(client), std::make_pair(c.code, std::string(c.text)));
        EXPECT_FALSE(client.Busy());
        EXPECT_FALSE(client.PushReaderRunning());
    }
}

// A multipart push that ends on an error records why before its loss notice: whether the
// connection went between parts or inside one, or a part announced a length that cannot be
// followed. Parts without a length are read past, never delivered.
TEST(HttpPush, AStreamThatEndsOnAnErrorSaysWhy) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b\r\n\r\n";
    const std::string lost = "HTTP SOCKET : CONTENT-TYPE RECEIVE ERROR";
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> parts;
        std::string error;
    };
    const Case cases[] = {
        {"closed between parts", "--b\r\nContent-Length: 3\r\n\r\nxyz\r\n", {"xyz"}, lost},
        {"closed inside a part",
         "--b\r\nContent-Length: 3\r\n\r\nxyz\r\n--b\r\nContent-Length: 10\r\n\r\nabc",
         {"xyz"},
         lost},
        {"closed before the line after a part", "--b\r\nContent-Length: 3\r\n\r\nxyz", {}, lost},
        {"a length that cannot be followed",
         "--b\r\nContent-Length: 3\r\n\r\nxyz\r\n--b\r\nContent-Length: 4294967296\r\n\r\n",
         {"xyz"},
         lost + " (part length 4294967296 cannot be followed)"},
        {"parts without a length",
         "--b\r\nContent-Type: text/plain\r\n\r\nno length\r\n"
         "--b\r\nContent-Length: 0\r\n\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nline\r\n\r\nafter a blank line\r\n"
         "--b\r\nContent-Length: 3\r\n\r\nxyz\r\n",
         {"xyz"},
         lost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScriptedPeer peer(
            std::vector<testing_support::ScriptStep>{{head + c.stream, "", "\"close\": true"}},
            "push-error");
        ASSERT_TRUE(peer.Ready());
        Recorder recorder(64);
        cb_struct record = recorder.Record();
        CHttpClient client(&record, recorder.Buffer(), recorder.Capacity(), FastTimings());
        CON_OBJ con = Con(peer.Port());
        ASSERT_EQ(client.CGI_Cmd_ServerPushStart(&con, "/push", 0), 1);
        ASSERT_TRUE(recorder.WaitFor(c.parts.size() + 1));
        ASSERT_TRUE(ReaderEnds(client));
        const auto notices = recorder.Notices();
        ASSERT_EQ(notices.size(), c.parts.size() + 1);
        for (size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(notices[i].word[0], 1u);
            EXPECT_EQ(notices[i].data, c.parts[i]) << i;
        }
        const auto& last = notices.back();
        EXPECT_EQ(last.word[0] | last.word[1] | last.word[2] | last.word[3], 0u);
        EXPECT_EQ(ErrorOf(client), std::make_pair(2ul, c.error));
        client.CGI_Cmd_ServerPushStop();
    }
}

// ---------------------------------------------------------------------------------------------
// Static map

TEST(HttpMap, ImageArrivesAndOversizeIsRefused) {
    std::string image = "\xff\xd8" + Pattern(7, 3000) + "\xff\xd9";
    std::string file = testing_support::TempPath("map.jpg");
    testing_support::WriteFile(file, image);
    CamHttp cam({"--map-file", file});
    CamHttp huge({"--map-bytes", std::to_string(5 << 20)});
    CamHttp empty({"--map-claim", "0"});
    CamHttp padded({"--pad-header", "200000"});
    CamHttp cut({"--map-claim", "5000"});
    ASSERT_TRUE(cam.Ready() && huge.Ready() && empty.Ready() && padded.Ready() && cut.Ready());

    CHttpClient client(FastTimings());
    EXPECT_FALSE(client.SetMapService("127.0.0.1\r\nX: 1", 80));
    ASSERT_TRUE(client.SetMapService("127.0.0.1", static_cast<uint32_t>(cam.Port())));
    unsigned int length = 0;
    unsigned char* jpeg = client.MAP_Google(25.033, 121.5654, 15, 320, 240, length);
    ASSERT_NE(jpeg, nullptr) << ErrorOf(client).second;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(jpeg), length), image);
    auto requests = cam.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0],
              "GET /maps/api/staticmap?center=25.033000,121.565400&zoom=15&size=320x240"
              "&format=jpg&sensor=false HTTP/1.1\r\nAccept: */*\r\nConnection: Keep-Alive\r\n"
              "Host: 127.0.0.1\r\n" +
                  kUa + "\r\n");

    // Each failure says why, and an image that comes clears it.
    const std::pair<const CamHttp*, std::string> refusals[] = {
        {&huge, "(map image of 5242880 bytes, more than 4194304)"},
        {&empty, "(map reply without an image length)"},
        {&padded, "(header larger than the response buffer)"},
        {&cut, ""},  // the image stopped arriving
    };
    for (const auto& [peer, why] : refusals) {
        SCOPED_TRACE(why);
        ASSERT_TRUE(client.SetMapService("127.0.0.1", static_cast<uint32_t>(peer->Port())));
        EXPECT_EQ(client.MAP_Google(0, 0, 1, 10, 10, length), nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(ErrorOf(client), std::make_pair(2ul, "HTTP SOCKET : PLAY RECEIVE ERROR" +
                                                           (why.empty() ? why : " " + why)));
        ASSERT_TRUE(client.SetMapService("127.0.0.1", static_cast<uint32_t>(cam.Port())));
        EXPECT_NE(client.MAP_Google(0, 0, 1, 10, 10, length), nullptr);
        EXPECT_EQ(ErrorOf(client), std::make_pair(0ul, std::string()));
    }
    ASSERT_TRUE(client.SetMapService("127.0.0.1", static_cast<uint32_t>(ClosedPort())));
    EXPECT_EQ(client.MAP_Google(0, 0, 1, 10, 10, length), nullptr);
    EXPECT_EQ(ErrorOf(client), std::make_pair(1ul, std::string("HTTP SOCKET : CONNECT ERROR")));
    std::remove(file.c_str());
}

}  // namespace
}  // namespace streaming
