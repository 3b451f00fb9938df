/*
 * Tests for the program's start and end: RunHalvorin with help options, and CHalvorinApp driven
 * through HalvorinAppHooks, which stand in for the prompt, the image-writer check and the
 * main-window factory. In every test that calls it, InitInstance returns false, whether the window
 * never opened or ran and ended. ExitInstance then releases the skin that InitInstance loaded. The
 * signal tests raise SIGTERM, SIGINT or SIGHUP from a timer inside a nested loop (a dialog, a
 * menu, a message box). They expect each loop to end, with 60-second guard timers that record a
 * loop the signal left open.
 */
#include "viewer/app/halvorin_app.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <string>
#include <vector>

#include "platform/qt/qt_prompt.h"
#include "viewer/app/skin_dialog.h"

namespace viewer {
namespace {

// Keeps each text shown, in order, instead of putting up a box.
class RecordingPrompt final : public platform::Prompt {
public:
    void Show(std::string_view text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
};

TEST(HalvorinApp, HelpPrintsTheUsageAndEndsWithoutAWindow) {
    for (const char* option : {"--help", "-h"}) {
        char program[] = "halvorin";
        // argv needs writable char pointers; option is const, so it is copied into a string whose
        // buffer is passed.
        std::string copy = option;
        char* argv[] = {program, copy.data(), nullptr};
        ::testing::internal::CaptureStdout();
        // argc is 2: the program name and the option; argv still ends with a null entry.
        const int result = RunHalvorin(2, argv);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 0) << option;
        EXPECT_EQ(printed, kHalvorinUsage) << option;
        EXPECT_EQ(printed.rfind("Usage: halvorin", 0), 0u);
        // Help ends before any window is made, so no modal widget is left behind.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST(HalvorinApp, NoImageWriterMeansNoWindow) {
    RecordingPrompt prompt;
    int windows = 0;
    HalvorinAppHooks hooks;
    hooks.prompt = &prompt;
    // With the image writer unavailable, InitInstance fails before the window factory is ever
    // called, and the prompt gets the single failure text.
    hooks.imageWriterReady = [] { return false; };
    hooks.mainWindow = [&]() -> std::unique_ptr<QDialog> {
        ++windows;
        return nullptr;
    };
    CHalvorinApp app(hooks);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(windows, 0);
    EXPECT_EQ(prompt.texts, std::vector<std::string>{"Initialization Fail : GDI+"});
    EXPECT_EQ(app.ExitInstance(), 0);
}

TEST(HalvorinApp, RunsTheMainWindowModallyWithTheSkinLoaded) {
    RecordingPrompt prompt;
    bool ran = false;
    uint32_t captionColour = 0;
    bool closeLoaded = false;
    HalvorinAppHooks hooks;
    hooks.prompt = &prompt;
    // The factory hands back a skinned dialog. The zero-delay timer is parented to it, so it fires
    // once the dialog's modal loop runs and dies with the dialog.
    hooks.mainWindow = [&]() -> std::unique_ptr<QDialog> {
        auto dialog = std::make_unique<CSkinDialog>();
        CSkinDialog* raw = dialog.get();
        // raw is captured by value because the unique_ptr is moved out when the factory returns.
        QTimer::singleShot(0, raw, [&, raw] {
            ran = raw->isVisible() && raw->isModal();
            // Read from inside the running window: the skin is loaded by then, with the caption
            // text colour 0xC8C8C8.
            captionColour = CGlobal::Instance().GetColour(kSkinColourCaptionText);
            closeLoaded = CGlobal::Instance().GetBitmap(kSkinClose) != nullptr;
            raw->EndFromCommand(QDialog::Accepted);
        });
        return dialog;
    };
    CHalvorinApp app(hooks);
    // InitInstance returns false even after the window ended with Accepted.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(ran);
    EXPECT_EQ(captionColour, 0xC8C8C8u);
    EXPECT_TRUE(closeLoaded);
    EXPECT_TRUE(prompt.texts.empty());
    // The skin is still loaded after InitInstance returns; only ExitInstance releases it, and the
    // close bitmap then reads null.
    EXPECT_EQ(CGlobal::Instance().GetColour(kSkinColourKey), 0xFF00FFu);
    app.ExitInstance();
    EXPECT_EQ(CGlobal::Instance().GetBitmap(kSkinClose), nullptr);
}

// Logout, shutdown and Ctrl+C end the window as Exit does, a dialog open over it too, and the
// program goes on to its own end.
TEST(HalvorinApp, EndsOnATerminationSignalAsOnExit) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        bool innerEnded = false;
        HalvorinAppHooks hooks;
        // Left empty for the signal tests.
        hooks.recoverRecordings = {};
        hooks.mainWindow = [&]() -> std::unique_ptr<QDialog> {
            auto dialog = std::make_unique<CSkinDialog>();
            CSkinDialog* raw = dialog.get();
            QTimer::singleShot(0, raw, [&, raw, signal] {
                // A child dialog of the main window runs its own loop inside the main one. The
                // signal is raised from inside that inner loop.
                CSkinDialog inner(raw);
                QTimer::singleShot(0, &inner, [signal] { ::raise(signal); });
                inner.exec();
                // Set only if the inner loop returns; InitInstance returning also needs the outer
                // loop to end.
                innerEnded = true;
            });
            return dialog;
        };
        CHalvorinApp app(hooks);
        EXPECT_FALSE(app.InitInstance());
        EXPECT_TRUE(innerEnded);
        app.ExitInstance();
    }
}

// A menu runs a loop of its own inside the window's: the signal ends it, then the window.
TEST(HalvorinApp, ATerminationSignalWithAMenuOpenEndsTheMenuThenTheWindow) {
    bool menuEnded = false;
    bool leftOpen = false;
    HalvorinAppHooks hooks;
    hooks.recoverRecordings = {};
    hooks.mainWindow = [&]() -> std::unique_ptr<QDialog> {
        auto dialog = std::make_unique<CSkinDialog>();
        CSkinDialog* raw = dialog.get();
        QTimer::singleShot(0, raw, [&, raw] {
            QMenu menu(raw);
            menu.addMenu(QStringLiteral("Sound"))->addAction(QStringLiteral("Speaker"));
            menu.addAction(QStringLiteral("Exit"));
            QTimer::singleShot(0, &menu, [] { ::raise(SIGTERM); });
            // A menu the signal left open would keep the test waiting for ever.
            QTimer::singleShot(60'000, &menu, [&] {
                leftOpen = true;
                menu.close();
            });
            menu.exec(QPoint(10, 10));
            menuEnded = true;
        });
        return dialog;
    };
    CHalvorinApp app(hooks);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(menuEnded);
    EXPECT_FALSE(leftOpen);
    app.ExitInstance();
}

// A box shown while the window is made (no sound output) comes before the window runs: the
// signal ends the box, and the window as soon as it runs.
TEST(HalvorinApp, ATerminationSignalDuringTheStartUpBoxEndsTheBoxThenTheWindow) {
    bool boxEnded = false;
    bool leftOpen = false;
    bool windowEnded = false;
    HalvorinAppHooks hooks;
    hooks.recoverRecordings = {};
    hooks.mainWindow = [&]() -> std::unique_ptr<QDialog> {
        auto dialog = std::make_unique<CSkinDialog>();
        QObject::connect(dialog.get(), &QDialog::finished, [&] { windowEnded = true; });
        // A local timer: it covers only the box shown below and is destroyed when the factory
        // returns.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            leftOpen = true;
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                box->accept();
            }
        });
        guard.start(60'000);
        // No context object, so this fires on the first event-loop pass, which is the box's own
        // loop.
        QTimer::singleShot(0, [] { ::raise(SIGTERM); });
        // The box runs before the factory returns, that is, before the window's loop starts.
        // windowEnded then shows the signal still ended the window once it ran.
        platform::QtPrompt(dialog.get(), QString())
            .Show("No sound output: the sound server cannot be reached");
        boxEnded = true;
        return dialog;
    };
    CHalvorinApp app(hooks);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(boxEnded);
    EXPECT_FALSE(leftOpen);
    EXPECT_TRUE(windowEnded);
    app.ExitInstance();
}

TEST(HalvorinApp, MainWindowClientIsHalfTheScreen) {
    // The skin is loaded here by hand because this test builds the window with CreateMainWindow,
    // without InitInstance.
    CGlobal::Instance().LoadBitmaps(DrawSkinBitmap);
    // The program's own window may say it has no sound server here: answer its boxes.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->accept();
        }
    });
    // Polls every 10 ms and accepts any message box that is up, so window construction cannot
    // block on one.
    answer.start(10);
    std::unique_ptr<QDialog> window = CreateMainWindow();
    answer.stop();
    auto* skinned = dynamic_cast<CSkinDialog*>(window.get());
    ASSERT_NE(skinned, nullptr);
    window->show();
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // The client area is half the primary screen in each direction, integer division.
    EXPECT_EQ(skinned->ClientArea()->size(), QSize(screen.width() / 2, screen.height() / 2));
    EXPECT_EQ(skinned->CaptionText(), QStringLiteral("Halvorin v1.1.0"));
    // The window is destroyed before the skin is released.
    window.reset();
    CGlobal::Instance().Release();
}

}  // namespace
}  // namespace viewer
