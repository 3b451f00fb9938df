/*
 * CRenderFacade::Create wraps a presenter window with a renderer, which is dropped if its Init
 * fails, and an optional sound player from the parts' maker. Every drawing, audio, view and zoom
 * call first checks m_ready and that the renderer or player exists, so before Create finishes or
 * after Destroy it does nothing and returns 0 or the arrow zone. View state is read and changed
 * only inside the renderer's WithView callbacks, and Redraw follows a change that needs it.
 * SoundPlayerAdapter puts CDSoundPlayer behind the RenderSoundPlayer interface.
 */
#include "control/ui/render_facade.h"

#include "control/core/dsound_player.h"
#include "media/pcm_block.h"
#include "platform/trace/notepad_trace.h"

namespace control::ui {

namespace {

class SoundPlayerAdapter final : public RenderSoundPlayer {
public:
    explicit SoundPlayerAdapter(const SoundPlayerTiming& timing)
        : m_player(CDSoundPlayer::DefaultDevice(), timing) {}
    void Push(const media::PcmBlock& block, bool flush) override {
        // The player takes the block by address and the flush flag as 1 or 0.
        m_player.Push(&block, flush ? 1 : 0);
    }
    void Stop() override { m_player.Stop(); }
    CDSoundPlayer& Player() { return m_player; }

private:
    CDSoundPlayer m_player;
};

}  // namespace

std::unique_ptr<RenderSoundPlayer> MakeSoundPlayer(platform::video::Presenter& window,
                                                   const SoundPlayerTiming& timing) {
    auto player = std::make_unique<SoundPlayerAdapter>(timing);
    // Init returns error text on failure; the window's address goes in as an integer handle. On
    // failure the text is traced and no player is returned, so the facade runs without sound.
    if (const char* error = player->Player().Init(reinterpret_cast<uintptr_t>(&window))) {
        platform::NotepadTrace("%s\r\n", error);
        return nullptr;
    }
    return player;
}

std::unique_ptr<CRenderFacade> CRenderFacade::Create(platform::video::Presenter* window,
                                                     const RenderFacadeParts& parts) {
    if (!window) {
        return nullptr;
    }
    auto facade = std::make_unique<CRenderFacade>(Key{});
    facade->m_window = window;
    // With no makeDevice the renderer gets a null device, which fails its start.
    facade->m_renderer =
        std::make_unique<CDDrawRenderer>(parts.makeDevice ? parts.makeDevice() : nullptr);
    // A true result from Init means failure: the renderer is released and dropped, yet the facade
    // is still made, perhaps with only a sound player.
    if (facade->m_renderer->Init(window)) {
        facade->m_renderer->Release();
        facade->m_renderer.reset();
    }
    if (parts.makePlayer) {
        facade->m_player = parts.makePlayer(*window);
    }
    // Set last, so no call reaches a half-built facade.
    facade->m_ready = true;
    return facade;
}

CRenderFacade::~CRenderFacade() {
    Destroy();
}

void CRenderFacade::Destroy() {
    // Cleared first so later calls do nothing; the destructor calls Destroy again, which then
    // finds both members already reset.
    m_ready = false;
    if (m_renderer) {
        m_renderer->Release();
        m_renderer.reset();
    }
    if (m_player) {
        m_player->Stop();
        m_player.reset();
    }
}

void CRenderFacade::DrawFrame(const FrameDrawRecord& record) {
    if (m_ready && m_renderer) {
        m_renderer->DrawFrame(record);
    }
}

void CRenderFacade::PushAudio(const media::PcmBlock& block) {
    if (m_ready && m_player) {
        m_player->Push(block, false);
    }
}

void CRenderFacade::FlushAudio() {
    if (m_ready && m_player) {
        // An empty block with the flush flag set drops what is queued.
        m_player->Push(media::PcmBlock{}, true);
    }
}

void CRenderFacade::ShowImage(int index) {
    if (m_ready && m_renderer) {
        m_renderer->ShowImage(index);
    }
}

void CRenderFacade::Redraw() {
    if (m_ready && m_renderer) {
        m_renderer->Redraw();
    }
}

void CRenderFacade::MarkLivePicture(const OverlayLine& line) {
    if (!m_ready || !m_renderer) {
        return;
    }
    const bool live = m_renderer->WithView([&](RenderViewState& v) {
        if (v.sourceIndex != RenderViewState::kLiveVideo) {
            return false;
        }
        // Slot 3 of the overlay lines is the stream line.
        v.lines[3] = line;
        return true;
    });
    if (live) {
        m_renderer->Redraw();
    }
}

void CRenderFacade::OnSize() {
    if (m_ready && m_renderer) {
        m_renderer->EnsureBackSize();
        m_renderer->Redraw();
    }
}

int CRenderFacade::Grab(GrabRequest* request) {
    return m_ready && m_renderer ? m_renderer->Grab(request) : 0;
}

void CRenderFacade::ShowAudioIcon(int on) {
    if (m_ready && m_renderer) {
        m_renderer->WithView([on](RenderViewState& v) { v.audioIcon = on != 0; });
        m_renderer->Redraw();
    }
}

void CRenderFacade::ShowMicIcon(int on) {
    if (m_ready && m_renderer) {
        m_renderer->WithView([on](RenderViewState& v) { v.micIcon = on != 0; });
        m_renderer->Redraw();
    }
}

int CRenderFacade::GetViewMode() {
    if (!m_ready || !m_renderer) {
        return 0;
    }
    return m_renderer->WithView([](RenderViewState& v) { return v.viewMode; });
}

int CRenderFacade::SetViewMode(int mode) {
    if (!m_ready || !m_renderer) {
        return 0;
    }
    return m_renderer->WithView([mode](RenderViewState& v) {
        // Asking for the current mode returns 1 unchanged; otherwise only 0 or 1 is taken, so
        // asking for 2 while in 0 returns 0 and keeps 0.
        if (v.viewMode == mode) {
            return 1;
        }
        if (mode == 0 || mode == 1) {
            v.viewMode = mode;
            return 1;
        }
        return 0;
    });
}

int CRenderFacade::HitTest(ViewEvent event, Point p) {
    if (!m_ready || !m_renderer) {
        return kZoneArrow;
    }
    // The client rectangle is the window's current size from origin 0,0, read on every call.
    const platform::video::Size size = m_window->ClientSize();
    const Rect client{0, 0, size.width, size.height};
    const ZoomController::Result result = m_renderer->WithView(
        [&](RenderViewState& v) { return m_zoom.HitTest(v, event, p, client); });
    if (result.redraw) {
        m_renderer->Redraw();
    }
    return result.zone;
}

int CRenderFacade::OnViewEvent(ViewEvent event, int data) {
    if (!m_ready || !m_renderer) {
        return 0;
    }
    const bool redraw = m_renderer->WithView(
        [&](RenderViewState& v) { return m_zoom.OnViewEvent(v, event, data); });
    if (redraw) {
        m_renderer->Redraw();
    }
    // Always 0, whether or not the event changed the view.
    return 0;
}

}  // namespace control::ui
