// GoogleTest under a QApplication on the offscreen platform, with the web engine's sandbox off
// when running as root (it cannot start there), and the leak check before the engine ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>

#include "control/host/leak_check.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    control::host::CheckLeaksNow();
    return result;
}
