// The dispatcher and the timers on Qt's event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/qt/qt_dispatcher.h"
#include "platform/qt/qt_prompt.h"
#include "platform/qt/qt_timer_service.h"

namespace platform {
namespace {

// Runs the event loop until done() or the bound passes.
template <class Done>
bool ProcessUntil(Done done, int boundMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < boundMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

TEST(QtDispatcherTest, TasksFromAWorkerRunOnTheGuiThreadInOrder) {
    QtDispatcher dispatcher;
    std::vector<int> order;
    std::atomic<bool> offGuiThread{false};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            dispatcher.Post([&, i] {
                offGuiThread = offGuiThread || QThread::currentThread() != qApp->thread();
                order.push_back(i);
            });
        }
    });
    worker.join();
    EXPECT_TRUE(order.empty()) << "nothing runs before the event loop does";
    ASSERT_TRUE(ProcessUntil([&] { return order.size() == 100; }));
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    }
    EXPECT_FALSE(offGuiThread);
}

TEST(QtDispatcherTest, NothingRunsAfterCloseOrDestruction) {
    int ran = 0;
    {
        QtDispatcher dispatcher;
        dispatcher.Post([&] { ++ran; });
        dispatcher.Close();
        dispatcher.Post([&] { ++ran; });
        QtDispatcher destroyed;
        destroyed.Post([&] { ++ran; });
    }
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran, 0);
}

TEST(QtTimerServiceTest, RepeatsUntilKilledAlsoFromItsOwnCallback) {
    QtTimerService timers;
    int ticks = 0;
    timers.Start(1, 5, [&] {
        if (++ticks == 3) {
            timers.Kill(1);
        }
    });
    ASSERT_TRUE(ProcessUntil([&] { return ticks >= 3; }));
    QElapsedTimer settle;
    settle.start();
    ProcessUntil([&] { return settle.elapsed() > 100; });
    EXPECT_EQ(ticks, 3);
}

TEST(QtTimerServiceTest, StartingARunningIdReplacesIt) {
    QtTimerService timers;
    int first = 0;
    int second = 0;
    timers.Start(7, 5, [&] { ++first; });
    timers.Start(7, 5, [&] { ++second; });
    ASSERT_TRUE(ProcessUntil([&] { return second >= 2; }));
    EXPECT_EQ(first, 0);
    timers.Kill(7);
    timers.Kill(8);  // not running: ignored
}

TEST(QtPromptTest, MarkupInATextIsShownAsWritten) {
    QtPrompt prompt(nullptr, QStringLiteral("Title"));
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = box->text();
        format = box->textFormat();
        box->accept();
    });
    prompt.Show("<b>cam</b> <a href=\"x\">link</a>");
    EXPECT_EQ(shown, QStringLiteral("<b>cam</b> <a href=\"x\">link</a>"));
    EXPECT_EQ(format, Qt::PlainText);
}

}  // namespace
}  // namespace platform
