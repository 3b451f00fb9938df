// The main window the program opens.
#include "viewer/app/halvorin_app.h"
#include "viewer/app/halvorin_dlg.h"

namespace viewer {

std::unique_ptr<QDialog> CreateMainWindow() {
    return std::make_unique<CHalvorinDlg>();
}

}  // namespace viewer
