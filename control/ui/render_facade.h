#pragma once
// Holds the render child's renderer and sound player (either may have failed to start and be
// absent) and the zoom gestures; every call is safe whatever is missing.
#include <functional>
#include <memory>

#include "control/core/dsound_player.h"
#include "control/core/render_zoom.h"
#include "control/ui/dd_renderer.h"

namespace media {
struct PcmBlock;  // decoded audio as the pipeline hands it on
}

namespace control::ui {

// Where the sound player plugs in: made with the render child's window, gone with it.
class RenderSoundPlayer {
public:
    virtual ~RenderSoundPlayer() = default;
    virtual void Push(const media::PcmBlock& block, bool flush) = 0;
    virtual void Stop() = 0;
};

// The control's own player: the sound player over the sound server, or null when it cannot start.
std::unique_ptr<RenderSoundPlayer> MakeSoundPlayer(platform::video::Presenter& window,
                                                   const SoundPlayerTiming& timing = {});

struct RenderFacadeParts {
    // The display; a null device fails the renderer's start.
    std::function<std::unique_ptr<platform::video::VideoDevice>()> makeDevice = [] {
        return std::make_unique<platform::video::VideoDevice>();
    };
    // Null when the sound output cannot start.
    std::function<std::unique_ptr<RenderSoundPlayer>(platform::video::Presenter&)> makePlayer =
        [](platform::video::Presenter& window) { return MakeSoundPlayer(window); };
};

class CRenderFacade {
public:
    // Null without a window.
    static std::unique_ptr<CRenderFacade> Create(platform::video::Presenter* window,
                                                 const RenderFacadeParts& parts = {});
    ~CRenderFacade();
    CRenderFacade(const CRenderFacade&) = delete;
    CRenderFacade& operator=(const CRenderFacade&) = delete;

    void Destroy();
    void DrawFrame(const FrameDrawRecord& record);
    void PushAudio(const media::PcmBlock& block);
    // Drops the sound queued so far; the player goes on with silence.
    void FlushAudio();
    void ShowImage(int index);
    void Redraw();
    // Redraws the live picture with line as its stream line, until the next picture replaces
    // it; nothing while a stand-in image is shown.
    void MarkLivePicture(const OverlayLine& line);
    void OnSize();
    int Grab(GrabRequest* request);
    void ShowAudioIcon(int on);
    void ShowMicIcon(int on);
    bool HasSoundPlayer() const { return m_ready && m_player; }
    int GetViewMode();
    int SetViewMode(int mode);
    int HitTest(ViewEvent event, Point p);
    int OnViewEvent(ViewEvent event, int data);

    CDDrawRenderer* Renderer() { return m_ready ? m_renderer.get() : nullptr; }

    struct Key {};
    explicit CRenderFacade(Key) {}

private:
    platform::video::Presenter* m_window = nullptr;
    std::unique_ptr<CDDrawRenderer> m_renderer;
    std::unique_ptr<RenderSoundPlayer> m_player;
    bool m_ready = false;
    ZoomController m_zoom;
};

}  // namespace control::ui
