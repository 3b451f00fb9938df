#pragma once
// What the widget tests share: an event loop run until a condition holds, a dialog's controls by
// their objectName (the control id), the means to reach a modal dialog, which runs its own event
// loop, and to fail a test instead of hanging it on one that never closes, and a main for tests on
// a private X server. Header-only, so test_support itself stays free of Qt.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHeaderView>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <algorithm>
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

// The shown cells and titles of a table that do not fit their column, as "row,column: text"
// ("title: text" for a title): what the view cuts with an ellipsis. A cell needs its text's width
// with the item's margins, and never less than the view's own hint for it (a check box beside).
inline QStringList CutTexts(const QTableView& view) {
    QStringList cut;
    const QAbstractItemModel* model = view.model();
    const QHeaderView* header = view.horizontalHeader();
    const int cellMargins = 2 * (view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
    const int titleMargins = 2 * view.style()->pixelMetric(QStyle::PM_HeaderMargin);
    const QFontMetrics cellFont(view.font());
    const QFontMetrics titleFont(header->font());
    for (int c = 0; c < model->columnCount(); ++c) {
        if (view.isColumnHidden(c)) {
            continue;
        }
        const QString title = model->headerData(c, Qt::Horizontal).toString();
        if (titleFont.horizontalAdvance(title) + titleMargins > header->sectionSize(c)) {
            cut << QStringLiteral("title: ") + title;
        }
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, c);
            const QString text = index.data().toString();
            const int needed = std::max(cellFont.horizontalAdvance(text) + cellMargins,
                                        view.sizeHintForIndex(index).width());
            if (needed > view.columnWidth(c)) {
                cut << QStringLiteral("%1,%2: %3").arg(r).arg(c).arg(text);
            }
        }
    }
    return cut;
}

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
