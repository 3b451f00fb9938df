// GoogleTest under a QApplication on the offscreen platform, with the web engine's sandbox off
// when running as root (it cannot start there).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>

#include "testing/private_x_server.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing_support::UseNoSessionBus();
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
