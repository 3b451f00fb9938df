/*
 * Reports the display hardware and holds off the desktop screen saver. QtDisplaySystem takes the
 * first DRM card entry under its root whose vendor file parses to a nonzero hex id, and lists
 * monitors from Qt's screens. DbusScreenSaver calls Inhibit on the freedesktop ScreenSaver service
 * on the session bus, keeps the returned cookie, and hands it back through UnInhibit in Allow or
 * in its destructor.
 */
#include "viewer/app/qt_display_system.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QScreen>
#include <filesystem>
#include <fstream>

namespace viewer {

namespace {

// PCI vendor id that earns the "NVIDIA" description; any other vendor gets an empty one.
constexpr uint32_t kVendorNvidia = 0x10de;
// Used both as the bus service name and as the interface name of each call.
constexpr char kService[] = "org.freedesktop.ScreenSaver";
constexpr char kPath[] = "/org/freedesktop/ScreenSaver";

// Reads the first whitespace-separated word as hex: "0x10de" gives 0x10de; a missing, empty or
// non-hex file yields 0.
uint32_t ReadHex(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    in >> text;
    try {
        return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
    } catch (...) {
        return 0;
    }
}

// Right and bottom are exclusive: a 1920-wide screen at x 0 gives right 1920, where QRect::right()
// would give 1919.
platform::video::Rect ToRect(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace

QtDisplaySystem::QtDisplaySystem(std::string drmRoot) : m_drmRoot(std::move(drmRoot)) {}

std::optional<AdapterIdentity> QtDisplaySystem::Adapter() {
    // No display at all is the one failure; a machine without a DRM card still draws in software.
    if (QGuiApplication::primaryScreen() == nullptr) {
        return std::nullopt;
    }
    AdapterIdentity identity;
    std::error_code error;
    // The error_code overload makes a missing root an empty loop instead of an exception, leaving
    // the identity default.
    for (const auto& entry : std::filesystem::directory_iterator(m_drmRoot, error)) {
        const std::string name = entry.path().filename().string();
        // Only bare entries such as card0 are adapters; connector entries like card0-HDMI-A-1
        // contain a dash and are skipped.
        if (!name.starts_with("card") || name.find('-') != std::string::npos) {
            continue;
        }
        const uint32_t vendor = ReadHex(entry.path() / "device" / "vendor");
        // Cards whose vendor file is unreadable are passed over; the first readable one, in
        // directory order, fills the identity and ends the loop.
        if (vendor == 0) {
            continue;
        }
        identity.vendorId = vendor;
        identity.deviceId = ReadHex(entry.path() / "device" / "device");
        identity.driver = name;
        identity.description = vendor == kVendorNvidia ? "NVIDIA" : "";
        break;
    }
    return identity;
}

std::vector<MonitorInfo> QtDisplaySystem::Monitors() {
    std::vector<MonitorInfo> monitors;
    for (QScreen* screen : QGuiApplication::screens()) {
        MonitorInfo info;
        info.desktop = ToRect(screen->geometry());
        info.bitsPerPixel = screen->depth();
        monitors.push_back(info);
    }
    return monitors;
}

platform::video::Rect QtDisplaySystem::VirtualScreen() {
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? ToRect(primary->virtualGeometry()) : platform::video::Rect{};
}

DbusScreenSaver::~DbusScreenSaver() {
    Allow();
}

bool DbusScreenSaver::IsActive() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(kService);
    return registered.isValid() && registered.value();
}

void DbusScreenSaver::Inhibit() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A second Inhibit while a cookie is held does nothing; an invalid reply leaves m_held false,
    // so a later Allow does nothing.
    if (m_held || !bus.isConnected()) {
        return;
    }
    QDBusInterface saver(kService, kPath, kService, bus);
    const QDBusReply<unsigned> cookie = saver.call(
        QStringLiteral("Inhibit"), QStringLiteral("halvorin"), QStringLiteral("live video"));
    if (cookie.isValid()) {
        m_cookie = cookie.value();
        m_held = true;
    }
}

void DbusScreenSaver::Allow() {
    if (!m_held) {
        return;
    }
    // The flag is cleared before the call, so with no bus the cookie is still given up and a later
    // Inhibit can take a new one.
    m_held = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusInterface saver(kService, kPath, kService, bus);
        saver.call(QStringLiteral("UnInhibit"), m_cookie);
    }
}

}  // namespace viewer
