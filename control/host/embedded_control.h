#pragma once
// One control on the page: the site window placed over the element's box (a child of the view,
// so the browser window is the control's grandparent), the control activated in place in it, and
// the sink that receives its events.
#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <memory>

#include "platform/com/connection_point.h"
#include "platform/com/ole_object.h"

class QWidget;

namespace control::host {

class HostPage;

class EmbeddedControl {
public:
    EmbeddedControl(int handle, platform::com::ComPtr<platform::com::IDispatch> control,
                    QWidget* view, HostPage& page);
    // Disconnects the events, closes the control and releases it.
    ~EmbeddedControl();
    EmbeddedControl(const EmbeddedControl&) = delete;
    EmbeddedControl& operator=(const EmbeddedControl&) = delete;

    int Handle() const { return m_handle; }
    platform::com::IDispatch* Dispatch() const { return m_control.Get(); }
    QStringList Methods() const;
    QStringList Events() const;
    // Viewport coordinates of the element's box.
    void Place(int x, int y, int w, int h, bool visible);
    QWidget* Site() const { return m_site.get(); }

private:
    class Sink;
    class ClientSite;

    int m_handle;
    platform::com::ComPtr<platform::com::IDispatch> m_control;
    const platform::com::InterfaceInfo* m_eventInfo = nullptr;
    std::unique_ptr<QWidget> m_site;
    std::unique_ptr<Sink> m_sink;
    std::unique_ptr<ClientSite> m_clientSite;
    platform::com::ComPtr<platform::com::IConnectionPoint> m_point;
    uint32_t m_cookie = 0;
    bool m_activated = false;
};

// Variants and the page's JSON values: {"t": "i"|"r"|"b"|"s"|"n"|"u", "v": value}.
QJsonValue ToWire(const platform::com::Variant& value);
platform::com::Variant FromWire(const QJsonValue& wire);

}  // namespace control::host
