#include "platform/qt/quit_on_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>

namespace platform {

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// A signal handler reaches nothing but what is static: the write end of the one pipe.
std::atomic<int>& WakeFd() {
    static std::atomic<int> fd{-1};
    return fd;
}

std::array<struct sigaction, kSignals.size()>& Previous() {
    static std::array<struct sigaction, kSignals.size()> previous{};
    return previous;
}

extern "C" void OnQuitSignal(int signal) {
    const int saved = errno;
    const int fd = WakeFd().load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> quit, QObject* parent)
    : QObject(parent), m_quit(std::move(quit)) {
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    int expected = -1;
    if (!WakeFd().compare_exchange_strong(expected, m_pipe[1])) {
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { OnSignal(); });
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &action, &Previous()[i]);
    }
    m_installed = true;
}

QuitOnSignals::~QuitOnSignals() {
    Restore();
    m_notifier.reset();
    for (int& fd : m_pipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void QuitOnSignals::Restore() {
    if (!m_installed || m_restored) {
        return;
    }
    m_restored = true;
    for (size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &Previous()[i], nullptr);
    }
    WakeFd().store(-1);
}

void QuitOnSignals::OnSignal() {
    unsigned char bytes[16];
    while (::read(m_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (m_restored) {
        return;
    }
    // Asked once: a second signal is not caught any more.
    Restore();
    if (m_quit) {
        m_quit();
    }
}

}  // namespace platform
