// A page in kestrin-host driving the control against simulated cameras on 127.0.0.1, on a
// private Xvfb with a private sound server (both started here, stopped by their pids): the
// camera's picture on screen, its sound at the null sink's monitor, a snapshot that shows the
// screen, a recording ffprobe reads with video and audio, the editors set and read back, the
// camera's CGI reply, talk-back carrying the sound server's sine, and a refused login reaching the
// page's handler.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScreen>
#include <QWebEngineView>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/host/embedded_control.h"
#include "control/host/host_page.h"
#include "control/host/tests/host_fixture.h"
#include "testing/ffmpeg_frame.h"
#include "testing/heard_tone.h"
#include "testing/loopback_listener.h"
#include "testing/peer_process.h"
#include "testing/private_pulse.h"
#include "testing/private_x_server.h"
#include "testing/recording_files.h"
#include "testing/scripted_peer.h"
#include "testing/temp_folder.h"
#include "testing/test_process.h"

namespace {

using control::host::testing::HostFixture;
using control::host::testing::HostOptions;
using control::host::testing::kControlClassId;
using control::host::testing::ProcessUntil;
using testing_support::CommandOutput;
using testing_support::Hear;
using testing_support::HeardTone;
using testing_support::HearS16;
using testing_support::PeerProcess;
using testing_support::PrivatePulse;
using testing_support::PulseRecorder;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

testing_support::PrivatePulse* g_pulse = nullptr;

// The page: the control at the top left, every call reported on the console under its tag, and
// the control's event collected in order.
std::string LivePageHtml() {
    return std::string(
               "<!doctype html><html><head><meta charset=utf-8></head>"
               "<body style='margin:0;background:#fff'><object id='cam' classid='") +
           kControlClassId + "' width='" + std::to_string(kWidth) + "' height='" +
           std::to_string(kHeight) + R"HTML('></object>
<script>
var events = [];
function report(tag, f) {
  var out;
  try { out = f(); } catch (e) { out = {error: e.message}; }
  console.log(tag + " " + JSON.stringify(out === undefined ? null : out));
}
window.addEventListener("load", function () {
  cam.attachEvent("OnKestrin_ErrorMsg", function (d, c, t) {
    events.push([d, c, t]);
    console.log("event" + events.length + " " + JSON.stringify([d, c, t]));
  });
  console.log("ready " + cam.GetTransAlpha());
});
</script></body></html>)HTML";
}

class LivePage {
public:
    explicit LivePage(HostOptions options) : m_host(std::move(options)) {
        m_host.Window().move(0, 0);
        m_ready = m_host.OpenAndWait(
                      QString::fromStdString(m_host.WritePage("live.html", LivePageHtml())),
                      "ready ") == "125";
    }
    bool Ready() const { return m_ready; }
    HostFixture& Host() { return m_host; }

    // Runs the script expression on the page; its value as JSON text.
    std::string Call(const std::string& expression) {
        const QString tag = QString("call%1").arg(++m_calls);
        m_host.Window().Page().runJavaScript(QString("report('%1', function () { return %2; });")
                                                 .arg(tag, QString::fromStdString(expression)));
        return m_host.WaitForConsole(tag + " ", 30000).toStdString();
    }
    // The control's box on the screen.
    QImage Box() {
        const QPoint origin = m_host.Window().View().mapToGlobal(QPoint(0, 0));
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, origin.x(), origin.y(), kWidth, kHeight)
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

private:
    HostFixture m_host;
    bool m_ready = false;
    int m_calls = 0;
};

// FFmpeg's own decode of the camera's stream, scaled to the box.
QImage FfmpegPicture(int port) {
    const std::vector<uint8_t> bytes = testing_support::FfmpegFrame(
        "rtsp://127.0.0.1:" + std::to_string(port) + "/cam", kWidth, kHeight);
    if (bytes.size() != static_cast<size_t>(kWidth) * kHeight * 4) {
        return {};
    }
    return QImage(bytes.data(), kWidth, kHeight, QImage::Format_RGB32).copy();
}

// Mean difference per colour over the test pattern's bars (above its moving noise, clear of the
// overlay's corners), both scaled to the first one's size.
double BarsDifference(const QImage& a, const QImage& b) {
    const QImage scaled = b.scaled(a.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double error = 0;
    size_t count = 0;
    for (int y = a.height() / 10; y < a.height() * 3 / 5; ++y) {
        for (int x = 4; x < a.width() - 4; ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = scaled.pixel(x, y);
            error += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                     std::abs(qBlue(p) - qBlue(q));
            count += 3;
        }
    }
    return count != 0 ? error / static_cast<double>(count) : 1e9;
}

std::string Streams(const std::string& path) {
    const auto out = CommandOutput(
        "ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 '" + path + "'");
    return out ? *out : std::string("ffprobe failed");
}

TEST(HostLiveTest, ThePagePlaysTheCameraWithSoundSnapshotRecordingEditorsAndCommands) {
    ASSERT_TRUE(g_pulse->Ready()) << g_pulse->Log();
    testing_support::TempFolder documents("host-live-documents");
    PeerProcess camera("camsim.py", {"--port", "0", "--mount", "/cam=h264+pcmu", "--width", "320",
                                     "--height", "240", "--lifetime", "600"});
    ASSERT_TRUE(camera.Ready());
    const std::string httpLog = testing_support::TempPath("host-live-http.log");
    testing_support::WriteFile(httpLog, "");
    PeerProcess web("camhttp.py", {"--port", "0", "--lifetime", "600", "--auth", "digest", "--user",
                                   "admin", "--password", "s3cret", "--log", httpLog});
    ASSERT_TRUE(web.Ready());
    // The camera's test pattern as FFmpeg decodes it, before anything else asks the camera.
    const QImage expected = FfmpegPicture(camera.Port());
    ASSERT_FALSE(expected.isNull());
    const std::string soundPath = testing_support::TempPath("host-live.raw");
    PulseRecorder recorder(PrivatePulse::kSinkMonitor, 8000, "s16le", soundPath);
    ASSERT_TRUE(recorder.Started());

    LivePage page({true, documents.Path()});
    ASSERT_TRUE(page.Ready());
    EXPECT_EQ(page.Call("cam.GetRecPath()"), "\"" + documents.Path() + "\"");
    ASSERT_EQ(page.Call("cam.Play('127.0.0.1', " + std::to_string(camera.Port()) + ", " +
                        std::to_string(web.Port()) + ", '', '', 'cam')"),
              "0");

    // The camera's picture in the control's box, as FFmpeg decodes the same stream.
    QImage shot;
    EXPECT_TRUE(ProcessUntil(
        [&] {
            shot = page.Box();
            return BarsDifference(shot, expected) < 6.0;
        },
        20000))
        << BarsDifference(shot, expected);

    // Its 440-Hz tone at the sound server once the speaker is on.
    const size_t before = testing_support::ReadFileBytes(soundPath).size() / 2;
    EXPECT_EQ(page.Call("cam.SetUseAud(1)"), "0");
    ASSERT_TRUE(ProcessUntil(
        [&] { return testing_support::ReadFileBytes(soundPath).size() / 2 > before + 3 * 8000; },
        20000));
    const std::vector<uint8_t> sound = testing_support::ReadFileBytes(soundPath);
    const HeardTone heard = HearS16(sound, sound.size() / 2 - 8000, 8000, 8000);
    EXPECT_GT(heard.soundingRms, 1000.0);
    EXPECT_NEAR(heard.hertz, 440.0, 45.0);
    // Gaps of a player starved under load are judged apart from the pitch.
    EXPECT_LT(heard.silentShare, 0.5);

    // A snapshot that shows what the screen shows.
    shot = page.Box();
    EXPECT_EQ(page.Call("cam.SetSnapShot(1)"), "null");
    const std::vector<std::string> shots =
        testing_support::FilesIn(documents.Path("BMP Files"), ".jpg");
    ASSERT_EQ(shots.size(), 1u);
    const QImage snapshot(QString::fromStdString(shots[0]));
    ASSERT_FALSE(snapshot.isNull());
    EXPECT_LT(BarsDifference(snapshot, shot), 12.0);

    // The editors over the live picture, set and read back.
    EXPECT_EQ(page.Call("[cam.SetMD(4, 3), cam.SetMD_Dat(1, '0110'), cam.SetMD_Col('255,0,0'),"
                        " cam.GetMD_On(), cam.GetMD_XY(), cam.GetMD_Dat(1), cam.GetMD_Dat(0),"
                        " cam.GetFullEnable()]"),
              "[null,null,null,true,\"4,3\",\"0110\",\"0000\",false]");
    EXPECT_EQ(page.Call("[cam.SetPM(640, 480, 2, 3), cam.SetPM_Col(1, '0,255,0,green'),"
                        " cam.SetPM_Dat(2, '1,10,20,110,120,1'), cam.GetPM_On(), cam.GetPM_XY(),"
                        " cam.GetPM_MaxCol(), cam.GetPM_MaxDat(), cam.GetPM_Col(1),"
                        " cam.GetPM_Dat(2)]"),
              "[null,null,null,true,\"640,480\",2,3,\"0,255,0,green\",\"1,10,20,110,120,1\"]");
    EXPECT_EQ(page.Call("[cam.SetMD_Off(), cam.SetPM_Off(), cam.GetMD_On(), cam.GetPM_On()]"),
              "[null,null,false,false]");

    // The camera's CGI reply with the page's credentials; text that would add a request line is
    // refused before anything is sent.
    const std::string webArgs = "'127.0.0.1', " + std::to_string(web.Port());
    EXPECT_EQ(page.Call("cam.GetCgiExec(" + webArgs +
                        ", 'admin', 's3cret', '/cgi-bin/admin/param.cgi?action=list')"),
              "\"path=/cgi-bin/admin/param.cgi?action=list\\n\"");
    EXPECT_EQ(page.Call("cam.GetCgiExec(" + webArgs + ", 'admin', 'wrong', '/cgi-bin/x')"), "\"\"");
    EXPECT_EQ(page.Call("cam.GetCgiExec(" + webArgs +
                        ", 'admin', 's3cret', '/cgi-bin/x\\r\\nX-Injected: 1')"),
              "{\"error\":\"Invalid argument 5 of 'GetCgiExec'\"}");
    EXPECT_EQ(page.Call("cam.GetCgiExec(" + webArgs +
                        ", 'admin\\nX-Injected: 1', 's3cret', '/cgi-bin/x')"),
              "{\"error\":\"Invalid argument 3 of 'GetCgiExec'\"}");
    EXPECT_EQ(testing_support::ReadFile(httpLog).find("X-Injected"), std::string::npos);

    // A few seconds of recording with video and audio, ended by Stop.
    EXPECT_EQ(page.Call("[cam.SetRecPlan(2), cam.GetRecPlan()]"), "[null,2]");
    ProcessUntil([] { return false; }, 3000);
    EXPECT_EQ(page.Call("[cam.Stop(), cam.GetRecPlan()]"), "[null,0]");
    // The file is finished behind the call.
    std::vector<std::string> recordings;
    ProcessUntil(
        [&] {
            recordings = testing_support::FinishedRecordings(documents.Path("AVI Files"));
            return !recordings.empty();
        },
        20000);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(Streams(recordings[0]), "h264,video\npcm_s16le,audio\n");
    const auto duration = CommandOutput(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + recordings[0] + "'");
    ASSERT_TRUE(duration);
    EXPECT_GT(std::atof(duration->c_str()), 1.5);

    // Nothing reached the page's handler.
    EXPECT_EQ(page.Call("events.length"), "0");
    recorder.Stop();
}

// The example page of the page authors' reference as its reader would use it: the form filled
// in, Play pressed, the camera's picture in the control's box, a CGI command's reply, Stop.
TEST(HostLiveTest, TheReferencesExamplePagePlaysTheCameraAndSendsACommand) {
    PeerProcess camera("camsim.py", {"--port", "0", "--mount", "/cam=h264+pcmu", "--width", "320",
                                     "--height", "240", "--lifetime", "600"});
    ASSERT_TRUE(camera.Ready());
    PeerProcess web("camhttp.py", {"--port", "0", "--lifetime", "600", "--auth", "digest", "--user",
                                   "admin", "--password", "s3cret"});
    ASSERT_TRUE(web.Ready());
    const QImage expected = FfmpegPicture(camera.Port());
    ASSERT_FALSE(expected.isNull());

    HostFixture host;
    host.Window().move(0, 0);
    const QString page = QString::fromStdString(std::string(CAMSUITE_SOURCE_DIR) +
                                                "/control/examples/live-view.html");
    ASSERT_FALSE(host.OpenAndWait(page, "example: ready").isEmpty());
    const auto press = [&](const std::string& fields, const char* button) {
        host.Window().Page().runJavaScript(
            QString::fromStdString(fields + "document.getElementById('" + button + "').click();"));
    };
    const auto set = [](const char* id, const std::string& value) {
        return std::string("document.getElementById('") + id + "').value = '" + value + "';";
    };
    press(set("rtspPort", std::to_string(camera.Port())) +
              set("webPort", std::to_string(web.Port())) + set("user", "admin") +
              set("password", "s3cret"),
          "play");
    EXPECT_EQ(host.WaitForConsole("example: Play "), "0 started");

    const auto box = [&] {
        const QPoint origin = host.Window().View().mapToGlobal(QPoint(0, 0));
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, origin.x(), origin.y(), kWidth, kHeight)
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    QImage shot;
    EXPECT_TRUE(ProcessUntil(
        [&] {
            shot = box();
            return BarsDifference(shot, expected) < 6.0;
        },
        20000))
        << BarsDifference(shot, expected);

    press("", "send");
    EXPECT_EQ(host.WaitForConsole("example: camera replied ", 30000),
              "path=/cgi-bin/admin/param.cgi?action=list");
    // A command the camera refuses: the page cannot tell that from silence, and says so.
    press(set("command", "/cgi-bin/none.cgi?status=404"), "send");
    EXPECT_EQ(host.WaitForConsole("example: no reply body", 30000),
              " (refused, failed or not answered)");
    // The control answers nothing to a snapshot: the page says what it asked, not what happened.
    press("", "snapshot");
    EXPECT_EQ(host.WaitForConsole("example: snapshot ", 30000).left(10), "asked for:");
    press("", "stop");
    EXPECT_EQ(host.WaitForConsole("example: stopped"), ", recording plan 0");
    EXPECT_EQ(host.WaitForConsole("example: event", 500), "");
}

TEST(HostLiveTest, ARefusedLoginReachesThePagesHandlerWithTheLibrarysCodeAndText) {
    PeerProcess camera("camsim.py", {"--port", "0", "--mount", "/cam=h264+pcmu", "--auth", "digest",
                                     "--lifetime", "600"});
    ASSERT_TRUE(camera.Ready());
    LivePage page({});
    ASSERT_TRUE(page.Ready());
    ASSERT_EQ(page.Call("cam.Play('127.0.0.1', " + std::to_string(camera.Port()) +
                        ", 80, 'user', 'wrong', 'cam')"),
              "0");
    const QString event = page.Host().WaitForConsole("event1 ", 40000);
    const QJsonArray e = QJsonDocument::fromJson(event.toUtf8()).array();
    ASSERT_EQ(e.size(), 3) << event.toStdString();
    EXPECT_EQ(e[0].toInt(), 0);
    EXPECT_EQ(e[1].toInt(), 401);
    EXPECT_TRUE(e[2].toString().contains("401")) << event.toStdString();
    EXPECT_EQ(page.Host().Window().Page().OffThreadEvents(), 0);
}

TEST(HostLiveTest, TheMicrophoneSwitchSendsTheSoundServersSineToTheCamera) {
    ASSERT_TRUE(g_pulse->Ready()) << g_pulse->Log();
    const std::string sdp = "v=0\r\ns=x\r\ni=ba:2\r\nm=audio 0 RTP/AVP 0\r\na=control:a\r\n";
    // Once playing: a receiver report and the back channel's reply saying it is free.
    const std::string free =
        "2404001c80c90001000000098fcc00040000000949435641"
        "00a00004ffffffff";
    using testing_support::ScriptStep;
    testing_support::ScriptedPeer camera(
        std::vector<ScriptStep>{
            {"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n\r\n", "", ""},
            {"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Type: application/sdp\r\n"
             "Content-Length: " +
                 std::to_string(sdp.size()) + "\r\n\r\n" + sdp,
             "", ""},
            {"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: 5\r\n"
             "Transport: RTP/AVP/TCP;unicast;interleaved=3-4\r\n\r\n",
             "", ""},
            {"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n\r\n", "", ""},
            {"", "", "\"raw\": true, \"delay_ms\": 200, \"hex\": \"" + free + "\""},
        },
        "host-talkback", {"--log-frames", "--grant-talkback"});
    ASSERT_TRUE(camera.Ready());
    LivePage page({true, {}});
    ASSERT_TRUE(page.Ready());
    ASSERT_EQ(page.Call("cam.Play('127.0.0.1', " + std::to_string(camera.Port()) + ", " +
                        std::to_string(testing_support::ClosedPort()) + ", '', '', 's')"),
              "0");
    // Asked again until the camera has said its back channel is free.
    std::string answer;
    EXPECT_TRUE(ProcessUntil(
        [&] {
            answer = page.Call("cam.SetUseMic(1)");
            return answer == "0";
        },
        20000))
        << answer;
    EXPECT_EQ(page.Call("cam.SetUseMic(1)"), "0");  // already on: nothing more
    ASSERT_TRUE(ProcessUntil(
        [&] { return testing_support::LoggedFrames(camera.Log(), 3).size() >= 12; }, 20000))
        << camera.Log().substr(0, 2000);
    EXPECT_EQ(page.Call("cam.Stop()"), "null");

    const std::vector<std::string> frames = testing_support::LoggedFrames(camera.Log(), 3);
    std::vector<int> samples;
    for (size_t i = 2; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].size(), 12u + 1000u);
        for (size_t k = 12; k < frames[i].size(); ++k) {
            samples.push_back(testing_support::MuLawToLinear(static_cast<uint8_t>(frames[i][k])));
        }
    }
    const HeardTone sent = Hear(samples, 8000);
    EXPECT_NEAR(sent.hertz, 440.0, 22.0);
    EXPECT_GT(sent.soundingRms, 1000.0);
    EXPECT_LT(sent.silentShare, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
    testing_support::PrivateXServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", server.Display().c_str(), 1);
    testing_support::UseNoSessionBus();
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    if (geteuid() == 0) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int result = 1;
    {
        PrivatePulse pulse;
        g_pulse = &pulse;
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
        g_pulse = nullptr;
    }
    return result;
}
