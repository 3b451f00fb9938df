/*
 * Builds the host's window: a margin-free layout holding one web view whose page is a HostPage.
 * Open turns a command-line location into a URL and fixes the origin rule from it before loading.
 */
#include "control/host/host_window.h"

#include <QFileInfo>
#include <QVBoxLayout>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "control/host/host_page.h"

namespace control::host {

HostWindow::HostWindow(std::string registryPath, QStringList allowedOrigins)
    : m_allowedOrigins(std::move(allowedOrigins)) {
    setWindowTitle("kestrin-host");
    auto* layout = new QVBoxLayout(this);  // owned by the window
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new QWebEngineView(this);
    m_page = new HostPage(m_view, std::move(registryPath));
    m_view->setPage(m_page);
    layout->addWidget(m_view);
    resize(1024, 768);
}

HostWindow::~HostWindow() = default;

QUrl HostWindow::LocationToUrl(const QString& location) {
    const QFileInfo file(location);
    if (file.exists()) {
        return QUrl::fromLocalFile(file.absoluteFilePath());
    }
    return QUrl::fromUserInput(location);
}

void HostWindow::Open(const QString& location) {
    const QUrl url = LocationToUrl(location);
    // The rule is set before the load, so the first navigation request is already judged against
    // the opened page.
    m_page->SetOriginRule(OriginRule(url, m_allowedOrigins));
    m_view->load(url);
}

}  // namespace control::host
