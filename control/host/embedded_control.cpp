/*
 * Hosts one created control for the page, together with a hidden child widget of the view as its
 * site, an event sink and a bare client site. When the control describes an outgoing event
 * interface, the constructor connects the sink to it; the destructor undoes that before closing
 * the control. Values cross between page script and control as JSON objects tagged t (i, r, b, s,
 * n or u) with the value in v, the same tags the bridge script uses. Place first activates the
 * control in its site, and from then on only resizes it.
 */
#include "control/host/embedded_control.h"

#include <QApplication>
#include <QJsonObject>
#include <QThread>
#include <QWidget>
#include <cmath>

#include "control/host/host_page.h"

namespace control::host {

namespace com = platform::com;
using com::Variant;

QJsonValue ToWire(const Variant& value) {
    QJsonObject w;
    switch (value.Type()) {
        case com::VarType::kI4:
            w["t"] = "i";
            w["v"] = value.AsI4();
            break;
        case com::VarType::kR8:
            w["t"] = "r";
            w["v"] = value.AsR8();
            break;
        case com::VarType::kBool:
            w["t"] = "b";
            w["v"] = value.AsBool();
            break;
        case com::VarType::kBstr:
            w["t"] = "s";
            w["v"] = QString::fromStdU16String(value.AsBstr());
            break;
        case com::VarType::kNull:
            w["t"] = "n";
            break;
        // Any other variant type goes as 'u' and arrives in script as undefined.
        default:
            w["t"] = "u";
            break;
    }
    return w;
}

Variant FromWire(const QJsonValue& wire) {
    const QJsonObject w = wire.toObject();
    const QString t = w["t"].toString();
    const QJsonValue v = w["v"];
    if (t == "i") {
        const double d = v.toDouble();
        // An 'i' value becomes I4 only when it is a finite whole number in the 32-bit range;
        // 2147483648 or 1.5 become R8 rather than being truncated.
        if (std::isfinite(d) && d >= INT32_MIN && d <= INT32_MAX && d == std::floor(d)) {
            return Variant::I4(static_cast<int32_t>(d));
        }
        return Variant::R8(d);
    }
    if (t == "r") {
        return Variant::R8(v.toDouble());
    }
    if (t == "b") {
        return Variant::Bool(v.toBool());
    }
    if (t == "s") {
        return Variant::Bstr(v.toString().toStdU16String());
    }
    if (t == "n") {
        return Variant::Null();
    }
    // An unknown or missing tag gives a default-constructed Variant.
    return {};
}

// Receives the control's events and queues them for the page; page script runs on the GUI
// thread only, so an event from any other thread is dropped and counted.
class EmbeddedControl::Sink final : public com::IDispatch {
public:
    Sink(EmbeddedControl& owner, HostPage& page) : m_owner(owner), m_page(page) {}
    com::HResult QueryInterface(const com::Guid& iid, void** out) override {
        if (out == nullptr) {
            return com::kEPointer;
        }
        *out = nullptr;
        // Besides IUnknown and IDispatch, the sink answers to the event interface the control
        // describes, which is the one it is advised for.
        if (iid == com::kIidUnknown || iid == com::kIidDispatch ||
            (m_owner.m_eventInfo != nullptr && iid == m_owner.m_eventInfo->iid)) {
            *out = static_cast<com::IDispatch*>(this);
            return com::kSOk;
        }
        return com::kENoInterface;
    }
    // Lives as long as its embedded control, which disconnects it first.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    const com::InterfaceInfo* GetTypeInfo() override { return nullptr; }
    com::HResult GetIDsOfNames(std::u16string_view, com::DispId*) override {
        return com::kDispEUnknownName;
    }
    com::HResult Invoke(com::DispId id, uint16_t, std::span<const Variant> args, Variant*,
                        com::ExcepInfo*, uint32_t*) override {
        const com::FuncDesc* f =
            m_owner.m_eventInfo != nullptr ? m_owner.m_eventInfo->FindById(id) : nullptr;
        // A DispId the event description lacks is refused without queuing anything.
        if (f == nullptr) {
            return com::kDispEMemberNotFound;
        }
        QJsonArray wire;
        for (const auto& a : args) {
            wire.append(ToWire(a));
        }
        // Off the GUI thread the event is queued under handle -1 rather than the control's, and
        // the control is told the call failed.
        if (QThread::currentThread() != qApp->thread()) {
            m_page.QueueEvent(-1, QString::fromStdString(f->name), wire);
            return com::kEUnexpected;
        }
        m_page.QueueEvent(m_owner.m_handle, QString::fromStdString(f->name), wire);
        return com::kSOk;
    }

private:
    EmbeddedControl& m_owner;
    HostPage& m_page;
};

class EmbeddedControl::ClientSite final : public com::IOleClientSite {
public:
    com::HResult QueryInterface(const com::Guid& iid, void** out) override {
        if (out == nullptr) {
            return com::kEPointer;
        }
        *out = nullptr;
        if (iid == com::kIidUnknown || iid == com::kIidOleClientSite) {
            *out = static_cast<com::IOleClientSite*>(this);
            return com::kSOk;
        }
        return com::kENoInterface;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    void OnUiActivate() override {}
};

EmbeddedControl::EmbeddedControl(int handle, com::ComPtr<com::IDispatch> control, QWidget* view,
                                 HostPage& page)
    : m_handle(handle),
      m_control(std::move(control)),
      m_site(std::make_unique<QWidget>(view)),
      m_sink(std::make_unique<Sink>(*this, page)),
      m_clientSite(std::make_unique<ClientSite>()) {
    m_site->setObjectName("KestrinHostSite");
    m_site->hide();  // until the page has laid the element out
    // The event description comes from the control's class information; a control without one gets
    // no sink connection and reports no events.
    if (auto info =
            com::QueryAs<com::IProvideClassInfo>(m_control.Get(), com::kIidProvideClassInfo)) {
        if (const com::CoClassInfo* c = info->GetClassInfo()) {
            m_eventInfo = c->events;
        }
    }
    if (m_eventInfo != nullptr) {
        auto points = com::QueryAs<com::IConnectionPointContainer>(
            m_control.Get(), com::kIidConnectionPointContainer);
        if (points &&
            com::Succeeded(points->FindConnectionPoint(
                m_eventInfo->iid, reinterpret_cast<com::IConnectionPoint**>(m_point.PutVoid())))) {
            // A failed Advise clears m_point, so Events() then lists nothing and the destructor
            // skips Unadvise.
            if (com::Failed(m_point->Advise(m_sink.get(), &m_cookie))) {
                m_point.Reset();
            }
        }
    }
    if (auto ole = com::QueryAs<com::IOleObject>(m_control.Get(), com::kIidOleObject)) {
        ole->SetClientSite(m_clientSite.get());
    }
}

EmbeddedControl::~EmbeddedControl() {
    // The sink is disconnected before the control is closed, so no event reaches it while the
    // control is being torn down.
    if (m_point) {
        m_point->Unadvise(m_cookie);
        m_point.Reset();
    }
    if (auto ole = com::QueryAs<com::IOleObject>(m_control.Get(), com::kIidOleObject)) {
        ole->Close();
        ole->SetClientSite(nullptr);
    }
    m_control.Reset();
}

QStringList EmbeddedControl::Methods() const {
    QStringList names;
    // Methods are the functions in the control's own type information, or none when it offers
    // none.
    if (const com::InterfaceInfo* info = m_control->GetTypeInfo()) {
        for (const auto& f : info->funcs) {
            names << QString::fromStdString(f.name);
        }
    }
    return names;
}

QStringList EmbeddedControl::Events() const {
    QStringList names;
    // With no connected sink no event names are given, so the page is offered no event to attach
    // to.
    if (m_eventInfo != nullptr && m_point) {
        for (const auto& f : m_eventInfo->funcs) {
            names << QString::fromStdString(f.name);
        }
    }
    return names;
}

void EmbeddedControl::Place(int x, int y, int w, int h, bool visible) {
    if (!visible) {
        // A hidden element hides its container where it last stood.
        m_site->hide();
        return;
    }
    // Negative sizes from the page are clamped to 0.
    w = std::max(w, 0);
    h = std::max(h, 0);
    m_site->setGeometry(x, y, w, h);
    // Only the first visible placement activates the control in place, with a rectangle relative
    // to the site widget; m_activated is set even when the control has no IOleObject, and later
    // placements only resize it through IOleInPlaceObject.
    if (!m_activated) {
        if (auto ole = com::QueryAs<com::IOleObject>(m_control.Get(), com::kIidOleObject)) {
            ole->DoVerb(com::Verb::kInPlaceActivate, m_site.get(), {0, 0, w, h});
        }
        m_activated = true;
    } else if (auto inPlace = com::QueryAs<com::IOleInPlaceObject>(m_control.Get(),
                                                                   com::kIidOleInPlaceObject)) {
        inPlace->SetObjectRects({0, 0, w, h});
    }
    m_site->show();
    // Raising keeps the site above the view's other children.
    m_site->raise();
}

}  // namespace control::host
