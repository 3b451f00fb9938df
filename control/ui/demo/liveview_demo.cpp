// The video window on a camera: one window to look at (or, with --screenshot, a picture of it
// once it is live), or --windows N of them in a grid for the live-view bench, which prints the
// process's CPU time and each window's frames and pictures after --seconds.
//   liveview-demo --url rtsp://127.0.0.1:PORT/PATH [--windows N] [--size WxH] [--seconds S]
//                 [--screenshot FILE.png] [--osd] [--speaker]
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/ui/kestrin_wnd.h"

namespace {

using control::ui::CKestrin_Wnd;

// Prints each error message raised by the windows to stderr, with its device and code.
class PrintingOwner : public control::ui::VideoWindowOwner {
public:
    void OnErrorMessage(int device, uint32_t code, const std::string& text) override {
        std::fprintf(stderr, "liveview-demo: error (device %d, code %u): %s\n", device, code,
                     text.c_str());
    }
};

// Adds user and system CPU time for the whole process, so the bench figure covers every window and
// thread.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for ms, asleep while nothing happens (a processEvents loop would spin and
// be counted as the live view's CPU).
void RunFor(qint64 ms) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop in 50 ms naps until done() holds or boundMs has passed. It checks done()
// once more at the end, so a condition met during the last nap still counts.
template <class Done>
bool ProcessUntil(Done done, qint64 boundMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < boundMs) {
        RunFor(50);
    }
    return done();
}

// A window counts as live once it has drawn a picture and channel 0 reports a nonzero frame rate.
bool Live(CKestrin_Wnd& window) {
    const control::ChannelFigures f = window.Channels().Figures(0);
    return window.PicturesDrawn() > 0 && f.framesPerSecond > 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::string url;
    std::string screenshot;
    int windows = 1;
    int width = 640;
    int height = 480;
    double seconds = 0;
    bool osd = false;
    bool speaker = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A flag given last reads its value as an empty string, which makes --windows 1 and
        // --seconds 0.
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--url") {
            url = value;
            ++i;
        } else if (arg == "--windows") {
            windows = std::max(1, std::atoi(value));
            ++i;
        } else if (arg == "--size") {
            // A malformed size keeps the 640x480 default for whatever part sscanf did not read.
            std::sscanf(value, "%dx%d", &width, &height);
            ++i;
        } else if (arg == "--seconds") {
            seconds = std::atof(value);
            ++i;
        } else if (arg == "--screenshot") {
            screenshot = value;
            ++i;
        } else if (arg == "--osd") {
            osd = true;
        } else if (arg == "--speaker") {
            speaker = true;
        } else {
            std::fprintf(stderr, "liveview-demo: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    const QUrl camera(QString::fromStdString(url));
    // Only an rtsp URL with a host is accepted; the port falls back to 554 below when the URL has
    // none.
    if (!camera.isValid() || camera.scheme() != "rtsp" || camera.host().isEmpty()) {
        std::fprintf(stderr, "usage: liveview-demo --url rtsp://HOST:PORT/PATH [...]\n");
        return 2;
    }

    PrintingOwner owner;
    std::vector<std::unique_ptr<CKestrin_Wnd>> views;
    // With more than one window they are laid out four per row, each one frameless in its own
    // window-sized cell.
    const int columns = windows == 1 ? 1 : 4;
    for (int i = 0; i < windows; ++i) {
        auto window = std::make_unique<CKestrin_Wnd>(&owner);
        window->setWindowTitle(QString("Kestrin_Web live view %1").arg(i + 1));
        window->setWindowFlag(Qt::FramelessWindowHint, windows > 1);
        window->setGeometry((i % columns) * width, (i / columns) * height, width, height);
        window->show();
        views.push_back(std::move(window));
    }
    // Lets the event loop handle the windows being shown for 300 ms before any stream opens.
    RunFor(300);
    // Play receives the path without its leading slash and 80 as the web port.
    const std::string path = camera.path().mid(1).toStdString();
    for (auto& window : views) {
        if (osd) {
            window->SetOSD(0, 1);
        }
        // If any window's Play returns 0, the demo ends at once with exit code 1.
        if (window->Play(camera.host().toStdString(), static_cast<uint32_t>(camera.port(554)), 80,
                         camera.userName().toStdString(), camera.password().toStdString(),
                         path) == 0) {
            std::fprintf(stderr, "liveview-demo: the connection did not open\n");
            return 1;
        }
        window->SetSpeakerOn(speaker);
    }

    // Screenshot mode uses only the first window and exits once the file is saved.
    if (!screenshot.empty()) {
        CKestrin_Wnd& window = *views.front();
        if (!ProcessUntil([&] { return Live(window); }, 30000)) {
            std::fprintf(stderr, "liveview-demo: no live picture within 30 s\n");
            return 1;
        }
        // A picture whose stream line carries a whole second's figures.
        RunFor(1500);
        const QImage image = window.grab().toImage();
        const control::ChannelFigures f = window.Channels().Figures(0);
        // pictureSize holds the width in its high 16 bits and the height in the low 16;
        // bitsPerSecond shifted right by 10 is printed as kbit/s.
        std::printf("liveview-demo: %dx%d, %u fps, %u kbit/s, %llu pictures drawn\n",
                    static_cast<int>(f.pictureSize >> 16), static_cast<int>(f.pictureSize & 0xFFFF),
                    f.framesPerSecond, f.bitsPerSecond >> 10,
                    static_cast<unsigned long long>(window.PicturesDrawn()));
        // The window is stopped only after its image has been grabbed, so stopping does not affect
        // the saved picture.
        window.Stop();
        if (!image.save(QString::fromStdString(screenshot))) {
            std::fprintf(stderr, "liveview-demo: could not write %s\n", screenshot.c_str());
            return 1;
        }
        std::printf("liveview-demo: saved %s\n", screenshot.c_str());
        return 0;
    }
    // Without --seconds, the windows stay up until the application quits.
    if (seconds <= 0) {
        return app.exec();
    }

    // The bench: from the moment every window is live, for the given time.
    const bool allLive = ProcessUntil(
        [&] {
            for (auto& w : views) {
                if (!Live(*w)) {
                    return false;
                }
            }
            return true;
        },
        60000);
    if (!allLive) {
        // No figure: one taken over windows that show nothing would pass for a cheap one.
        std::fprintf(stderr, "liveview-demo: not every window went live within 60 s\n");
        for (auto& w : views) {
            w->Stop();
        }
        return 1;
    }
    // The counters are sampled at the start, so only the measured interval counts.
    std::vector<uint64_t> frames0;
    std::vector<uint64_t> pictures0;
    std::vector<uint64_t> shown0;
    for (auto& w : views) {
        frames0.push_back(w->VideoFramesReceived());
        pictures0.push_back(w->PicturesDrawn());
        shown0.push_back(w->PicturesShown());
    }
    const double cpu0 = CpuSeconds();
    RunFor(static_cast<qint64>(seconds * 1000));
    const double cpu = CpuSeconds() - cpu0;
    uint64_t frames = 0;
    uint64_t pictures = 0;
    uint64_t shown = 0;
    uint64_t worstGap = 0;
    for (size_t i = 0; i < views.size(); ++i) {
        const uint64_t f = views[i]->VideoFramesReceived() - frames0[i];
        const uint64_t p = views[i]->PicturesDrawn() - pictures0[i];
        frames += f;
        pictures += p;
        shown += views[i]->PicturesShown() - shown0[i];
        // worstGap is the largest number, over all windows, of frames received in the interval but
        // not drawn.
        worstGap = std::max<uint64_t>(worstGap, f > p ? f - p : 0);
    }
    for (auto& w : views) {
        w->Stop();
    }
    // cpu_per_stream_pct divides process CPU time by wall seconds and by the window count: 2.4 s
    // of CPU over 10 s with 4 windows prints 6.0.
    std::printf(
        "windows=%d size=%dx%d seconds=%.1f cpu_s=%.2f cpu_per_stream_pct=%.1f "
        "frames=%llu pictures=%llu pictures_shown=%llu worst_window_gap=%llu\n",
        windows, width, height, seconds, cpu, 100.0 * cpu / seconds / windows,
        static_cast<unsigned long long>(frames), static_cast<unsigned long long>(pictures),
        static_cast<unsigned long long>(shown), static_cast<unsigned long long>(worstGap));
    return 0;
}
