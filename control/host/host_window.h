#pragma once
// kestrin-host's window: one web view whose page hosts the registered controls it names.
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <string>

class QWebEngineView;

namespace control::host {

class HostPage;

class HostWindow final : public QWidget {
public:
    // allowedOrigins: origins besides the opened page's whose pages get the controls, as
    // ParseOrigin gives them.
    explicit HostWindow(std::string registryPath, QStringList allowedOrigins = {});
    ~HostWindow() override;

    // A local file path or an http(s)/file URL; its pages (and the allowed origins') get the
    // controls, no other.
    void Open(const QString& location);
    HostPage& Page() { return *m_page; }
    QWebEngineView& View() { return *m_view; }

    // What a location on the command line means: a file when it exists, else a URL.
    static QUrl LocationToUrl(const QString& location);

private:
    QWebEngineView* m_view;  // owned by the window
    HostPage* m_page;        // owned by the view
    QStringList m_allowedOrigins;
};

}  // namespace control::host
