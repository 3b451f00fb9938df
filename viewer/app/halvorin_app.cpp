#include "viewer/app/halvorin_app.h"

#include <QApplication>
#include <QImageWriter>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "platform/qt/display_check.h"
#include "platform/qt/qt_prompt.h"
#include "platform/qt/quit_on_signals.h"
#include "viewer/app/skin_dialog.h"

namespace viewer {

namespace {

void EndDialog(QDialog& dialog) {
    if (auto* skinned = dynamic_cast<CSkinDialog*>(&dialog)) {
        skinned->EndFromCommand(QDialog::Rejected);
    } else {
        dialog.done(QDialog::Rejected);
    }
}

// Menus and modal dialogs open over the window (or over its making): each runs its own loop
// inside the window's, which ends only once they have. Menus first: a submenu before its menu.
void EndWhatIsOpenOver(const QDialog* window) {
    const QWidget* closed = nullptr;
    while (QWidget* popup = QApplication::activePopupWidget()) {
        if (popup == closed) {
            break;
        }
        closed = popup;
        popup->close();
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog != window && dialog->isVisible() && dialog->isModal()) {
            EndDialog(*dialog);
        }
    }
}

// Logout, shutdown and Ctrl+C (SIGTERM, SIGHUP, SIGINT) end the program as Exit does: what is
// open over the window, then the window, whose end finishes recordings and closes streams.
// Set up before the window is made: a signal during its making (its start-up box) ends the box,
// and the window as soon as it runs.
class EndOnSignal {
public:
    EndOnSignal() : m_signals([this] { OnSignal(); }) {}

    void Run(QDialog& window) {
        m_window = &window;
        if (m_requested) {
            QTimer::singleShot(0, &window, [this] { End(); });
        }
        window.exec();
        m_window = nullptr;
    }

private:
    void OnSignal() {
        m_requested = true;
        End();
    }

    void End() {
        EndWhatIsOpenOver(m_window);
        if (m_window != nullptr) {
            EndDialog(*m_window);
        }
    }

    platform::QuitOnSignals m_signals;
    QDialog* m_window = nullptr;
    bool m_requested = false;
};

}  // namespace

CHalvorinApp::CHalvorinApp(HalvorinAppHooks hooks) : m_hooks(std::move(hooks)) {}

bool CHalvorinApp::InitInstance() {
    CGlobal& store = CGlobal::Instance();
    store.LoadBitmaps(m_hooks.bitmaps);
    store.LoadIcons(m_hooks.icons);
    for (int i = 0; i < kSkinColourCount; ++i) {
        store.SetColour(i, kStartColours[i]);
    }
    const bool ready = m_hooks.imageWriterReady
                           ? m_hooks.imageWriterReady()
                           : QImageWriter::supportedImageFormats().contains("jpeg");
    if (!ready) {
        if (m_hooks.prompt != nullptr) {
            m_hooks.prompt->Show("Initialization Fail : GDI+");
        } else {
            platform::QtPrompt prompt(nullptr, QStringLiteral("Halvorin"));
            prompt.Show("Initialization Fail : GDI+");
        }
        return false;
    }
    if (m_hooks.recoverRecordings) {
        m_hooks.recoverRecordings();
    }
    if (m_hooks.mainWindow) {
        EndOnSignal endOnSignal;
        std::unique_ptr<QDialog> window = m_hooks.mainWindow();
        if (window) {
            endOnSignal.Run(*window);
        }
    }
    return false;
}

int CHalvorinApp::ExitInstance() {
    CGlobal::Instance().Release();
    return 0;
}

const char kHalvorinUsage[] =
    "Usage: halvorin [-h | --help]\n"
    "\n"
    "Halvorin, the desktop viewer for IP cameras. The right mouse button opens its menu:\n"
    "Sessions (stored cameras and the camera finder) or Connect (one camera by address)\n"
    "shows the camera's live picture and sound; Enter opens Sessions, F9 the stream line.\n"
    "\n"
    "Options:\n"
    "  -h, --help   print this help and exit\n"
    "  Qt's own options (-platform, -display, ...) are taken as Qt takes them.\n"
    "\n"
    "Environment:\n"
    "  CAM_TRACE    a file of yours the debug trace is appended to (made readable by you\n"
    "               only; anything else is refused), or \"-\" for standard error\n";

int RunHalvorin(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHalvorinUsage, stdout);
            std::fflush(stdout);
            return 0;
        }
    }
    if (!platform::DisplayGiven(argc, argv)) {
        // Qt would abort here with a word about reinstalling the program.
        std::fputs(platform::NoDisplayText("halvorin").c_str(), stderr);
        return 1;
    }
    QApplication application(argc, argv);
    // Qt took its own options out of the arguments: anything left is not an option of ours.
    if (argc > 1) {
        std::fprintf(stderr, "halvorin: unknown option %s\n\n", argv[1]);
        std::fputs(kHalvorinUsage, stderr);
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("Halvorin"));
    CHalvorinApp app;
    app.InitInstance();
    return app.ExitInstance();
}

}  // namespace viewer
