/*
 * Answers the bridge script's requests, which arrive as prompts whose message starts with the
 * bridge mark. The origin rule is checked first, then the JSON after the mark is dispatched by
 * "op" to create, call, place or destroy. Each reply also carries every event queued since the
 * last reply. Controls live in m_controls under increasing handles and are destroyed on
 * loadStarted, on a main-frame navigation to another document, and in the destructor. Navigation
 * requests also insert or remove the bridge script, so only allowed main-frame documents get it.
 * Events raised between calls wait in m_events until a reply takes them or a zero-delay timer asks
 * the page to flush.
 */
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

// Turns a failed dispatch result into a script-style message. argError is Invoke's zero-based
// argument index, shown one-based: 0 becomes "argument 1". Unlisted codes print as eight
// zero-padded hex digits.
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
    // Put into a main frame's document only when its origin may have it (see
    // acceptNavigationRequest); frames never get it.
    m_bridge.setName("kestrin-host bridge");
    m_bridge.setSourceCode(QString::fromUtf8(kBridgeScript));
    // Injected at document creation, so the bridge exists before any of the page's own scripts
    // run.
    m_bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    m_bridge.setWorldId(QWebEngineScript::MainWorld);
    m_bridge.setRunsOnSubFrames(false);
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

bool HostPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    const bool allowed = m_rule.Allows(url);
    // The script collection is touched only when the verdict changes for a main frame. Frame
    // requests never add or remove it.
    if (isMainFrame && allowed != m_bridgeInjected) {
        if (allowed) {
            scripts().insert(m_bridge);
        } else {
            scripts().remove(m_bridge);
        }
        m_bridgeInjected = allowed;
    }
    if (!allowed) {
        // Frames are reported too, not only main frames, so a refused framed origin shows up on
        // the error output.
        Refuse(url);
    }
    // A file frame the rule refuses is not loaded at all. Other refused frames load but get no
    // bridge, and their calls are judged by AllowsCall.
    if (!isMainFrame && !OriginRule::FrameLoads(url, allowed)) {
        return false;
    }
    // The document goes: its controls go before the engine swaps the view under their windows
    // (a load that starts only later would find them over a view being torn down).
    const bool sameDocument =
        url.hasFragment() && type != NavigationTypeReload &&
        url.adjusted(QUrl::RemoveFragment) == this->url().adjusted(QUrl::RemoveFragment);
    // Example: going from page.html#a to page.html#b keeps the controls. Reloading page.html#b, or
    // moving to other.html, destroys them.
    if (isMainFrame && !sameDocument) {
        DestroyAll();
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

void HostPage::Refuse(const QUrl& url) {
    // A blank document shares its parent's origin.
    if (url.scheme() == "about") {
        // An about: URL is skipped and reported for no one.
        return;
    }
    const QString name = OriginRule::Name(url);
    // Each name is reported only once, however often it is refused.
    if (m_refused.contains(name)) {
        return;
    }
    m_refused.insert(name);
    const QString line =
        "kestrin-host: no controls for " + name +
        (url.isLocalFile() ? QString(" (not a file of the opened file's folder)")
                           : QString(" (not the opened page's origin; --allow-origin allows it)"));
    m_messages << line;
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

bool HostPage::javaScriptPrompt(const QUrl& origin, const QString& message,
                                const QString& defaultValue, QString* result) {
    const QString mark = QString::fromUtf8(kBridgeMark);
    if (!message.startsWith(mark)) {
        return QWebEnginePage::javaScriptPrompt(origin, message, defaultValue, result);
    }
    // The bridge script is kept from other origins' documents, but a page can ask as it does.
    if (!m_rule.AllowsCall(origin, url())) {
        // When the main document is allowed, the calling frame's origin is the one named;
        // otherwise the main document is.
        Refuse(m_rule.Allows(url()) ? origin : url());
        *result = QString::fromUtf8(
            QJsonDocument(
                QJsonObject{{"ok", false},
                            {"error", "kestrin-host: this page may not use the controls"}})
                .toJson(QJsonDocument::Compact));
        return true;
    }
    // Unparsable JSON gives an empty object. Its op "" and handle 0 match nothing, because handles
    // start at 1, so the reply is just {"ok":true}.
    const QJsonObject request = QJsonDocument::fromJson(message.mid(mark.size()).toUtf8()).object();
    QJsonObject reply = Handle(request);
    // Pending events go out with this reply and are cleared, so the same events are never sent
    // twice.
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
    // An unknown handle or unknown op still answers ok. Place and destroy of a control that is
    // already gone are quietly ignored.
    const int handle = request["handle"].toInt();
    const auto it = m_controls.find(handle);
    if (op == "place" && it != m_controls.end()) {
        it->second->Place(request["x"].toInt(), request["y"].toInt(), request["w"].toInt(),
                          request["h"].toInt(), request["visible"].toBool());
    } else if (op == "destroy" && it != m_controls.end()) {
        // Erasing the entry runs the control's destructor, which disconnects its events and closes
        // it.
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
    // Handles are never reused: DestroyAll does not reset the counter, so a stale handle from an
    // earlier document finds nothing.
    const int handle = m_nextHandle++;
    auto control = std::make_unique<EmbeddedControl>(handle, made.control, m_view, *this);
    // Methods and events are read before the control is moved into the map.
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
    // On a lookup failure argError is 0, and the messages for these codes do not use it.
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
    // Asking for method or property get lets a name resolve to either, so reading a property
    // returns its value.
    r = control->Invoke(id, com::kDispatchMethod | com::kDispatchPropertyGet, args, &result,
                        nullptr, &argError);
    if (com::Failed(r)) {
        return QJsonObject{{"ok", false}, {"error", CallError(r, name, argError)}};
    }
    return QJsonObject{{"ok", true}, {"result", ToWire(result)}};
}

void HostPage::QueueEvent(int handle, const QString& name, const QJsonArray& args) {
    // A negative handle marks an event raised off the GUI thread. It is only counted, in an
    // atomic, and never delivered.
    if (handle < 0) {
        ++m_offThreadEvents;
        return;
    }
    m_events.append(QJsonObject{{"handle", handle}, {"name", name}, {"args", args}});
    ScheduleFlush();
}

void HostPage::ScheduleFlush() {
    // At most one timer is pending. Events queued before it fires all ride on the same flush.
    if (m_flushScheduled) {
        return;
    }
    m_flushScheduled = true;
    // Outside a call the page fetches what is pending; inside one the reply carries it first.
    QTimer::singleShot(0, this, [this] {
        m_flushScheduled = false;
        // A reply that drained the queue in the meantime leaves nothing to flush, so the script is
        // not run.
        if (!m_events.isEmpty()) {
            runJavaScript("window.__kestrinHost && window.__kestrinHost.flush();");
        }
    });
}

void HostPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                        const QString&) {
    // Kept in order; main polls this list for the screenshot cue. The flush makes each line appear
    // at once even when stdout is a pipe.
    m_console << message;
    std::fprintf(stdout, "console: %s\n", qPrintable(message));
    std::fflush(stdout);
}

}  // namespace control::host
