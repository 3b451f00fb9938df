#pragma once
// What the widget tests share: an event loop run until a condition holds, a dialog's controls by
// their objectName (the control id), the means to reach a modal dialog, which runs its own event
// loop, and to fail a test instead of hanging it on one that never closes, and a main for tests on
// a private X server. Header-only, so test_support itself stays free of Qt.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <functional>

#include "testing/private_x_server.h"

namespace testing_support {

// Processes events until done() holds or boundMs pass; what done() says then.
template <class Done>
bool ProcessUntil(Done done, int boundMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < boundMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

template <class Done>
bool ProcessUntil(Done done, std::chrono::milliseconds bound) {
    return ProcessUntil(std::move(done), static_cast<int>(bound.count()));
}

// The child of window whose objectName is the control id.
template <class T = QWidget>
T* Control(QWidget& window, int controlId) {
    return window.findChild<T*>(QString::number(controlId));
}

// Runs act on the next modal dialog of type T once it shows; the dialog runs its own event loop,
// so the test can only reach it from a timer.
template <class T>
void OnNextDialog(std::function<void(T&)> act) {
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start();
}

// Keeps a test from hanging on a dialog that never closes: it fails instead, and every modal
// dialog still open is rejected.
class ModalWatchdog {
public:
    explicit ModalWatchdog(int boundMs) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            ADD_FAILURE() << "a dialog stayed open";
            while (auto* dialog = dynamic_cast<QDialog*>(QApplication::activeModalWidget())) {
                dialog->done(QDialog::Rejected);
                QCoreApplication::processEvents();
            }
        });
        m_timer.start(boundMs);
    }

private:
    QTimer m_timer;
};

// The tests of a program in a QApplication on a private Xvfb, started here and stopped by its pid;
// beforeApp runs once the server is up, before the application is made.
inline int RunTestsOnPrivateXServer(int argc, char** argv,
                                    const std::function<void(PrivateXServer&)>& beforeApp = {}) {
    ::testing::InitGoogleTest(&argc, argv);
    PrivateXServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    server.UseForQt();
    if (beforeApp) {
        beforeApp(server);
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}

}  // namespace testing_support
