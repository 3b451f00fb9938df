#include "control/host/host_page.h"

#include <QJsonDocument>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWidget>
#include <cstdio>

#include "control/host/bridge_script.h"
#include "control/host/embedded_control.h"

namespace control::host {

namespace com = platform::com;

namespace {

QString CallError(com::HResult r, const QString& name, uint32_t argError) {
    switch (r) {
        case com::kDispEUnknownName:
        case com::kDispEMemberNotFound:
            return QString("Object doesn't support property or method '%1'").arg(name);
        case com::kDispEBadParamCount:
            return QString("Wrong number of arguments to '%1'").arg(name);
        case com::kDispETypeMismatch:
            return QString("Type mismatch in argument %1 of '%2'").arg(argError + 1).arg(name);
        case com::kDispEOverflow:
            return QString("Overflow in argument %1 of '%2'").arg(argError + 1).arg(name);
        case com::kEInvalidArg:
            return QString("Invalid argument %1 of '%2'").arg(argError + 1).arg(name);
        default:
            return QString("'%1' failed (0x%2)")
                .arg(name)
                .arg(static_cast<uint32_t>(r), 8, 16, QLatin1Char('0'));
    }
}

}  // namespace

HostPage::HostPage(QWidget* view, std::string registryPath)
    : QWebEnginePage(view), m_view(view), m_loader(std::move(registryPath)) {
    QWebEngineScript bridge;
    bridge.setName("kestrin-host bridge");
    bridge.setSourceCode(QString::fromUtf8(kBridgeScript));
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(false);
    scripts().insert(bridge);
    // A new document starts without the old one's controls.
    connect(this, &QWebEnginePage::loadStarted, this, [this] { DestroyAll(); });
}

HostPage::~HostPage() {
    DestroyAll();
}

void HostPage::DestroyAll() {
    m_events = QJsonArray();
    m_controls.clear();
}

std::vector<EmbeddedControl*> HostPage::Controls() const {
    std::vector<EmbeddedControl*> list;
    for (const auto& [handle, c] : m_controls) {
        list.push_back(c.get());
    }
    return list;
}

bool HostPage::javaScriptPrompt(const QUrl& origin, const QString& message,
                                const QString& defaultValue, QString* result) {
    const QString mark = QString::fromUtf8(kBridgeMark);
    if (!message.startsWith(mark)) {
        return QWebEnginePage::javaScriptPrompt(origin, message, defaultValue, result);
    }
    const QJsonObject request = QJsonDocument::fromJson(message.mid(mark.size()).toUtf8()).object();
    QJsonObject reply = Handle(request);
    reply["events"] = m_events;
    m_events = QJsonArray();
    *result = QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    return true;
}

QJsonObject HostPage::Handle(const QJsonObject& request) {
    const QString op = request["op"].toString();
    if (op == "create") {
        return Create(request);
    }
    if (op == "call") {
        return CallMethod(request);
    }
    const int handle = request["handle"].toInt();
    const auto it = m_controls.find(handle);
    if (op == "place" && it != m_controls.end()) {
        it->second->Place(request["x"].toInt(), request["y"].toInt(), request["w"].toInt(),
                          request["h"].toInt(), request["visible"].toBool());
    } else if (op == "destroy" && it != m_controls.end()) {
        m_controls.erase(it);
    }
    return QJsonObject{{"ok", true}};
}

QJsonObject HostPage::Create(const QJsonObject& request) {
    const QString classid = request["classid"].toString();
    auto made = m_loader.Create(classid.toStdString());
    if (!made.control) {
        const QString error = "kestrin-host: " + QString::fromStdString(made.error);
        m_messages << error;
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return QJsonObject{{"ok", false}, {"error", error}};
    }
    const int handle = m_nextHandle++;
    auto control = std::make_unique<EmbeddedControl>(handle, made.control, m_view, *this);
    QJsonObject reply{{"ok", true},
                      {"handle", handle},
                      {"methods", QJsonArray::fromStringList(control->Methods())},
                      {"eventNames", QJsonArray::fromStringList(control->Events())}};
    m_controls.emplace(handle, std::move(control));
    return reply;
}

QJsonObject HostPage::CallMethod(const QJsonObject& request) {
    const auto it = m_controls.find(request["handle"].toInt());
    const QString name = request["name"].toString();
    if (it == m_controls.end()) {
        return QJsonObject{{"ok", false}, {"error", "kestrin-host: the control is gone"}};
    }
    // The control may go while it runs (a handler removes the element): hold it.
    com::ComPtr<com::IDispatch> control(it->second->Dispatch());
    com::DispId id = 0;
    com::HResult r = control->GetIDsOfNames(name.toStdU16String(), &id);
    if (com::Failed(r)) {
        return QJsonObject{{"ok", false}, {"error", CallError(r, name, 0)}};
    }
    std::vector<com::Variant> args;
    for (const auto& a : request["args"].toArray()) {
        args.push_back(FromWire(a));
    }
    com::Variant result;
    uint32_t argError = 0;
    r = control->Invoke(id, com::kDispatchMethod | com::kDispatchPropertyGet, args, &result,
                        nullptr, &argError);
    if (com::Failed(r)) {
        return QJsonObject{{"ok", false}, {"error", CallError(r, name, argError)}};
    }
    return QJsonObject{{"ok", true}, {"result", ToWire(result)}};
}

void HostPage::QueueEvent(int handle, const QString& name, const QJsonArray& args) {
    if (handle < 0) {
        ++m_offThreadEvents;
        return;
    }
    m_events.append(QJsonObject{{"handle", handle}, {"name", name}, {"args", args}});
    ScheduleFlush();
}

void HostPage::ScheduleFlush() {
    if (m_flushScheduled) {
        return;
    }
    m_flushScheduled = true;
    // Outside a call the page fetches what is pending; inside one the reply carries it first.
    QTimer::singleShot(0, this, [this] {
        m_flushScheduled = false;
        if (!m_events.isEmpty()) {
            runJavaScript("window.__kestrinHost && window.__kestrinHost.flush();");
        }
    });
}

void HostPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                        const QString&) {
    m_console << message;
    std::fprintf(stdout, "console: %s\n", qPrintable(message));
    std::fflush(stdout);
}

}  // namespace control::host
