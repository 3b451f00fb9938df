// Halvorin driven as a user would drive it: the session list's Find hears the cameras, a double
// click on the chosen one opens the connect dialog, which is filled in and run; the window then
// plays the camera, records a few seconds, takes a snapshot and saves a picture of itself.
//   halvorin-demo --camera IP --user U --password P --folder DIR --screenshot FILE.png
//                 [--play SECONDS] [--record SECONDS] [--find-tick MS]
// Prints every file it wrote under DIR and the screenshot; exits 1 when a step did not happen.
//   halvorin-demo --camera IP --port PORT [--user U] [--password P] [--folder DIR] --keep-recording
// connects through the connect dialog alone (no finder, nothing broadcast), starts recording,
// prints "halvorin-demo: recording" and records until the program is ended (SIGTERM, SIGINT,
// SIGHUP) or killed. Without --folder it records where halvorin does.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/qt/ip_address_edit.h"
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
    int port = 0;  // 0: the session list's finder picks the camera
    bool keepRecording = false;
    int playSeconds = 3;
    int recordSeconds = 3;
    int findTickMs = 100;
};

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--keep-recording") {
            options.keepRecording = true;
            --i;  // a flag without a value
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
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
        } else if (key == "--port") {
            options.port = std::atoi(value.c_str());
        } else {
            return false;
        }
    }
    if (options.camera.empty()) {
        return false;
    }
    if (options.keepRecording) {
        return options.port > 0 && options.port < 65536;
    }
    return !options.folder.empty() && !options.screenshot.empty();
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
            if (m_options.port > 0) {
                // No finder row filled the address in.
                connect->findChild<platform::IpAddressEdit*>(QString::number(cid::kAddress))
                    ->SetOctets(viewer::SplitAddress(m_options.camera));
                Control<QLineEdit>(*connect, cid::kPort)->setText(QString::number(m_options.port));
                Control<QComboBox>(*connect, cid::kStream)->setCurrentIndex(0);
            }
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

// Connects by address and records until the program is ended; 1 when that did not start.
int ConnectAndKeepRecording(viewer::CHalvorinDlg& window, const Options& options) {
    namespace cmd = viewer::halvorin_cmd;
    {
        DialogHand hand(options);
        window.RunCommand(cmd::kConnect);
    }
    if (window.Channel() == nullptr || !window.Controller().Connected()) {
        std::fprintf(stderr, "halvorin-demo: the connect failed\n");
        return 1;
    }
    window.RunCommand(cmd::kRecord);
    if (!window.Controller().RecordMark()) {
        std::fprintf(stderr, "halvorin-demo: the recording did not start\n");
        return 1;
    }
    std::printf("halvorin-demo: recording\n");
    return 0;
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
                     "[--user U] [--password P] [--play S] [--record S] [--find-tick MS]\n"
                     "       halvorin-demo --camera IP --port PORT [--folder DIR] [--user U] "
                     "[--password P] --keep-recording\n");
        return 2;
    }
    if (!options.folder.empty()) {
        std::filesystem::create_directories(options.folder);
    }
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
            if (options.keepRecording) {
                result = ConnectAndKeepRecording(*w, options);
                if (result == 0) {
                    return;  // a signal ends the program
                }
            } else {
                result = Drive(*w, options);
            }
            w->RunCommand(viewer::halvorin_cmd::kExit);
        });
        return window;
    };
    // What a killed run left in the folder it records into, as halvorin does for its own.
    hooks.recoverRecordings = [&options] {
        viewer::CAviRecorder::RecoverUnfinished(viewer::ChannelFolder(options.folder, "Record"));
    };
    viewer::CHalvorinApp app(std::move(hooks));
    app.InitInstance();
    app.ExitInstance();

    std::error_code error;
    const std::string written =
        std::filesystem::path(viewer::ChannelFolder(options.folder, "")).parent_path();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(written, error)) {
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
