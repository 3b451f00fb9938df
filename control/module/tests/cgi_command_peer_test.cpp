// The page's camera command against the simulated camera's HTTP side (camhttp.py on 127.0.0.1):
// the body comes back, credentials answer its challenge, and every failure, as well as text that
// would add a line to the request, answers the empty string without a request being sent.
#include <gtest/gtest.h>

#include <string>

#include "control/module/cgi_command.h"
#include "testing/loopback_listener.h"
#include "testing/peer_process.h"

namespace {

using control::module::CgiRequest;
using control::module::RunCgiCommand;
using testing_support::PeerProcess;

// Not a real UTF-8 conversion: every unit at or above 0x80 becomes '?', so only ASCII parts of a
// body can be compared. For example u"café" gives "caf?".
std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

// `log` is declared before `peer`, so it is initialised first. `Args` empties the same log file
// while `peer`'s arguments are built, before the process starts, so `Requests()` shows only this
// camera's traffic.
struct Camera {
    std::string log = testing_support::TempPath("cgi-requests.log");
    PeerProcess peer;
    explicit Camera(const std::vector<std::string>& extra)
        : peer("camhttp.py", Args(extra, testing_support::TempPath("cgi-requests.log"))) {}
    // Appends the common options to the caller's own; the port actually used is read back through
    // `Port()`.
    static std::vector<std::string> Args(std::vector<std::string> extra, const std::string& log) {
        testing_support::WriteFile(log, "");
        extra.insert(extra.end(), {"--port", "0", "--lifetime", "300", "--log", log});
        return extra;
    }
    std::string Requests() const { return testing_support::ReadFile(log); }
};

// A fresh camera is started for each authentication mode. With "none" the camera ignores
// credentials, so even the wrong password gets the body back.
TEST(CgiCommandPeerTest, TheBodyOfTheCommandComesBackWithTheCredentialsUsed) {
    for (const char* auth : {"none", "basic", "digest"}) {
        Camera camera({"--auth", auth, "--user", "admin", "--password", "s3cret"});
        ASSERT_TRUE(camera.peer.Ready());
        const std::u16string body =
            RunCgiCommand({u"127.0.0.1", camera.peer.Port(), u"admin", u"s3cret",
                           u"/cgi-bin/admin/param.cgi?action=list&group=Network"});
        EXPECT_EQ(Utf8(body), "path=/cgi-bin/admin/param.cgi?action=list&group=Network\n") << auth;
        // The wrong password is refused by the camera: nothing comes back.
        EXPECT_EQ(RunCgiCommand({u"127.0.0.1", camera.peer.Port(), u"admin", u"wrong",
                                 u"/cgi-bin/admin/param.cgi"}),
                  std::string(auth) == "none" ? u"path=/cgi-bin/admin/param.cgi\n" : u"")
            << auth;
    }
}

// The single UTF-16 unit é goes out as its two UTF-8 bytes, each percent-encoded, and the space
// becomes %20.
TEST(CgiCommandPeerTest, TextOutsideTheRequestLinesCharactersIsPercentEncoded) {
    Camera camera({});
    ASSERT_TRUE(camera.peer.Ready());
    const std::u16string body = RunCgiCommand(
        {u"127.0.0.1", camera.peer.Port(), u"", u"", u"/cgi-bin/set.cgi?name=caf\u00e9 1"});
    EXPECT_EQ(Utf8(body), "path=/cgi-bin/set.cgi?name=caf%C3%A9%201\n");
}

// Text that cannot be sent as it is, or a camera that is not there: the empty string.
TEST(CgiCommandPeerTest, RefusedTextAndFailuresAnswerTheEmptyStringAndSendNothingInjected) {
    // Each "past its field" case is one character more than the 63 in `longest`; for the command
    // it is "/" plus 1,023, which is 1,024 characters.
    Camera camera({"--auth", "basic", "--user", "admin", "--password", "pw"});
    ASSERT_TRUE(camera.peer.Ready());
    // The negative port and port + 65536 both lie outside 0 to 65535, whatever port the camera
    // got.
    const int port = camera.peer.Port();
    const std::u16string longest(63, u'a');
    struct Case {
        const char* label;
        CgiRequest request;
    };
    const Case cases[] = {
        {"CR LF in the command", {u"127.0.0.1", port, u"admin", u"pw", u"/x\r\nX-Injected: 1"}},
        {"LF in the command", {u"127.0.0.1", port, u"admin", u"pw", u"/x\nX-Injected: 1"}},
        {"CR LF in the user", {u"127.0.0.1", port, u"admin\r\nX-Injected: 1", u"pw", u"/x"}},
        {"CR LF in the password", {u"127.0.0.1", port, u"admin", u"pw\r\nX-Injected: 1", u"/x"}},
        {"CR LF in the host", {u"127.0.0.1\r\nX-Injected: 1", port, u"admin", u"pw", u"/x"}},
        {"NUL in the command", {u"127.0.0.1", port, u"admin", u"pw", std::u16string(u"/x\0y", 4)}},
        {"a host past its field", {longest + u"a", port, u"admin", u"pw", u"/x"}},
        {"a user past its field", {u"127.0.0.1", port, longest + u"a", u"pw", u"/x"}},
        {"a password past its field", {u"127.0.0.1", port, u"admin", longest + u"\u00e9", u"/x"}},
        {"a command past its field",
         {u"127.0.0.1", port, u"admin", u"pw", u"/" + std::u16string(1023, u'c')}},
        {"an empty command", {u"127.0.0.1", port, u"admin", u"pw", u""}},
        {"an empty host", {u"", port, u"admin", u"pw", u"/x"}},
        {"a negative port", {u"127.0.0.1", -port, u"admin", u"pw", u"/x"}},
        {"a port past the range", {u"127.0.0.1", port + 65536, u"admin", u"pw", u"/x"}},
        {"a closed port",
         {u"127.0.0.1", testing_support::ClosedPort(), u"admin", u"pw", u"/cgi-bin/x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunCgiCommand(c.request), u"") << c.label;
    }
    // No "GET" in the log at all shows that every refusal happened before a request reached the
    // camera, not just that the injected header was stripped.
    EXPECT_EQ(camera.Requests().find("X-Injected"), std::string::npos) << camera.Requests();
    EXPECT_EQ(camera.Requests().find("GET"), std::string::npos) << camera.Requests();
    // Fields filled to the brim still go out whole.
    EXPECT_EQ(
        RunCgiCommand({u"127.0.0.1", port, u"admin", u"pw", u"/" + std::u16string(1022, u'c')})
            .size(),
        std::string("path=/\n").size() + 1022);
}

// The silent camera logs the request but never answers, so here, unlike with refused text, the
// request was sent and the empty string comes from giving up on the answer.
TEST(CgiCommandPeerTest, ACameraThatNeverAnswersEndsInTheEmptyString) {
    Camera camera({"--silent"});
    ASSERT_TRUE(camera.peer.Ready());
    EXPECT_EQ(RunCgiCommand({u"127.0.0.1", camera.peer.Port(), u"", u"", u"/cgi-bin/x"}), u"");
    EXPECT_NE(camera.Requests().find("GET /cgi-bin/x "), std::string::npos) << camera.Requests();
}

}  // namespace
