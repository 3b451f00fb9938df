// Pages in kestrin-host: a control made from its classid and called synchronously from script,
// its event reaching handlers attached both ways, the live view torn down when the page hides
// the element, refused controls, the window following the element, the same page over loopback
// HTTP, and the registration commands.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWebEngineView>
#include <tuple>

#include "control/host/embedded_control.h"
#include "control/host/host_page.h"
#include "control/host/tests/host_fixture.h"
#include "platform/com/registry.h"
#include "testing/loopback_listener.h"

namespace {

using control::host::testing::FindWidget;
using control::host::testing::HostFixture;
using control::host::testing::kControlClassId;
using control::host::testing::kUnsafeClassId;
using control::host::testing::LoopbackHttpServer;
using control::host::testing::ProcessUntil;

std::string Page(const std::string& body) {
    return "<!doctype html><html><head><meta charset=utf-8></head>"
           "<body style='margin:0;background:#fff'>" +
           body + "</body></html>";
}

const std::string kCallsPage = Page(std::string("<object id='cam' classid='") + kControlClassId +
                                    R"HTML(' width='320' height='240'></object>
<script>
var out = {};
out.alpha = cam.GetTransAlpha();
cam.settransalpha(300);
out.clamped = cam.GETTRANSALPHA();
out.osd = cam.GetOSD(0);
out.path = cam.GetRecPath();
out.play = cam.Play("h".repeat(64), 554, 80, "", "", "cam");
try { cam.NoSuchMethod(); out.unknown = "no throw"; } catch (e) { out.unknown = e.name; }
try { cam.GetOSD(); out.count = "no throw"; } catch (e) { out.count = e.message; }
try { cam.GetOSD("x"); out.mismatch = "no throw"; } catch (e) { out.mismatch = e.message; }
var sum = 0;
for (var i = 0; i < 1000; i++) sum += cam.GetTransAlpha();
out.sum = sum;
console.log("result " + JSON.stringify(out));
</script>)HTML");

void ExpectCallResults(const QString& text, const std::string& documents) {
    const QJsonObject out = QJsonDocument::fromJson(text.toUtf8()).object();
    ASSERT_FALSE(out.isEmpty()) << text.toStdString();
    EXPECT_EQ(out["alpha"].toInt(), 125);
    EXPECT_EQ(out["clamped"].toInt(), 255);
    EXPECT_EQ(out["osd"], QJsonValue(false));  // the stream line starts hidden
    // Not made yet: the first recording or snapshot makes it.
    EXPECT_EQ(out["path"], QJsonValue(QString::fromStdString(documents)));
    EXPECT_EQ(out["play"].toInt(), 1);  // a host name too long for its field: refused at once
    EXPECT_EQ(out["unknown"].toString(), "TypeError");
    EXPECT_EQ(out["count"].toString(), "Wrong number of arguments to 'GetOSD'");
    EXPECT_EQ(out["mismatch"].toString(), "Type mismatch in argument 1 of 'GetOSD'");
    EXPECT_EQ(out["sum"].toInt(), 255000);
}

TEST(HostPageTest, APageCallsTheControlByItsClassidAndGetsResultsSynchronously) {
    HostFixture host;
    const QString result = host.OpenAndWait(
        QString::fromStdString(host.WritePage("calls.html", kCallsPage)), "result ");
    ExpectCallResults(result, host.Documents());
    EXPECT_TRUE(host.Window().Page().Messages().isEmpty());
}

TEST(HostPageTest, APageFromALoopbackHttpServerBehavesLikeAFile) {
    HostFixture host;
    LoopbackHttpServer server(QByteArray::fromStdString(kCallsPage));
    const QString url = QString("http://127.0.0.1:%1/calls.html").arg(server.Port());
    ExpectCallResults(host.OpenAndWait(url, "result "), host.Documents());
}

TEST(HostPageTest, TheEventReachesHandlersAttachedBothWaysBeforeTheCallReturns) {
    HostFixture host;
    const std::string page = Page(std::string("<object id='cam' classid='") + kControlClassId +
                                  R"HTML(' width='320' height='240'></object>
<script for="cam" event="OnKestrin_ErrorMsg(dev, code, text)">log.push("for:" + dev + "," + code + "," + text);</script>
<script>
var log = [];
window.addEventListener("load", function () {
  log.push("attached:" + cam.attachEvent("OnKestrin_ErrorMsg", function (d, c, t) {
    log.push("attach:" + d + "," + c + "," + t);
  }));
  log.push("unknown:" + cam.attachEvent("OnNothing", function () {}));
  log.push("returned:" + cam.SetUseAud(1));
  log.push("returned:" + cam.SetUseAud(0));
  log.push("returned:" + cam.SetUseMic(true));
  console.log("result " + JSON.stringify(log));
});
</script>)HTML");
    const QString result =
        host.OpenAndWait(QString::fromStdString(host.WritePage("events.html", page)), "result ");
    const QJsonArray log = QJsonDocument::fromJson(result.toUtf8()).array();
    QStringList lines;
    for (const auto& v : log) {
        lines << v.toString();
    }
    EXPECT_EQ(lines,
              (QStringList{"attached:true", "unknown:false", "for:1,1,Not connected",
                           "attach:1,1,Not connected", "returned:1", "returned:1",
                           "for:2,1,Not connected", "attach:2,1,Not connected", "returned:1"}))
        << result.toStdString();
    EXPECT_EQ(host.Window().Page().OffThreadEvents(), 0);
}

// The page's Play reaches the live view: a camera that refuses the connection comes back to the
// page's handler as the connect error, on the GUI thread.
TEST(HostPageTest, APlayThatCannotConnectReachesThePageAsItsError) {
    HostFixture host;
    const std::string page = Page(std::string("<object id='cam' classid='") + kControlClassId +
                                  "' width='320' height='240'></object>"
                                  "<script>window.addEventListener('load', function () {"
                                  "  cam.attachEvent('OnKestrin_ErrorMsg', function (d, c, t) {"
                                  "    console.log('error ' + JSON.stringify([d, c, t])); });"
                                  "  console.log('play ' + cam.Play('127.0.0.1', " +
                                  std::to_string(testing_support::ClosedPort()) +
                                  ", 80, '', '', 'cam'));"
                                  "});</script>");
    const QString error =
        host.OpenAndWait(QString::fromStdString(host.WritePage("play.html", page)), "error ");
    const QJsonArray event = QJsonDocument::fromJson(error.toUtf8()).array();
    ASSERT_EQ(event.size(), 3) << error.toStdString();
    EXPECT_EQ(event[0].toInt(), 0);
    EXPECT_EQ(event[1].toInt(), 1);
    EXPECT_TRUE(event[2].toString().contains("RTSP SOCKET : CONNECT ERROR")) << error.toStdString();
    EXPECT_EQ(host.Window().Page().OffThreadEvents(), 0);
}

// What the page learns of a Play that cannot work: no host, a port out of range or no stream is
// refused with 1 and no event; a host that does not resolve starts (0) and then comes back as the
// connect error, naming the host.
TEST(HostPageTest, APlayThatCannotWorkIsRefusedOrReachesThePageAsItsError) {
    HostFixture host;
    const std::string page =
        Page(std::string("<object id='cam' classid='") + kControlClassId +
             "' width='320' height='240'></object>"
             "<script>window.addEventListener('load', function () {"
             "  cam.attachEvent('OnKestrin_ErrorMsg', function (d, c, t) {"
             "    console.log('error ' + JSON.stringify([d, c, t])); });"
             "  console.log('play ' + JSON.stringify(["
             "    cam.Play('', 554, 80, '', '', 'cam'),"
             "    cam.Play('127.0.0.1', 0, 80, '', '', 'cam'),"
             "    cam.Play('127.0.0.1', 65536, 80, '', '', 'cam'),"
             "    cam.Play('127.0.0.1', 70000, 80, '', '', 'cam'),"
             "    cam.Play('127.0.0.1', 554, 70000, '', '', 'cam'),"
             "    cam.Play('127.0.0.1', 554, 80, '', '', ''),"
             "    cam.Play('no-such-camera.invalid', 554, 80, '', '', 'cam')]));"
             "});</script>");
    EXPECT_EQ(
        host.OpenAndWait(QString::fromStdString(host.WritePage("refused.html", page)), "play ")
            .toStdString(),
        "[1,1,1,1,1,1,0]");
    const QString error = host.WaitForConsole("error ");
    const QJsonArray event = QJsonDocument::fromJson(error.toUtf8()).array();
    ASSERT_EQ(event.size(), 3) << error.toStdString();
    EXPECT_EQ(event[0].toInt(), 0);
    EXPECT_EQ(event[1].toInt(), 1);
    EXPECT_EQ(event[2].toString().toStdString(), "Get IP Fail : no-such-camera.invalid");
    // The refused calls fired nothing.
    ProcessUntil([] { return false; }, 300);
    EXPECT_EQ(host.Window().Page().Console().filter("error ").size(), 1);
    EXPECT_EQ(host.Window().Page().OffThreadEvents(), 0);
}

// The page's editor calls reach the editors over the live view.
TEST(HostPageTest, TheEditorsOpenAndCloseFromThePage) {
    HostFixture host;
    const std::string page = Page(std::string("<object id='cam' classid='") + kControlClassId +
                                  "' width='320' height='240'></object>"
                                  "<script>window.addEventListener('load', function () {"
                                  "  var out = [cam.GetMD_On()];"
                                  "  cam.SetMD(4, 3); out.push(cam.GetMD_On(), cam.GetMD_XY());"
                                  "  cam.SetMD_Off(); out.push(cam.GetMD_On());"
                                  "  cam.SetMD(0, 3); out.push(cam.GetMD_On());"
                                  "  console.log('editors ' + JSON.stringify(out));"
                                  "});</script>");
    const QString result =
        host.OpenAndWait(QString::fromStdString(host.WritePage("editors.html", page)), "editors ");
    const QJsonArray out = QJsonDocument::fromJson(result.toUtf8()).array();
    ASSERT_EQ(out.size(), 5) << result.toStdString();
    EXPECT_EQ(out[0], QJsonValue(false));
    EXPECT_EQ(out[1], QJsonValue(true));
    EXPECT_FALSE(out[2].toString().isEmpty());
    EXPECT_EQ(out[3], QJsonValue(false));
    EXPECT_EQ(out[4], QJsonValue(false)) << "a grid without columns is refused";
}

TEST(HostPageTest, HidingTheElementTearsTheLiveViewDownForGood) {
    HostFixture host;
    const std::string page = Page(std::string("<object id='cam' classid='") + kControlClassId +
                                  "' width='320' height='240'></object>"
                                  "<script>console.log('ready ' + cam.GetTransAlpha());</script>");
    ASSERT_EQ(host.OpenAndWait(QString::fromStdString(host.WritePage("hide.html", page)), "ready "),
              "125");
    QWidget* view = &host.Window().View();
    ASSERT_TRUE(ProcessUntil([&] { return FindWidget(view, "CKestrin_Wnd") != nullptr; }));

    host.Window().Page().runJavaScript("cam.style.display = 'none';");
    // The control's visibility timer (500 ms) finds it hidden in a visible browser window.
    ASSERT_TRUE(ProcessUntil([&] { return FindWidget(view, "CKestrin_Wnd") == nullptr; }));
    host.Window().Page().runJavaScript(
        "cam.style.display = ''; setTimeout(function () {"
        " console.log('after ' + cam.GetTransAlpha() + ' ' + cam.GetFullEnable()); }, 300);");
    EXPECT_EQ(host.WaitForConsole("after "), "0 false");
    EXPECT_EQ(FindWidget(view, "CKestrin_Wnd"), nullptr);
}

// A file page with a control sent to a site it may not reach: the controls go as the page is
// left, before the engine puts another view in place under their windows.
TEST(HostPageTest, LeavingThePageReleasesItsControlsBeforeTheViewIsReplaced) {
    HostFixture host;
    const std::string page =
        Page(std::string("<object id='cam' classid='") + kControlClassId +
             "' width='320' height='240'></object>"
             "<script>console.log('ready ' + cam.GetTransAlpha());"
             "window.addEventListener('load', function () {"
             " location.href = 'http://127.0.0.1:" +
             std::to_string(testing_support::ClosedPort()) + "/'; });</script>");
    ASSERT_EQ(
        host.OpenAndWait(QString::fromStdString(host.WritePage("leave.html", page)), "ready "),
        "125");
    EXPECT_TRUE(ProcessUntil([&] { return host.Window().Page().Controls().empty(); }));
    // The replaced view goes meanwhile.
    ProcessUntil([] { return false; }, 3000);
    EXPECT_EQ(FindWidget(&host.Window().View(), "Kestrin_WebCtrl"), nullptr);
}

TEST(HostPageTest, UnregisteredAndUnsafeControlsAreRefusedWithAClearMessage) {
    HostFixture host;
    const std::string page =
        Page(std::string("<object id='ghost' classid='clsid:00000000-0000-0000-0000-0000000000AA'>"
                         "</object><object id='unsafe' classid='") +
             kUnsafeClassId + R"HTML('></object>
<script>
console.log("result " + JSON.stringify([typeof ghost.GetTransAlpha, typeof unsafe.Play,
  ghost.__kestrinError || "", unsafe.__kestrinError || ""]));
</script>)HTML");
    const QString result =
        host.OpenAndWait(QString::fromStdString(host.WritePage("refused.html", page)), "result ");
    const QJsonArray out = QJsonDocument::fromJson(result.toUtf8()).array();
    ASSERT_EQ(out.size(), 4) << result.toStdString();
    EXPECT_EQ(out[0].toString(), "undefined");
    EXPECT_EQ(out[1].toString(), "undefined");
    EXPECT_TRUE(out[2].toString().contains("no control is registered for classid"))
        << out[2].toString().toStdString();
    EXPECT_TRUE(out[3].toString().contains("is not marked safe for scripting"))
        << out[3].toString().toStdString();
    EXPECT_EQ(host.Window().Page().Messages().size(), 2);
    EXPECT_TRUE(host.Window().Page().Controls().empty());
}

TEST(HostPageTest, TheControlsWindowFollowsTheElementAsThePageScrolls) {
    HostFixture host;
    const std::string page =
        Page(std::string("<div style='height:400px'></div><object id='cam' classid='") +
             kControlClassId +
             "' width='320' height='240'></object><div style='height:3000px'></div>"
             "<script>console.log('ready');</script>");
    host.OpenAndWait(QString::fromStdString(host.WritePage("scroll.html", page)), "ready");
    const auto site = [&]() -> QWidget* {
        const auto controls = host.Window().Page().Controls();
        return controls.empty() ? nullptr : controls.front()->Site();
    };
    ASSERT_TRUE(ProcessUntil([&] { return site() && site()->geometry().top() == 400; }));
    EXPECT_EQ(site()->size(), QSize(320, 240));
    host.Window().Page().runJavaScript("window.scrollTo(0, 300);");
    EXPECT_TRUE(ProcessUntil([&] { return site()->geometry().top() == 100; }))
        << site()->geometry().top();
    host.Window().Page().runJavaScript("cam.width = 200;");
    EXPECT_TRUE(ProcessUntil([&] { return site()->width() == 200; }));
}

TEST(HostPageTest, TheRegistrationCommandsRegisterAndUnregisterLikeTheSystemTool) {
    control::host::testing::HostFixture host;  // its own registry
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CAMSUITE_REGISTRY", QString::fromStdString(host.RegistryPath() + ".tool"));
    const auto run = [&](const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(KESTRIN_HOST, args);
        p.waitForFinished(60000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    EXPECT_EQ(run({"--unregserver", KESTRIN_WEB_LIBRARY}), 1);  // nothing registered yet
    ASSERT_EQ(run({"--regserver", KESTRIN_WEB_LIBRARY}), 0);
    platform::com::RegistryFile reg(host.RegistryPath() + ".tool");
    ASSERT_TRUE(reg.Load());
    EXPECT_TRUE(platform::com::ResolveClass(reg, "KESTRIN_WEB.Kestrin_WebCtrl.1"));
    EXPECT_EQ(run({"--unregserver", KESTRIN_WEB_LIBRARY}), 0);
    ASSERT_TRUE(reg.Load());
    EXPECT_FALSE(platform::com::ResolveClass(reg, "KESTRIN_WEB.Kestrin_WebCtrl.1"));
    EXPECT_EQ(run({"--regserver", "/nonexistent/libnothing.so"}), 2);
}

// --help prints the usage on standard output and succeeds; an unknown option fails with the
// reason and the usage on standard error.
TEST(HostPageTest, HelpPrintsTheUsageAndAnUnknownOptionIsRefused) {
    const auto run = [](const QStringList& args) {
        QProcess p;
        p.start(KESTRIN_HOST, args);
        p.waitForFinished(60000);
        return std::make_tuple(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                               QString::fromUtf8(p.readAllStandardOutput()),
                               QString::fromUtf8(p.readAllStandardError()));
    };
    const auto [helpCode, helpOut, helpErr] = run({"--help"});
    EXPECT_EQ(helpCode, 0);
    EXPECT_TRUE(helpOut.startsWith("usage: kestrin-host PAGE\n")) << helpOut.toStdString();
    for (const char* item : {"PAGE", "--screenshot PNG", "--regserver LIB", "--unregserver LIB",
                             "--help", "CAMSUITE_REGISTRY", "--allow-origin ORIGIN"}) {
        EXPECT_TRUE(helpOut.contains(item)) << item;
    }
    EXPECT_TRUE(helpErr.isEmpty()) << helpErr.toStdString();
    const auto [badCode, badOut, badErr] = run({"--frobnicate"});
    EXPECT_EQ(badCode, 2);
    EXPECT_TRUE(badOut.isEmpty()) << badOut.toStdString();
    EXPECT_TRUE(badErr.startsWith("kestrin-host: unknown option --frobnicate\nusage: "))
        << badErr.toStdString();
}

}  // namespace
