#pragma once
// What the control asks of its one child, the video window: the script calls it forwards, the
// tear-down, and the placement of the editor overlays. Every call has the answer of a window that
// has nothing to show, so a window implements only what it can do; the control's placeholder
// (idle_video_window.h) stands in until the live-view window takes its place.
#include <cstdint>
#include <memory>
#include <string>

class QWidget;

namespace control::module {

// Screen rectangles, as the control measures them for the editor placement.
struct ScreenRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// What the window may call on the control that owns it.
class VideoWindowOwner {
public:
    virtual ~VideoWindowOwner() = default;
    // Any thread: the text is copied before this returns and the page's handlers run later on
    // the GUI thread. On the GUI thread inside a script call it is delivered before that call's
    // result.
    virtual void FireErrorMsg(int32_t deviceId, int32_t error, const std::u16string& text) = 0;
    // GUI thread: a double click on the picture asks for full screen to toggle.
    virtual void ToggleFullScreen() = 0;
    // GUI thread: held while the window runs an operation of its own that may pump events (a
    // modal dialog, a menu); the control does not destroy the window meanwhile.
    virtual void EnterOperation() = 0;
    virtual void LeaveOperation() = 0;
};

class VideoWindow {
public:
    virtual ~VideoWindow() = default;

    // The native window, a child of the control's window; never null.
    virtual QWidget* Widget() = 0;
    // Ends speaker, microphone, connection, pipeline, recording and both editors.
    virtual void Stop() {}
    // Editors sit over the picture in windows of their own; hidden with the control.
    virtual void PlaceEditors(const ScreenRect& control, const ScreenRect& browser, bool visible) {
        (void)control;
        (void)browser;
        (void)visible;
    }
    virtual bool EditorOpen() { return GetMD_On() || GetPM_On(); }

    // The script interface, one operation per method; the method table
    // (kestrin_web_methods.h) names each. true from Play means started.
    virtual bool Play(const std::u16string& ipad, int32_t port, int32_t webPort,
                      const std::u16string& user, const std::u16string& pass,
                      const std::u16string& conInfo) {
        (void)ipad, (void)port, (void)webPort, (void)user, (void)pass, (void)conInfo;
        return false;
    }
    virtual bool GetFullEnable() { return m_fullEnable; }
    virtual void SetFullEnable(bool on) { m_fullEnable = on; }
    virtual bool GetOSD(int32_t) { return false; }
    virtual void SetOSD(int32_t, bool) {}
    virtual std::u16string GetRecPath() { return {}; }
    virtual std::u16string GetRecFolder() { return {}; }
    virtual void SetRecPlan(int32_t) {}
    virtual int32_t GetRecPlan() { return 0; }
    virtual void SetSnapShot(bool) {}
    virtual int32_t SetUseAud(bool) { return 4; }
    virtual int32_t SetUseMic(bool) { return 1; }
    virtual int32_t GetMixer_SPK() { return 0; }
    virtual void SetMixer_SPK(int32_t) {}
    virtual void SetMute_SPK(bool) {}
    virtual int32_t GetMixer_MIC() { return 0; }
    virtual void SetMixer_MIC(int32_t) {}
    virtual void SetMute_MIC(bool) {}
    virtual int32_t GetTransAlpha() { return 0; }
    virtual void SetTransAlpha(int32_t) {}
    virtual void SetMD(int32_t, int32_t) {}
    virtual void SetMD_Off() {}
    virtual void SetMD_Apply() {}
    virtual void SetMD_All(int32_t) {}
    virtual void SetMD_Col(const std::u16string&) {}
    virtual void SetMD_Dat(int32_t, const std::u16string&) {}
    virtual bool GetMD_On() { return false; }
    virtual std::u16string GetMD_XY() { return {}; }
    virtual std::u16string GetMD_Dat(int32_t) { return {}; }
    virtual void SetPM(int32_t, int32_t, int32_t, int32_t) {}
    virtual void SetPM_Off() {}
    virtual void SetPM_Apply() {}
    virtual void SetPM_Col(int32_t, const std::u16string&) {}
    virtual void SetPM_Dat(int32_t, const std::u16string&) {}
    virtual bool GetPM_On() { return false; }
    virtual std::u16string GetPM_XY() { return {}; }
    virtual int32_t GetPM_MaxCol() { return 0; }
    virtual int32_t GetPM_MaxDat() { return 0; }
    virtual std::u16string GetPM_Col(int32_t) { return {}; }
    virtual std::u16string GetPM_Dat(int32_t) { return {}; }
    virtual std::u16string GetCgiExec(const std::u16string& ipad, int32_t webPort,
                                      const std::u16string& user, const std::u16string& pass,
                                      const std::u16string& cmd) {
        (void)ipad, (void)webPort, (void)user, (void)pass, (void)cmd;
        return {};
    }

private:
    bool m_fullEnable = true;
};

// Makes the window as a child of parent; null when it cannot be made (the control then lives on
// without one).
using VideoWindowFactory = std::unique_ptr<VideoWindow> (*)(QWidget* parent,
                                                            VideoWindowOwner& owner);

}  // namespace control::module
