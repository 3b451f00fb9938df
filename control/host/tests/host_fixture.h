#pragma once
// What the host's tests share: a registry of their own with the control (and the unsafe test
// control) registered, pages written to a folder of their own, a loopback HTTP server for them,
// and waiting on the page's console.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTcpServer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "control/host/host_window.h"
#include "testing/temp_folder.h"

namespace control::host::testing {

inline constexpr const char* kControlClassId = "clsid:70FD023E-B9E0-4793-B058-7316FB2F5F7A";
inline constexpr const char* kUnsafeClassId = "clsid:6D1E4C2A-3B7F-4E59-9A80-5C2B1F0E7D43";

// Where the control's sound and record folder go; by default nowhere the machine's user has.
struct HostOptions {
    bool soundServerOfTheTest = false;  // keep the PULSE_SERVER the test set up
    // The record folder's base; empty: one of the test's own, made by the first recording or
    // snapshot.
    std::string documents;
};

class HostFixture {
public:
    explicit HostFixture(HostOptions options = {});
    ~HostFixture();

    const std::string& RegistryPath() const { return m_registry; }
    // Writes the page and returns its path.
    std::string WritePage(const std::string& name, const std::string& html) const;
    // Opens location and waits for a console line starting with prefix; its rest, or "" after
    // the bound.
    QString OpenAndWait(const QString& location, const QString& prefix, int boundMs = 20000);
    QString WaitForConsole(const QString& prefix, int boundMs = 20000);
    HostWindow& Window() { return *m_window; }
    const std::string& Documents() const { return m_documents; }

private:
    testing_support::TempFolder m_dir{"kestrin-host"};
    std::string m_registry;
    HostOptions m_options;
    std::string m_documents;
    std::optional<std::string> m_savedSoundServer;  // put back when the fixture ends
    std::unique_ptr<HostWindow> m_window;
};

// Serves one body to every GET on 127.0.0.1.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(QByteArray body);
    quint16 Port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
    QByteArray m_body;
};

template <class Done>
bool ProcessUntil(Done done, int boundMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < boundMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// The widget of that object name under the host window, or null.
QWidget* FindWidget(QWidget* root, const char* name);

}  // namespace control::host::testing
