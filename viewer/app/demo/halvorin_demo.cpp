// Halvorin driven as a user would drive it: the session list's Find hears the cameras, a double
// click on the chosen one opens the connect dialog, which is filled in and run; the window then
// plays the camera, records a few seconds, takes a snapshot and saves a picture of itself.
//   halvorin-demo --camera IP --user U --password P --folder DIR --screenshot FILE.png
//                 [--play SECONDS] [--record SECONDS] [--find-tick MS]
// Prints every file it wrote under DIR and the screenshot; exits 1 when a step did not happen.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "viewer/app/connect_dlg.h"
#include "viewer/app/halvorin_app.h"
#include "viewer/app/halvorin_dlg.h"
#include "viewer/app/session_list_dlg.h"
#include "viewer/app/skin_store.h"
#include "viewer/app/view_channel_factory.h"

namespace {

struct Options {
    std::string camera;
    std::string user = "user";
    std::string password = "pass";
    std::string folder;
    std::string screenshot;
    int playSeconds = 3;
    int recordSeconds = 3;
    int findTickMs = 100;
};

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--camera") {
            options.camera = value;
        } else if (key == "--user") {
            options.user = value;
        } else if (key == "--password") {
            options.password = value;
        } else if (key == "--folder") {
            options.folder = value;
        } else if (key == "--screenshot") {
            options.screenshot = value;
        } else if (key == "--play") {
            options.playSeconds = std::atoi(value.c_str());
        } else if (key == "--record") {
            options.recordSeconds = std::atoi(value.c_str());
        } else if (key == "--find-tick") {
            options.findTickMs = std::atoi(value.c_str());
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !options.camera.empty() && !options.folder.empty() &&
           !options.screenshot.empty();
}

template <class T>
T* Control(QWidget& window, int id) {
    return window.findChild<T*>(QString::number(id));
}

// Plays the user's part in whichever of the two dialogs is up.
class DialogHand {
public:
    explicit DialogHand(const Options& options) : m_options(options) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Act(); });
        m_timer.start(50);
    }
    bool found = false;

private:
    void Act() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* list = dynamic_cast<viewer::CListConnectDlg*>(modal)) {
            ActOnList(*list);
        } else if (auto* connect = dynamic_cast<viewer::CConnectDialog*>(modal);
                   connect != nullptr && connect != m_filled) {
            m_filled = connect;
            namespace cid = viewer::connect_id;
            Control<QLineEdit>(*connect, cid::kId)->setText(QString::fromStdString(m_options.user));
            Control<QLineEdit>(*connect, cid::kPassword)
                ->setText(QString::fromStdString(m_options.password));
            Control<QPushButton>(*connect, cid::kRun)->click();
        }
    }

    void ActOnList(viewer::CListConnectDlg& list) {
        namespace lid = viewer::session_list_id;
        if (!m_searched) {
            m_searched = true;
            std::printf("halvorin-demo: Find\n");
            Control<QPushButton>(list, lid::kFind)->click();
            return;
        }
        if (list.Controller().Searching() || m_chosen) {
            return;
        }
        auto* table = Control<QTableWidget>(list, lid::kFinderList);
        std::printf("halvorin-demo: %d camera(s) found\n", table->rowCount());
        for (int row = 0; row < table->rowCount(); ++row) {
            const QString ip = table->item(row, viewer::kFinderIp)->text();
            const QString port = table->item(row, viewer::kFinderPort)->text();
            std::printf("halvorin-demo:   %s port %s\n", qPrintable(ip), qPrintable(port));
            if (ip.toStdString() == m_options.camera && !m_chosen) {
                m_chosen = true;
                found = true;
                // The row's double click opens the connect dialog with its address and port.
                QTimer::singleShot(0, table, [table, row] {
                    Q_EMIT table->cellDoubleClicked(row, viewer::kFinderIp);
                });
            }
        }
        if (!m_chosen) {
            m_chosen = true;
            Control<QPushButton>(list, lid::kClose)->click();
        }
    }

    const Options& m_options;
    QTimer m_timer;
    bool m_searched = false;
    bool m_chosen = false;
    viewer::CConnectDialog* m_filled = nullptr;
};

void Wait(int seconds) {
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

int Drive(viewer::CHalvorinDlg& window, const Options& options) {
    namespace cmd = viewer::halvorin_cmd;
    DialogHand hand(options);
    window.RunCommand(cmd::kSessions);
    if (!hand.found) {
        std::fprintf(stderr, "halvorin-demo: the finder did not hear %s\n", options.camera.c_str());
        return 1;
    }
    const QString screenshot = QString::fromStdString(options.screenshot);
    if (window.Channel() == nullptr) {
        std::printf(
            "halvorin-demo: this build has no channel: no picture, sound, recording or "
            "snapshot\n");
        return window.grab().save(screenshot) ? 0 : 1;
    }
    if (!window.Controller().Connected()) {
        std::fprintf(stderr, "halvorin-demo: the connect failed\n");
        return 1;
    }
    std::printf("halvorin-demo: connected, %s (sound %s)\n", qPrintable(window.CaptionText()),
                window.Controller().AudioAvailable() ? "on" : "absent");
    Wait(options.playSeconds);
    window.RunCommand(cmd::kRecord);
    Wait(options.recordSeconds);
    window.RunCommand(cmd::kRecord);
    window.RunCommand(cmd::kSnapshot);
    Wait(1);
    if (!window.grab().save(screenshot)) {
        std::fprintf(stderr, "halvorin-demo: cannot write %s\n", options.screenshot.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: halvorin-demo --camera IP --folder DIR --screenshot FILE.png "
                     "[--user U] [--password P] [--play S] [--record S] [--find-tick MS]\n");
        return 2;
    }
    std::filesystem::create_directories(options.folder);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Halvorin"));
    int result = 1;
    viewer::HalvorinAppHooks hooks;
    hooks.mainWindow = [&]() -> std::unique_ptr<QDialog> {
        viewer::HalvorinDlgSetup setup;
        setup.channel = viewer::MakeViewChannelFactory(options.folder);
        setup.sessions.baseFolder = options.folder;
        setup.sessions.timing.findTickMs = options.findTickMs;
        auto window = std::make_unique<viewer::CHalvorinDlg>(std::move(setup));
        QTimer::singleShot(0, window.get(), [&result, &options, w = window.get()] {
            result = Drive(*w, options);
            w->RunCommand(viewer::halvorin_cmd::kExit);
        });
        return window;
    };
    viewer::CHalvorinApp app(std::move(hooks));
    app.InitInstance();
    app.ExitInstance();

    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(options.folder, error)) {
        if (entry.is_regular_file()) {
            std::printf("halvorin-demo: wrote %s (%ju bytes)\n", entry.path().c_str(),
                        static_cast<uintmax_t>(entry.file_size()));
        }
    }
    if (result == 0) {
        std::printf("halvorin-demo: wrote %s\n", options.screenshot.c_str());
    }
    return result;
}
