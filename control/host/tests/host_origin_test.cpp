// Only the page the user opened gets the controls: kestrin-host opens a page that frames, or
// navigates to, a page of another origin on 127.0.0.1 (or a file outside the opened file's
// folder) which tries the control through the bridge and by asking the host itself; it gets
// nothing and standard error names its origin, while the opened page works; an origin given with
// --allow-origin, or a file beside the opened one, gets the control.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <string>
#include <vector>

#include "control/host/tests/host_fixture.h"

namespace {

using control::host::testing::HostFixture;
using control::host::testing::kControlClassId;
using control::host::testing::LoopbackHttpServer;
using control::host::testing::ProcessUntil;

std::string Object() {
    return std::string("<object id='cam' classid='") + kControlClassId +
           "' width='320' height='240'></object>";
}

// The other origin's page: what it found of the control, then the cue that ends the host.
std::string OtherPage() {
    return "<!doctype html><html><body>" + Object() + R"HTML(
<script>
var out = {method: typeof cam.GetCgiExec};
var reply = prompt('\u0001kestrin-host:' + JSON.stringify({op: 'create', classid: ')HTML" +
           kControlClassId + R"HTML(', id: ''}), '');
try { out.asked = JSON.parse(reply).ok === true; } catch (e) { out.asked = false; }
console.log('other ' + JSON.stringify(out));
setTimeout(function () { console.log('kestrin-host: screenshot'); }, 200);
</script></body></html>)HTML";
}

// The opened page: its own call, then the other page framed or navigated to.
std::string OpenedPage(const std::string& other, bool frame) {
    return "<!doctype html><html><body>" + Object() +
           "<script>console.log('opened ' + cam.GetTransAlpha());</script>" +
           (frame ? "<iframe src='" + other + "'></iframe>"
                  : "<script>window.addEventListener('load', function () {"
                    " location.href = '" +
                        other + "'; });</script>") +
           "</body></html>";
}

struct HostRun {
    QString out, err;
};

HostRun RunHost(const HostFixture& host, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CAMSUITE_REGISTRY", QString::fromStdString(host.RegistryPath()));
    p.setProcessEnvironment(env);
    p.start(KESTRIN_HOST, args);
    // The pages' servers answer on this thread's event loop meanwhile.
    EXPECT_TRUE(ProcessUntil([&] { return p.state() == QProcess::NotRunning; }, 90000))
        << "the host never saw the other page's cue";
    return {QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The rest of the console line starting with prefix.
QString ConsoleLine(const QString& out, const QString& prefix) {
    for (const QString& line : out.split('\n')) {
        if (line.startsWith("console: " + prefix)) {
            return line.mid(9 + prefix.size());
        }
    }
    return {};
}

TEST(HostOriginTest, APageOfAnotherOriginGetsNoControlUnlessTheUserAllowsIt) {
    HostFixture host;
    LoopbackHttpServer other(QByteArray::fromStdString(OtherPage()));
    const QString otherOrigin = QString("http://127.0.0.1:%1").arg(other.Port());
    const std::string otherUrl = otherOrigin.toStdString() + "/other.html";
    // The opened pages from servers on other ports of the same host.
    LoopbackHttpServer navigating(QByteArray::fromStdString(OpenedPage(otherUrl, false)));
    LoopbackHttpServer framing(QByteArray::fromStdString(OpenedPage(otherUrl, true)));
    const auto opened = [](const LoopbackHttpServer& server) {
        return QString("http://127.0.0.1:%1/opened.html").arg(server.Port());
    };
    // File pages: one beside the opened file, one in a folder below it.
    const std::string sibling = host.WritePage("other.html", OtherPage());
    const std::string folder = sibling.substr(0, sibling.rfind('/'));
    std::filesystem::create_directory(folder + "/sub");
    const std::string below = host.WritePage("sub/other.html", OtherPage());
    const QString toSibling =
        QString::fromStdString(host.WritePage("to-sibling.html", OpenedPage("other.html", false)));
    const QString toBelow = QString::fromStdString(
        host.WritePage("to-below.html", OpenedPage("sub/other.html", false)));

    struct Case {
        const char* what;
        QStringList args;
        QString refused;  // the origin standard error names; empty: the page gets the control
    };
    const Case cases[] = {
        {"a frame of another port", {opened(framing)}, otherOrigin},
        {"a page of another port navigated to", {opened(navigating)}, otherOrigin},
        {"an allowed origin", {"--allow-origin", otherOrigin + "/", opened(navigating)}, ""},
        {"a file in a folder below", {toBelow}, "file://" + QString::fromStdString(below)},
        {"a file beside the opened one", {toSibling}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HostRun run = RunHost(host, QStringList{"--screenshot", "/dev/null"} << c.args);
        EXPECT_EQ(ConsoleLine(run.out, "opened "), "125") << run.out.toStdString();
        const QJsonObject found =
            QJsonDocument::fromJson(ConsoleLine(run.out, "other ").toUtf8()).object();
        EXPECT_FALSE(found.isEmpty()) << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(found["method"].toString(), c.refused.isEmpty() ? "function" : "undefined");
        EXPECT_EQ(found["asked"].toBool(), c.refused.isEmpty());
        const QStringList lines = run.err.split('\n').filter("kestrin-host: no controls for ");
        if (c.refused.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty()) << run.err.toStdString();
        } else {
            EXPECT_EQ(lines.size(), 1) << run.err.toStdString();
            EXPECT_TRUE(
                lines.value(0).startsWith("kestrin-host: no controls for " + c.refused + " "))
                << lines.value(0).toStdString();
        }
    }
}

// A file page framing files of other folders: one beside its folder, one below it, one through
// a link to another folder, one in its parent named by a file URL. None of them gets a control, by
// the bridge, by asking the host or through the page, and standard error names each once.
TEST(HostOriginTest, AFilePageFramesNoFileOutsideItsFolder) {
    namespace fs = std::filesystem;
    HostFixture host;
    const std::string evil = "<!doctype html><html><body>" + Object() + R"HTML(
<script>
var out = {method: typeof cam.GetCgiExec};
var reply = prompt('\u0001kestrin-host:' + JSON.stringify({op: 'create', classid: ')HTML" +
                             kControlClassId + R"HTML(', id: ''}), '');
try { out.asked = JSON.parse(reply).ok === true; } catch (e) { out.asked = false; }
try { out.path = parent.cam.GetRecPath(); } catch (e) { out.path = null; }
console.log('other ' + JSON.stringify(out));
</script></body></html>)HTML";
    // The parent of the opened file's folder holds the file the absolute URL names.
    const std::string elsewhere = host.WritePage("evil.html", evil);
    const std::string root = elsewhere.substr(0, elsewhere.rfind('/'));
    for (const char* folder : {"fp/inner", "other", "linked"}) {
        fs::create_directories(root + "/" + folder);
    }
    fs::create_directory_symlink(root + "/linked", root + "/fp/link");
    host.WritePage("linked/evil.html", evil);
    const std::vector<std::string> frames = {host.WritePage("other/evil.html", evil),
                                             host.WritePage("fp/inner/evil.html", evil),
                                             root + "/fp/link/evil.html", elsewhere};
    const QString page = QString::fromStdString(host.WritePage(
        "fp/main.html",
        "<!doctype html><html><body>" + Object() +
            "<script>console.log('opened ' + cam.GetTransAlpha());</script>"
            "<iframe src='../other/evil.html'></iframe><iframe src='inner/evil.html'></iframe>"
            "<iframe src='link/evil.html'></iframe><iframe src='file://" +
            elsewhere +
            "'></iframe><script>window.addEventListener('load', function () {"
            " setTimeout(function () { console.log('kestrin-host: screenshot'); }, 300); });"
            "</script></body></html>"));

    const HostRun run = RunHost(host, {"--screenshot", "/dev/null", page});
    EXPECT_EQ(ConsoleLine(run.out, "opened "), "125") << run.out.toStdString();
    EXPECT_EQ(ConsoleLine(run.out, "other ").toStdString(), "") << run.out.toStdString();
    const QStringList lines = run.err.split('\n').filter("kestrin-host: no controls for ");
    EXPECT_EQ(lines.size(), static_cast<qsizetype>(frames.size())) << run.err.toStdString();
    for (const std::string& frame : frames) {
        const QString named =
            "kestrin-host: no controls for file://" + QString::fromStdString(frame) + " ";
        EXPECT_EQ(lines.filter(named).size(), 1) << frame << "\n" << run.err.toStdString();
    }
}

}  // namespace
