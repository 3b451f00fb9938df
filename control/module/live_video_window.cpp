/*
 * Wraps the UI's live-view window as the control's VideoWindow. Script calls arrive with UTF-16
 * text and int32 or bool arguments. They are converted to UTF-8 strings and 0/1 integers, then
 * passed to the window or to its editor host. Reports travel the other way: the window calls this
 * object as its VideoWindowOwner, and this object forwards them to the control's owner as the
 * error event or a full-screen toggle. The window is created and shown in the constructor and
 * stopped in the destructor, and MakeLiveVideoWindow is the only way to get one.
 */
#include "control/module/live_video_window.h"

#include <QRect>
#include <QString>

#include "control/module/cgi_command.h"
#include "control/ui/editor_host.h"
#include "control/ui/kestrin_wnd.h"

namespace control::module {

namespace {

// Converts through QString; every text argument bound for the window passes through here.
std::string Utf8(const std::u16string& text) {
    return QString::fromStdU16String(text).toStdString();
}

std::u16string Utf16(const std::string& text) {
    return QString::fromStdString(text).toStdU16String();
}

// Serves as the control's video window and also as the owner the UI window reports to, handing
// itself to the window it creates.
class LiveVideoWindow final : public VideoWindow, public ui::VideoWindowOwner {
public:
    // Members initialise in declaration order, so m_owner and m_fullEnable are already set when
    // the window is created with this object as its owner.
    LiveVideoWindow(QWidget* parent, module::VideoWindowOwner& owner)
        : m_owner(owner), m_window(std::make_unique<ui::CKestrin_Wnd>(this, parent)) {
        m_window->setObjectName("CKestrin_Wnd");
        m_window->show();
    }
    // Stops the window before m_window destroys it.
    ~LiveVideoWindow() override { m_window->Stop(); }

    QWidget* Widget() override { return m_window.get(); }
    void Stop() override { m_window->Stop(); }

    bool Play(const std::u16string& ipad, int32_t port, int32_t webPort, const std::u16string& user,
              const std::u16string& pass, const std::u16string& conInfo) override {
        // A negative port cannot be cast to the unsigned port, so Play fails at once and the page
        // sees StartedAsCode's 1.
        if (port < 0 || webPort < 0) {
            return false;
        }
        // Any nonzero return from the window counts as started.
        return m_window->Play(Utf8(ipad), static_cast<uint32_t>(port),
                              static_cast<uint32_t>(webPort), Utf8(user), Utf8(pass),
                              Utf8(conInfo)) != 0;
    }
    // Answers the last value set, which is true until SetFullEnable is called; the window is not
    // asked.
    bool GetFullEnable() override { return m_fullEnable; }
    void SetFullEnable(bool on) override {
        m_fullEnable = on;
        m_window->SetFullScreenEnabled(on);
    }
    // The window's integer flag is read as on when nonzero.
    bool GetOSD(int32_t item) override { return m_window->GetOSD(item) != 0; }
    void SetOSD(int32_t item, bool on) override { m_window->SetOSD(item, on ? 1 : 0); }
    // Speaker, microphone and the mixer: the window fires the error event itself.
    int32_t SetUseAud(bool on) override { return m_window->SetUseAud(on ? 1 : 0); }
    int32_t SetUseMic(bool on) override { return m_window->SetUseMic(on ? 1 : 0); }
    void SetMute_SPK(bool on) override { m_window->SetMute_SPK(on ? 1 : 0); }
    void SetMute_MIC(bool on) override { m_window->SetMute_MIC(on ? 1 : 0); }
    int32_t GetMixer_SPK() override { return m_window->GetMixer_SPK(); }
    void SetMixer_SPK(int32_t percent) override { m_window->SetMixer_SPK(percent); }
    int32_t GetMixer_MIC() override { return m_window->GetMixer_MIC(); }
    void SetMixer_MIC(int32_t percent) override { m_window->SetMixer_MIC(percent); }

    // Recording plan, record folder and snapshots.
    std::u16string GetRecPath() override { return Utf16(m_window->GetRecPath()); }
    std::u16string GetRecFolder() override {
        // The folder dialog runs a loop of its own: the control must not go meanwhile.
        m_owner.EnterOperation();
        std::u16string folder = Utf16(m_window->GetRecFolder());
        // The count is left only after the dialog has returned and its folder has been converted.
        m_owner.LeaveOperation();
        return folder;
    }
    void SetRecPlan(int32_t plan) override { m_window->SetRecPlan(plan); }
    int32_t GetRecPlan() override { return m_window->GetRecPlan(); }
    void SetSnapShot(bool jpeg) override { m_window->SetSnapShot(jpeg); }

    // The editors over the picture.
    bool EditorOpen() override { return Editors().AnyOpen(); }
    void PlaceEditors(const ScreenRect& control, const ScreenRect& browser, bool visible) override {
        // ScreenRect's right and bottom are one past the edge, while QRect's two-corner form takes
        // the last pixel, so 1 is taken off: left 10 and right 110 give a QRect 100 wide.
        const auto rect = [](const ScreenRect& r) {
            return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
        };
        Editors().PlaceEditors(rect(control), rect(browser), visible);
    }
    int32_t GetTransAlpha() override { return Editors().GetTransAlpha(); }
    void SetTransAlpha(int32_t alpha) override { Editors().SetTransAlpha(alpha); }
    void SetMD(int32_t columns, int32_t rows) override { Editors().SetMD(columns, rows); }
    void SetMD_Off() override { Editors().SetMD_Off(); }
    void SetMD_Apply() override { Editors().SetMD_Apply(); }
    void SetMD_All(int32_t value) override { Editors().SetMD_All(value); }
    void SetMD_Col(const std::u16string& text) override { Editors().SetMD_Col(Utf8(text)); }
    void SetMD_Dat(int32_t row, const std::u16string& text) override {
        Editors().SetMD_Dat(row, Utf8(text));
    }
    bool GetMD_On() override { return Editors().GetMD_On() != 0; }
    std::u16string GetMD_XY() override { return Utf16(Editors().GetMD_XY()); }
    std::u16string GetMD_Dat(int32_t row) override { return Utf16(Editors().GetMD_Dat(row)); }
    void SetPM(int32_t x, int32_t y, int32_t colours, int32_t zones) override {
        Editors().SetPM(x, y, colours, zones);
    }
    void SetPM_Off() override { Editors().SetPM_Off(); }
    void SetPM_Apply() override { Editors().SetPM_Apply(); }
    void SetPM_Col(int32_t index, const std::u16string& text) override {
        Editors().SetPM_Col(index, Utf8(text));
    }
    void SetPM_Dat(int32_t index, const std::u16string& text) override {
        Editors().SetPM_Dat(index, Utf8(text));
    }
    bool GetPM_On() override { return Editors().GetPM_On() != 0; }
    std::u16string GetPM_XY() override { return Utf16(Editors().GetPM_XY()); }
    int32_t GetPM_MaxCol() override { return Editors().GetPM_MaxCol(); }
    int32_t GetPM_MaxDat() override { return Editors().GetPM_MaxDat(); }
    std::u16string GetPM_Col(int32_t index) override { return Utf16(Editors().GetPM_Col(index)); }
    std::u16string GetPM_Dat(int32_t index) override { return Utf16(Editors().GetPM_Dat(index)); }

    // Beside the live view: the window's connection is not involved.
    std::u16string GetCgiExec(const std::u16string& ipad, int32_t webPort,
                              const std::u16string& user, const std::u16string& pass,
                              const std::u16string& cmd) override {
        // Uses only the address, web port and credentials passed here, whether or not Play has
        // run.
        return RunCgiCommand({ipad, webPort, user, pass, cmd});
    }

private:
    // Called by the UI window; the unsigned code is cast for the event, so codes above 2147483647
    // reach the page negative.
    void OnErrorMessage(int device, uint32_t code, const std::string& text) override {
        m_owner.FireErrorMsg(device, static_cast<int32_t>(code),
                             QString::fromStdString(text).toStdU16String());
    }
    // The window's request is passed straight to the control's owner.
    void ToggleFullScreen() override { m_owner.ToggleFullScreen(); }

    module::VideoWindowOwner& m_owner;
    // The editor host belongs to the window and is reachable only while m_window lives.
    ui::CEditorHost& Editors() { return m_window->Editors(); }

    bool m_fullEnable = true;
    std::unique_ptr<ui::CKestrin_Wnd> m_window;
};

}  // namespace

std::unique_ptr<VideoWindow> MakeLiveVideoWindow(QWidget* parent, VideoWindowOwner& owner) {
    return std::make_unique<LiveVideoWindow>(parent, owner);
}

}  // namespace control::module
