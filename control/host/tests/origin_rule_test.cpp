// Which documents get the control's bridge: the opened page's origin (its folder for a file),
// the origins the user allowed, and nothing else, however the origin is spelled.
#include "control/host/origin_rule.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_folder.h"

namespace {

using control::host::OriginRule;
using control::host::ParseOrigin;

TEST(OriginRuleTest, DocumentsOfTheOpenedPagesOriginOrAnAllowedOneOnly) {
    struct Case {
        const char* opened;
        const char* document;
        bool allowed;
    };
    const Case cases[] = {
        // http(s): scheme, host and port, the default port spelled or not.
        {"http://127.0.0.1:8080/index.html", "http://127.0.0.1:8080/other/page.html?x=1", true},
        {"http://127.0.0.1:8080/index.html", "http://127.0.0.1:8081/index.html", false},
        {"http://127.0.0.1:8080/index.html", "http://127.0.0.2:8080/index.html", false},
        {"http://127.0.0.1:8080/index.html", "https://127.0.0.1:8080/index.html", false},
        {"http://127.0.0.1:8080/index.html", "http://localhost:8080/index.html", false},
        {"http://camera.lan/", "http://CAMERA.lan:80/setup.html", true},
        {"https://camera.lan/", "https://camera.lan:443/x", true},
        {"https://camera.lan/", "http://camera.lan/x", false},
        {"http://user:secret@camera.lan/", "http://camera.lan/x", true},
        {"http://[::1]:8080/", "http://[::1]:8080/x", true},
        {"http://[::1]:8080/", "http://127.0.0.1:8080/x", false},
        {"http://127.0.0.1:8080/", "file:///tmp/pages/index.html", false},
        {"http://127.0.0.1:8080/", "data:text/html,<object>", false},
        {"http://127.0.0.1:8080/", "about:blank", false},
        // Allowed by the user.
        {"file:///tmp/pages/index.html", "http://192.168.1.10:8080/live.html", true},
        {"file:///tmp/pages/index.html", "http://192.168.1.10/live.html", false},
        // file: the opened file's folder, not its subfolders nor its parent.
        {"file:///tmp/pages/index.html", "file:///tmp/pages/index.html", true},
        {"file:///tmp/pages/index.html", "file:///tmp/pages/viewer.html#x", true},
        {"file:///tmp/pages/index.html", "file:///tmp/pages/sub/viewer.html", false},
        {"file:///tmp/pages/index.html", "file:///tmp/index.html", false},
        {"file:///tmp/pages/index.html", "file:///tmp/pages-other/index.html", false},
        {"file:///tmp/pages/index.html", "file:///tmp/pages/sub/../viewer.html", true},
        {"file:///tmp/pages/index.html", "file:///tmp/pages/../index.html", false},
        {"file:///tmp/pages/index.html", "file://server/tmp/pages/index.html", false},
        {"file:///tmp/pages/index.html", "http://127.0.0.1/tmp/pages/index.html", false},
        // Nothing opened yet, or nothing that has an origin.
        {"", "http://127.0.0.1:8080/", false},
        {"", "file:///index.html", false},
        {"about:blank", "about:blank", false},
    };
    const QStringList allowed{"http://192.168.1.10:8080"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.opened) + " -> " + c.document);
        const OriginRule rule(QUrl(c.opened), allowed);
        EXPECT_EQ(rule.Allows(QUrl(c.document)), c.allowed);
    }
    EXPECT_FALSE(OriginRule().Allows(QUrl("file:///index.html")));
}

// A call is judged by the calling frame's origin as the engine names it (bare "file:///" for
// every file page) and the main frame's document.
TEST(OriginRuleTest, ACallNeedsBothTheCallersOriginAndTheMainDocument) {
    struct Case {
        const char* opened;
        const char* caller;
        const char* main;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/a.html", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/b.html",
         true},
        {"http://127.0.0.1:8080/a.html", "http://127.0.0.1:8081/", "http://127.0.0.1:8080/a.html",
         false},
        {"http://127.0.0.1:8080/a.html", "http://127.0.0.1:8080/", "http://127.0.0.1:8081/a.html",
         false},
        {"http://127.0.0.1:8080/a.html", "", "http://127.0.0.1:8080/a.html", false},
        {"http://127.0.0.1:8080/a.html", "file:///", "http://127.0.0.1:8080/a.html", false},
        {"file:///tmp/pages/a.html", "file:///", "file:///tmp/pages/a.html", true},
        {"file:///tmp/pages/a.html", "file:///", "file:///tmp/other/a.html", false},
        {"file:///tmp/pages/a.html", "http://127.0.0.1:8080/", "file:///tmp/pages/a.html", false},
        {"file:///tmp/pages/a.html", "http://192.168.1.10:8080/", "file:///tmp/pages/a.html", true},
        {"file:///tmp/pages/a.html", "null", "file:///tmp/pages/a.html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.opened) + " " + c.caller + " in " + c.main);
        const OriginRule rule(QUrl(c.opened), {"http://192.168.1.10:8080"});
        EXPECT_EQ(rule.AllowsCall(QUrl(c.caller), QUrl(c.main)), c.allowed);
    }
}

// A file is judged where it really lies: a link beside the opened file that leads to another
// folder is another folder's file, and the opened folder reached through a link is still that
// folder. A file page's frame from elsewhere is not loaded at all: it would share the page's
// origin and could reach its controls through the page.
TEST(OriginRuleTest, AFileIsJudgedByTheFolderItReallyLiesIn) {
    namespace fs = std::filesystem;
    const testing_support::TempFolder dir("origin-rule");
    const std::string root = dir.Path();
    ASSERT_FALSE(root.empty());
    fs::create_directories(root + "/fp/inner");
    fs::create_directories(root + "/other");
    for (const char* file : {"/fp/main.html", "/fp/beside.html", "/fp/inner/evil.html",
                             "/other/evil.html", "/elsewhere.html"}) {
        std::ofstream(root + file) << "<html></html>";
    }
    fs::create_directory_symlink(root + "/other", root + "/fp/link");
    fs::create_symlink(root + "/other/evil.html", root + "/fp/alias.html");
    fs::create_directory_symlink(root + "/fp", root + "/via");
    fs::create_symlink(root + "/nowhere.html", root + "/fp/dangling.html");

    struct Case {
        const char* opened;
        const char* document;  // beside root unless it has a scheme
        bool allowed;          // as the main document
        bool frameLoads;       // as a frame of the opened page
    };
    const Case cases[] = {
        {"/fp/main.html", "/fp/beside.html", true, true},
        {"/fp/main.html", "/fp/main.html#x", true, true},
        {"/fp/main.html", "/via/beside.html", true, true},
        {"/via/main.html", "/fp/beside.html", true, true},
        {"/fp/main.html", "/fp/alias.html", false, false},
        {"/fp/main.html", "/fp/link/evil.html", false, false},
        {"/fp/main.html", "/fp/inner/evil.html", false, false},
        {"/fp/main.html", "/fp/../other/evil.html", false, false},
        {"/fp/main.html", "/elsewhere.html", false, false},
        {"/fp/main.html", "/fp/dangling.html", false, false},
        {"/fp/main.html", "file://server/fp/beside.html", false, false},
        // Not files: their own origin keeps them from the controls.
        {"/fp/main.html", "http://127.0.0.1:8080/evil.html", false, true},
        {"/fp/main.html", "data:text/html,<object>", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.opened) + " -> " + c.document);
        const OriginRule rule(QUrl::fromLocalFile(QString::fromStdString(root + c.opened)), {});
        const QString document = QString::fromUtf8(c.document);
        const QUrl url = document.startsWith('/')
                             ? QUrl("file://" + QString::fromStdString(root) + document)
                             : QUrl(document);
        EXPECT_EQ(rule.Allows(url), c.allowed);
        EXPECT_EQ(OriginRule::FrameLoads(url, rule.Allows(url)), c.frameLoads);
        // The engine names every file caller alike: the main document decides.
        EXPECT_EQ(rule.AllowsCall(QUrl("file:///"), url), c.allowed && url.isLocalFile());
    }
}

TEST(OriginRuleTest, AnAllowedOriginIsAnHttpOriginAloneInOneSpelling) {
    struct Case {
        const char* text;
        const char* origin;  // "" refused
    };
    const Case cases[] = {
        {"http://192.168.1.10:8080", "http://192.168.1.10:8080"},
        {"http://192.168.1.10:8080/", "http://192.168.1.10:8080"},
        {"HTTP://Camera.LAN", "http://camera.lan:80"},
        {"https://camera.lan", "https://camera.lan:443"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://camera.lan/setup.html", ""},
        {"http://camera.lan/?x=1", ""},
        {"http://camera.lan/#x", ""},
        {"http://admin:secret@camera.lan", ""},
        {"file:///tmp/pages/", ""},
        {"ftp://camera.lan", ""},
        {"camera.lan:8080", ""},
        {"192.168.1.10", ""},
        {"http://", ""},
        {"", ""},
        {"http://camera.lan:99999", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto origin = ParseOrigin(c.text);
        EXPECT_EQ(origin.value_or("").toStdString(), c.origin);
    }
}

TEST(OriginRuleTest, ARefusedPageIsNamedWithoutItsSecretsOrItsWholeContent) {
    EXPECT_EQ(OriginRule::Name(QUrl("http://admin:secret@127.0.0.2:8080/x?user=admin&pwd=1"))
                  .toStdString(),
              "http://127.0.0.2:8080");
    EXPECT_EQ(OriginRule::Name(QUrl("file:///tmp/other/page.html?pwd=1")).toStdString(),
              "file:///tmp/other/page.html");
    EXPECT_EQ(OriginRule::Name(QUrl("data:text/html,<script>secret</script>")).toStdString(),
              "data:");
}

}  // namespace
