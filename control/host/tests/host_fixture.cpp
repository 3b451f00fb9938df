#include "control/host/tests/host_fixture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <cstdlib>
#include <fstream>

#include "control/host/host_page.h"
#include "platform/com/module_exports.h"
#include "platform/com/registry.h"

namespace control::host::testing {

namespace com = platform::com;

HostFixture::HostFixture(HostOptions options) : m_options(std::move(options)) {
    m_registry = m_dir.Path() + "/share/camsuite/registry";
    setenv("CAMSUITE_REGISTRY", m_registry.c_str(), 1);
    // A Documents folder and a configuration folder of the test's own, whatever the machine's
    // user has.
    m_documents = m_options.documents.empty() ? m_dir.Path() + "/Documents" : m_options.documents;
    setenv("XDG_DOCUMENTS_DIR", m_documents.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_dir.Path() + "/config").c_str(), 1);
    // The control opens the mixer and a sound stream when its window is made: never the sound
    // server of the machine's user.
    if (!m_options.soundServerOfTheTest) {
        if (const char* server = std::getenv("PULSE_SERVER")) {
            m_savedSoundServer = server;
        }
        setenv("PULSE_SERVER", ("unix:" + m_dir.Path() + "/no-sound-server").c_str(), 1);
    }
    // The control registers itself as a container's registration tool would make it.
    void* lib = dlopen(KESTRIN_WEB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    if (lib != nullptr) {
        auto reg = reinterpret_cast<com::DllRegisterServerFn>(dlsym(lib, com::kDllRegisterServer));
        EXPECT_EQ(reg(), com::kSOk);
    }
    com::RegistryLock lock(m_registry);
    com::RegistryFile file(m_registry);
    EXPECT_TRUE(file.Load());
    const std::string unsafe = "CLSID\\{6D1E4C2A-3B7F-4E59-9A80-5C2B1F0E7D43}";
    file.Set(unsafe, "@", "Unsafe Test Control");
    file.Set(unsafe + "\\InprocServer32", "@", UNSAFE_TEST_CONTROL);
    EXPECT_TRUE(file.Save());
    m_window = std::make_unique<HostWindow>(m_registry);
    m_window->show();
}

HostFixture::~HostFixture() {
    m_window.reset();
    unsetenv("CAMSUITE_REGISTRY");
    unsetenv("XDG_DOCUMENTS_DIR");
    unsetenv("XDG_CONFIG_HOME");
    // A sound server the test started stays reachable for the fixtures after this one.
    if (m_savedSoundServer) {
        setenv("PULSE_SERVER", m_savedSoundServer->c_str(), 1);
    } else if (!m_options.soundServerOfTheTest) {
        unsetenv("PULSE_SERVER");
    }
}

std::string HostFixture::WritePage(const std::string& name, const std::string& html) const {
    const std::string path = m_dir.Path() + "/" + name;
    std::ofstream(path) << html;
    return path;
}

QString HostFixture::WaitForConsole(const QString& prefix, int boundMs) {
    QString found;
    ProcessUntil(
        [&] {
            for (const auto& line : m_window->Page().Console()) {
                if (line.startsWith(prefix)) {
                    found = line.mid(prefix.size());
                    return true;
                }
            }
            return false;
        },
        boundMs);
    return found;
}

QString HostFixture::OpenAndWait(const QString& location, const QString& prefix, int boundMs) {
    m_window->Open(location);
    return WaitForConsole(prefix, boundMs);
}

LoopbackHttpServer::LoopbackHttpServer(QByteArray body) : m_body(std::move(body)) {
    EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (!socket->readAll().contains("\r\n\r\n")) {
                    return;  // the rest of the request is still coming
                }
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                    "Connection: close\r\nContent-Length: " +
                    QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QWidget* FindWidget(QWidget* root, const char* name) {
    return root->findChild<QWidget*>(QString::fromLatin1(name));
}

}  // namespace control::host::testing
