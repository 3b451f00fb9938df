#pragma once
// The page of kestrin-host: answers the bridge script's requests on the GUI thread (create a
// control, call a method, place its window, hand over the events it raised) and keeps the
// embedded controls of the current document.
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "control/host/control_loader.h"
#include "control/host/origin_rule.h"

class QWidget;

namespace control::host {

class EmbeddedControl;

class HostPage final : public QWebEnginePage {
public:
    // Control windows go into view, over the page.
    HostPage(QWidget* view, std::string registryPath);
    ~HostPage() override;

    // Which documents get the bridge from the next navigation on; until then none do.
    void SetOriginRule(OriginRule rule) { m_rule = std::move(rule); }

    // What the host reported (refused controls and origins) and what the page logged, in order.
    const QStringList& Messages() const { return m_messages; }
    const QStringList& Console() const { return m_console; }
    // Events a control raised off the GUI thread (never delivered).
    int OffThreadEvents() const { return m_offThreadEvents; }
    std::vector<EmbeddedControl*> Controls() const;

    // Called by an embedded control's event sink.
    void QueueEvent(int handle, const QString& name, const QJsonArray& args);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& defaultValue,
                          QString* result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;

private:
    QJsonObject Handle(const QJsonObject& request);
    QJsonObject Create(const QJsonObject& request);
    QJsonObject CallMethod(const QJsonObject& request);
    void DestroyAll();
    // Reports an origin kept from the bridge, once.
    void Refuse(const QUrl& url);
    void ScheduleFlush();

    QWidget* m_view;
    ControlLoader m_loader;
    OriginRule m_rule;
    QWebEngineScript m_bridge;
    bool m_bridgeInjected = false;
    QSet<QString> m_refused;
    std::map<int, std::unique_ptr<EmbeddedControl>> m_controls;
    int m_nextHandle = 1;
    QJsonArray m_events;
    bool m_flushScheduled = false;
    std::atomic<int> m_offThreadEvents{0};
    QStringList m_messages;
    QStringList m_console;
};

}  // namespace control::host
