#pragma once
// `CHalvorinApp`: the program's start-up and exit. InitInstance loads the skin store (bitmaps,
// icons, the five colours), checks that pictures can be written as JPEG (snapshots need it;
// without it the program says "Initialization Fail : GDI+" and ends without a window), finishes
// the recordings a killed run left, then runs the main window modally (SIGTERM, SIGINT and
// SIGHUP end it as its Exit does, a menu or dialog open over it first, and a box its making
// shows) and always answers false: the program has no message loop of its own. ExitInstance
// releases the skin store before the QApplication goes.
#include <QDialog>
#include <functional>
#include <memory>

#include "platform/ui/prompt.h"
#include "viewer/app/skin_store.h"
#include "viewer/app/view_channel.h"
#include "viewer/core/avi_recorder.h"

namespace viewer {

// The main window of the program; the one place that decides which window that is.
std::unique_ptr<QDialog> CreateMainWindow();

// The colours the program runs with, 0x00BBGGRR: key, background, (unused), caption text,
// (unused).
inline constexpr uint32_t kStartColours[kSkinColourCount] = {0xFF00FF, 0x000000, 0x333333, 0xC8C8C8,
                                                             0x307299};

struct HalvorinAppHooks {
    std::function<std::unique_ptr<QDialog>()> mainWindow = CreateMainWindow;
    CGlobal::BitmapLoader bitmaps = DrawSkinBitmap;
    CGlobal::IconLoader icons = DrawSkinIcon;
    std::function<bool()> imageWriterReady;  // default: the JPEG writer is there
    platform::Prompt* prompt = nullptr;      // default: a message box
    // Runs before the main window: recordings an earlier run left unfinished are finished.
    std::function<void()> recoverRecordings = [] {
        CAviRecorder::RecoverUnfinished(ChannelFolder("", "Record"));
    };
};

class CHalvorinApp {
public:
    explicit CHalvorinApp(HalvorinAppHooks hooks = {});
    // Needs the QApplication; returns false once the main window has ended (or never ran).
    bool InitInstance();
    int ExitInstance();

private:
    HalvorinAppHooks m_hooks;
};

// What `halvorin --help` prints.
extern const char kHalvorinUsage[];

// The program: --help or -h prints the usage to standard output and ends with 0; without a display
// it says so and ends with 1; an argument neither it nor Qt takes is refused with the usage on
// standard error and 2; otherwise QApplication, InitInstance, ExitInstance.
int RunHalvorin(int argc, char** argv);

}  // namespace viewer
