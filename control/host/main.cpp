// kestrin-host: a browser for pages that embed registered controls (kestrin-host --help).
#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QWebEngineView>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control/host/command_line.h"
#include "control/host/host_page.h"
#include "control/host/host_window.h"
#include "control/host/render_path.h"
#include "platform/com/module_exports.h"
#include "platform/com/registry.h"
#include "platform/qt/quit_on_signals.h"

namespace {

namespace com = platform::com;

// Loads the library and runs its register or unregister export. It returns 2 when the library or
// the export is missing, 1 when the export reports failure, and 0 on success. RTLD_NOW resolves
// every symbol at load time, so a missing dependency shows up as a load error.
int Registration(bool reg, const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "kestrin-host: cannot load %s: %s\n", library, dlerror());
        return 2;
    }
    const char* entry = reg ? com::kDllRegisterServer : com::kDllUnregisterServer;
    auto fn = reinterpret_cast<com::DllRegisterServerFn>(dlsym(handle, entry));
    if (fn == nullptr) {
        std::fprintf(stderr, "kestrin-host: %s exports no %s\n", library, entry);
        return 2;
    }
    const com::HResult r = fn();
    if (com::Failed(r)) {
        std::fprintf(stderr, "kestrin-host: %s of %s failed (0x%08X)\n", entry, library,
                     static_cast<uint32_t>(r));
        return 1;
    }
    std::printf("%s in %s succeeded.\n", entry, library);
    return 0;
}

// Must equal one whole console message, because the check is a list lookup, not a substring
// search.
constexpr const char* kScreenshotCue = "kestrin-host: screenshot";

// The window as the screen shows it (the page and the controls' own windows over it); on a
// platform without a screen to read, the window drawn anew.
bool SaveWindow(QWidget& window, const QString& path) {
    QImage image;
    if (QScreen* screen = window.screen()) {
        const QPoint origin = window.mapToGlobal(QPoint(0, 0));
        image = screen->grabWindow(0, origin.x(), origin.y(), window.width(), window.height())
                    .toImage();
    }
    // Falls back to drawing the window when reading the screen yields no image.
    if (image.isNull() || image.width() == 0) {
        image = window.grab().toImage();
    }
    return !image.isNull() && image.save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
    using control::host::HostCommand;
    const HostCommand command =
        control::host::ParseHostCommand(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.kind) {
        case HostCommand::Kind::kHelp:
            std::fputs(control::host::HostUsage(), stdout);
            return 0;
        case HostCommand::Kind::kError:
            std::fprintf(stderr, "kestrin-host: %s\n%s", command.error.c_str(),
                         control::host::HostUsage());
            return 2;
        case HostCommand::Kind::kRegister:
        case HostCommand::Kind::kUnregister:
            return Registration(command.kind == HostCommand::Kind::kRegister,
                                command.library.c_str());
        case HostCommand::Kind::kOpen:
        case HostCommand::Kind::kScreenshot:
            break;
    }
    const bool screenshot = command.kind == HostCommand::Kind::kScreenshot;
    // The engine's sandbox cannot start as root.
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    // Qt WebEngine needs shared OpenGL contexts set before the application object is made.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Runs after QApplication exists and before HostWindow creates the first web view.
    control::host::ChooseRenderPath();
    const std::string registry = com::RegistryFile::DefaultPath();
    // An empty default path means no registry location could be worked out, so the host stops with
    // exit code 2.
    if (registry.empty()) {
        std::fprintf(stderr, "kestrin-host: no class registry (set HOME or CAMSUITE_REGISTRY)\n");
        return 2;
    }
    QStringList allowed;
    for (const std::string& origin : command.allowedOrigins) {
        allowed << QString::fromStdString(origin);
    }
    control::host::HostWindow window(registry, allowed);
    // Logout and shutdown end the program as closing its window does: the controls go with the
    // page and finish their recordings.
    platform::QuitOnSignals quit([&] {
        window.close();
        app.quit();
    });
    window.show();
    // The window is shown first, then the page is opened in it.
    window.Open(QString::fromLocal8Bit(command.page.c_str()));
    int result = 0;
    QTimer cue;
    const QString path = QString::fromLocal8Bit(command.png.c_str());
    if (screenshot) {
        // Polls every 100 ms until the page logs the cue. Then it saves the PNG, records exit code
        // 1 if saving fails, and quits.
        QObject::connect(&cue, &QTimer::timeout, [&] {
            if (!window.Page().Console().contains(kScreenshotCue)) {
                return;
            }
            cue.stop();
            if (!SaveWindow(window, path)) {
                std::fprintf(stderr, "kestrin-host: cannot save %s\n", command.png.c_str());
                result = 1;
            }
            window.close();
            app.quit();
        });
        cue.start(100);
    }
    const int loop = app.exec();
    // A failed save outranks the event loop's own exit code.
    return result != 0 ? result : loop;
}
