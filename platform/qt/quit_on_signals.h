#pragma once
// `QuitOnSignals`: ends a Qt program on SIGTERM, SIGINT and SIGHUP (logout, shutdown, Ctrl+C, a
// closed terminal) the way its own Exit does. The handler only writes a byte to a pipe; a
// QSocketNotifier reads it on the GUI thread and calls the program's exit path there, so
// recordings are finished and streams closed as on Exit. A second signal after that ends the
// program at once, as the signal does by default. One at a time per process.
#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

class QuitOnSignals final : public QObject {
public:
    explicit QuitOnSignals(std::function<void()> quit, QObject* parent = nullptr);
    // The signals' earlier dispositions come back.
    ~QuitOnSignals() override;
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

    // False when the pipe or the handlers could not be set up (or another instance has them).
    bool Installed() const { return m_installed; }

private:
    void OnSignal();
    void Restore();

    std::function<void()> m_quit;
    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_installed = false;
    bool m_restored = false;
};

}  // namespace platform
