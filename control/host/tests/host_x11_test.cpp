// kestrin-host on a real X server the test starts itself (Xvfb, stopped by its pid): a screenshot
// shows the control's window (its stand-in picture until it plays) over the element's box on the
// white page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QWebEngineView>

#include "control/host/embedded_control.h"
#include "control/host/host_page.h"
#include "control/host/tests/host_fixture.h"
#include "testing/private_x_server.h"

namespace {

using control::host::testing::HostFixture;
using control::host::testing::kControlClassId;
using control::host::testing::ProcessUntil;

using testing_support::PrivateXServer;

TEST(HostOnX11Test, ScreenshotShowsTheControlsWindowOverTheElementsBox) {
    HostFixture host;
    host.Window().move(0, 0);
    const std::string page =
        "<!doctype html><html><body style='margin:0;background:#fff'>"
        "<div style='height:80px'></div><div style='padding-left:100px'>"
        "<object id='cam' classid='" +
        std::string(kControlClassId) +
        "' width='320' height='240'></object></div>"
        "<script>console.log('ready ' + cam.GetTransAlpha());</script></body></html>";
    ASSERT_EQ(host.OpenAndWait(QString::fromStdString(host.WritePage("shot.html", page)), "ready "),
              "125");
    const auto controls = host.Window().Page().Controls();
    ASSERT_EQ(controls.size(), 1u);
    QWidget* site = controls.front()->Site();
    ASSERT_TRUE(ProcessUntil([&] { return site->isVisible() && site->geometry().top() == 80; }));
    EXPECT_EQ(site->geometry(), QRect(100, 80, 320, 240));

    // Let the page paint, then look at the whole screen.
    const QPoint origin = host.Window().View().mapToGlobal(QPoint(0, 0));
    QImage shot;
    const auto pixel = [&](int x, int y) {
        return shot.pixelColor(origin.x() + x, origin.y() + y);
    };
    ProcessUntil(
        [&] {
            shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return pixel(40, 40) == Qt::white && pixel(101, 81) != Qt::white &&
                   pixel(418, 318) != Qt::white;
        },
        10000);
    shot.save(QString(SCREENSHOT_DIR) + "/kestrin-host-xvfb.png");
    EXPECT_EQ(pixel(40, 40), QColor(Qt::white));  // the page beside the element
    // The box is the control's: its stand-in picture while nothing plays, corner to corner.
    EXPECT_NE(pixel(101, 81), QColor(Qt::white));
    EXPECT_NE(pixel(418, 318), QColor(Qt::white));
    EXPECT_NE(pixel(260, 200), QColor(Qt::white));
    EXPECT_EQ(pixel(260, 330), QColor(Qt::white));  // just below the box
    EXPECT_EQ(pixel(430, 200), QColor(Qt::white));  // just right of it
}

// kestrin-host as a user starts it, nothing set for its drawing: on this X server's own OpenGL
// (Mesa's software rasteriser under Xvfb) and on a display without any, the page runs and shows.
TEST(HostOnX11Test, TheHostDrawsThePageWhateverOpenGlTheDisplayHas) {
    HostFixture host;  // its registry and folders
    const std::string page = host.WritePage(
        "green.html",
        "<!doctype html><html><body style='margin:0;background:#00ff00'><script>"
        "window.addEventListener('load', function () {"
        "  setTimeout(function () { console.log('kestrin-host: screenshot'); }, 300); });"
        "</script></body></html>");
    struct Case {
        const char* what;
        const char* glIntegration;  // empty: the X server's
    };
    for (const Case& c : {Case{"the display's OpenGL", ""}, Case{"no OpenGL", "none"}}) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "QT_XCB_GL_INTEGRATION",
                                 "QTWEBENGINE_CHROMIUM_FLAGS", "QT_QPA_PLATFORM"}) {
            env.remove(name);
        }
        if (*c.glIntegration != '\0') {
            env.insert("QT_XCB_GL_INTEGRATION", c.glIntegration);
        }
        const QString shot = QString::fromStdString(host.WritePage("shot.png", ""));
        QFile::remove(shot);
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(KESTRIN_HOST, {"--screenshot", shot, QString::fromStdString(page)});
        const bool ended = process.waitForFinished(60000);
        if (!ended) {
            process.kill();
            process.waitForFinished();
        }
        const std::string output = process.readAll().right(3000).toStdString();
        ASSERT_TRUE(ended) << "the page never ran\n" << output;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output;
        EXPECT_EQ(process.exitCode(), 0) << output;
        const QImage image(shot);
        ASSERT_FALSE(image.isNull()) << output;
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(0, 255, 0));
    }
}

}  // namespace

int main(int argc, char** argv) {
    PrivateXServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", server.Display().c_str(), 1);
    testing_support::UseNoSessionBus();
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    // Nothing here draws with GL; the X server's GL driver would only add its own leaks.
    setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    if (geteuid() == 0) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int result = 1;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
