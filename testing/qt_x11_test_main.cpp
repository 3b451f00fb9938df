// GoogleTest under a QApplication on a private Xvfb the tests start themselves: for what only a
// real window system has, such as the X11 selection that a middle click pastes.
#include "testing/qt_widgets.h"

int main(int argc, char** argv) {
    return testing_support::RunTestsOnPrivateXServer(argc, argv);
}
