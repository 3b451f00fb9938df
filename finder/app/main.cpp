// Sevrano, the camera finder and setup tool. Without arguments the main window runs until it is
// closed. With --find-and-exit it presses Find itself, waits for the search to end, saves a
// picture of the window when asked and prints the rows found: the headless demo.
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "finder/app/sevrano_dlg.h"
#include "platform/qt/display_check.h"
#include "platform/qt/quit_on_signals.h"

namespace {

// Message boxes as lines on the standard error, so that no modal box waits for a click nobody
// can give.
class ConsolePrompt final : public platform::Prompt {
public:
    void Show(std::string_view text) override {
        std::fprintf(stderr, "sevrano: message box: %.*s\n", static_cast<int>(text.size()),
                     text.data());
    }
};

// The columns, and last why a row's replies are in doubt.
void PrintRows(const finder::MainWindowController& controller) {
    constexpr size_t kReply = finder::kColumnReply;
    auto textOf = [](const finder::CameraRow& row, size_t c) {
        return c == kReply ? row.mark : row.texts[c];
    };
    auto titleOf = [](size_t c) {
        return std::string(c == kReply ? discovery::kDoubtColumnTitle
                                       : finder::kCameraColumns[c].title);
    };
    std::array<size_t, finder::kListColumnCount> widths{};
    for (size_t c = 0; c < widths.size(); ++c) {
        widths[c] = titleOf(c).size();
        for (const finder::CameraRow& row : controller.Rows()) {
            widths[c] = std::max(widths[c], textOf(row, c).size());
        }
    }
    auto line = [&](auto textAt) {
        std::string out;
        for (size_t c = 0; c < widths.size(); ++c) {
            std::string text = textAt(c);
            out += text + std::string(widths[c] - text.size() + 2, ' ');
        }
        while (!out.empty() && out.back() == ' ') {
            out.pop_back();
        }
        std::printf("%s\n", out.c_str());
    };
    line(titleOf);
    for (const finder::CameraRow& row : controller.Rows()) {
        line([&](size_t c) { return textOf(row, c); });
    }
}

int FindAndExit(QApplication& app, int seconds, const QString& screenshot) {
    ConsolePrompt prompt;
    SevranoSetup setup;
    setup.prompt = &prompt;
    CSevranoDlg window(std::move(setup));
    platform::QuitOnSignals quit([&app] { app.quit(); });
    window.show();
    finder::MainWindowController& controller = window.Controller();
    auto* find = window.findChild<QPushButton*>(QString::number(finder::sevrano_id::kFind));

    int exitCode = 1;
    QElapsedTimer clock;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool over = !controller.Searching();
        if (!over && clock.elapsed() < seconds * 1000LL) {
            return;
        }
        poll.stop();
        if (!screenshot.isEmpty()) {
            if (window.grab().save(screenshot, "PNG")) {
                std::printf("screenshot: %s\n", screenshot.toLocal8Bit().constData());
            } else {
                std::fprintf(stderr, "sevrano: cannot write %s\n",
                             screenshot.toLocal8Bit().constData());
            }
        }
        std::printf("status: %s\n", controller.StatusText().c_str());
        PrintRows(controller);
        // The count may be followed by what overflowed and what is in doubt.
        const bool found =
            over && controller.StatusText().find(" device(s) found.") != std::string::npos;
        if (!over) {
            std::fprintf(stderr, "sevrano: the search did not end within %d s\n", seconds);
        }
        exitCode = found ? 0 : 1;
        app.quit();
    });
    QTimer::singleShot(0, [&] {
        std::printf("Find pressed; the search takes %d seconds.\n",
                    finder::MainWindowController::kFindSeconds + 1);
        std::fflush(stdout);
        find->click();
        clock.start();
        poll.start();
    });
    app.exec();
    return exitCode;
}

// Arguments that need no window: the headless search, and the help and version texts.
bool NeedsNoWindow(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--find-and-exit" || arg.starts_with("--find-and-exit=") || arg == "-h" ||
            arg == "--help" || arg == "--help-all" || arg == "-v" || arg == "--version") {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (!platform::DisplayGiven(argc, argv)) {
        if (!NeedsNoWindow(argc, argv)) {
            // A window nobody can see would run forever without a word.
            std::fputs(
                platform::NoDisplayText("sevrano", ", or use --find-and-exit SECONDS").c_str(),
                stderr);
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sevrano"));
    QApplication::setApplicationVersion(QString::fromLatin1(finder::kSevranoVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Finds the cameras on the local network."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption findAndExit(
        QStringLiteral("find-and-exit"),
        QStringLiteral("Press Find, wait for the search to end (at most <seconds>), print the "
                       "cameras found and exit."),
        QStringLiteral("seconds"));
    QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                  QStringLiteral("With --find-and-exit: save the window as a PNG "
                                                 "picture in <file>."),
                                  QStringLiteral("file"));
    parser.addOption(findAndExit);
    parser.addOption(screenshot);
    parser.process(app);

    if (parser.isSet(findAndExit)) {
        bool ok = false;
        int seconds = parser.value(findAndExit).toInt(&ok);
        if (!ok || seconds <= 0) {
            std::fprintf(stderr, "sevrano: --find-and-exit wants a number of seconds\n");
            return 2;
        }
        return FindAndExit(app, seconds, parser.value(screenshot));
    }
    CSevranoDlg window;
    // Logout and shutdown end the program as its Close button does, dialogs open over it first.
    platform::QuitOnSignals quit([&window] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog != nullptr && dialog != &window && dialog->isVisible() &&
                dialog->isModal()) {
                dialog->done(QDialog::Rejected);
            }
        }
        window.reject();
    });
    window.exec();
    return 0;
}
