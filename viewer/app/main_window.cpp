// The main window the program opens.
#include "viewer/app/halvorin_app.h"
#include "viewer/app/halvorin_dlg.h"
#include "viewer/app/view_channel_factory.h"

namespace viewer {

std::unique_ptr<QDialog> CreateMainWindow() {
    HalvorinDlgSetup setup;
    setup.channel = MakeViewChannelFactory("");
    return std::make_unique<CHalvorinDlg>(std::move(setup));
}

}  // namespace viewer
