// The main window the program opens. Until the live-view window is built, a skinned window of
// the main window's size with nothing in it stands in for it.
#include <QGuiApplication>
#include <QScreen>

#include "viewer/app/halvorin_app.h"
#include "viewer/app/skin_dialog.h"

namespace viewer {
namespace {

class CStandInMainDlg final : public CSkinDialog {
public:
    CStandInMainDlg() {
        SetCaptionText(QStringLiteral("Halvorin"));
        // Half the screen for the client area, with the frame around it.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QSize size = screen->size();
            resize(size.width() / 2 + 4, size.height() / 2 + 27);
        }
    }
};

}  // namespace

std::unique_ptr<QDialog> CreateMainWindow() {
    return std::make_unique<CStandInMainDlg>();
}

}  // namespace viewer
