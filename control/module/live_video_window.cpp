#include "control/module/live_video_window.h"

#include <QString>
#include <algorithm>

#include "control/ui/kestrin_wnd.h"

namespace control::module {

namespace {

std::string Utf8(const std::u16string& text) {
    return QString::fromStdU16String(text).toStdString();
}

class LiveVideoWindow final : public VideoWindow, public ui::VideoWindowOwner {
public:
    LiveVideoWindow(QWidget* parent, module::VideoWindowOwner& owner)
        : m_owner(owner), m_window(std::make_unique<ui::CKestrin_Wnd>(this, parent)) {
        m_window->setObjectName("CKestrin_Wnd");
        m_window->show();
    }
    ~LiveVideoWindow() override { m_window->Stop(); }

    QWidget* Widget() override { return m_window.get(); }
    void Stop() override { m_window->Stop(); }

    bool Play(const std::u16string& ipad, int32_t port, int32_t webPort, const std::u16string& user,
              const std::u16string& pass, const std::u16string& conInfo) override {
        if (port < 0 || webPort < 0) {
            return false;
        }
        return m_window->Play(Utf8(ipad), static_cast<uint32_t>(port),
                              static_cast<uint32_t>(webPort), Utf8(user), Utf8(pass),
                              Utf8(conInfo)) != 0;
    }
    bool GetFullEnable() override { return m_fullEnable; }
    void SetFullEnable(bool on) override {
        m_fullEnable = on;
        m_window->SetFullScreenEnabled(on);
    }
    bool GetOSD(int32_t item) override { return m_window->GetOSD(item) != 0; }
    void SetOSD(int32_t item, bool on) override { m_window->SetOSD(item, on ? 1 : 0); }
    // Without a connection the switches say so through the error event.
    int32_t SetUseAud(bool on) override {
        if (!m_window->HasConnection()) {
            if (on) {
                m_owner.FireErrorMsg(1, 1, u"Not connected");
            }
            return 1;
        }
        return VideoWindow::SetUseAud(on);
    }
    int32_t SetUseMic(bool on) override {
        if (!m_window->HasConnection()) {
            if (on) {
                m_owner.FireErrorMsg(2, 1, u"Not connected");
            }
            return 1;
        }
        return VideoWindow::SetUseMic(on);
    }
    // The editors' opacity, kept here until the editors sit over the picture.
    int32_t GetTransAlpha() override { return m_alpha; }
    void SetTransAlpha(int32_t alpha) override { m_alpha = std::clamp(alpha, 1, 255); }

private:
    void OnErrorMessage(int device, uint32_t code, const std::string& text) override {
        m_owner.FireErrorMsg(device, static_cast<int32_t>(code),
                             QString::fromStdString(text).toStdU16String());
    }
    void ToggleFullScreen() override { m_owner.ToggleFullScreen(); }

    module::VideoWindowOwner& m_owner;
    bool m_fullEnable = true;
    int32_t m_alpha = 125;
    std::unique_ptr<ui::CKestrin_Wnd> m_window;
};

}  // namespace

std::unique_ptr<VideoWindow> MakeLiveVideoWindow(QWidget* parent, VideoWindowOwner& owner) {
    return std::make_unique<LiveVideoWindow>(parent, owner);
}

}  // namespace control::module
