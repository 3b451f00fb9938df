/*
 * Owns an audio player and a video window for each of the six output indices and routes every
 * show, play and text call to the pair at its index. Opening builds both players with no lock held
 * and only then claims the empty slots under the exclusive lock, so a message box raised by a
 * failing start never runs its event loop while the slots are held. Every forwarding call holds
 * the shared lock for its whole length, so Close, which empties a slot under the exclusive lock,
 * waits for any call in flight and then closes the players after releasing it.
 */
#include "viewer/app/output_manager.h"

#include <cerrno>

namespace viewer {

using platform::video::Rect;

namespace {

// Player used when no factory is given or the factory yields null: Open reports 1, so the slot
// counts as playing, and everything pushed is discarded.
class SilentAudio final : public AudioOutput {
public:
    int Open(QWidget*, int, int, int) override { return 1; }
    void Close() override {}
    void Push(const uint8_t*, size_t, bool) override {}
};

// Valid indices are 0 to kOutputCount - 1, that is 0 to 5; each public entry checks this first, so
// an out-of-range call does nothing.
bool InRange(int index) {
    return index >= 0 && index < kOutputCount;
}

}  // namespace

// Passes on only the samples and their byte count; the block's other fields are not used here.
void AudioOutput::PushBlock(const AudioBlock& block, bool flush) {
    Push(block.samples, block.byteCount, flush);
}

COutputManager::COutputManager(platform::Prompt& prompt, AudioOutputFactory audio,
                               DeviceFactory devices)
    : m_prompt(prompt), m_audioFactory(std::move(audio)), m_devices(std::move(devices)) {}

// Every index is closed on destruction, so each player gets its Close before its owner frees it.
COutputManager::~COutputManager() {
    for (int i = 0; i < kOutputCount; ++i) {
        Close(i);
    }
}

// The players start outside the lock: a start-up error shows a message box, whose event loop
// must not find the slots held.
template <class OpenVideo>
int COutputManager::OpenSlots(int index, QWidget* parent, OpenVideo openVideo) {
    if (!InRange(index)) {
        return 0;
    }
    const size_t i = static_cast<size_t>(index);
    {
        // Early check under the shared lock: an index already holding audio returns 0 before any
        // player is built.
        std::shared_lock lock(m_slotsMutex);
        if (m_audio[i]) {
            return 0;
        }
    }
    std::unique_ptr<AudioOutput> audio = m_audioFactory ? m_audioFactory() : nullptr;
    if (!audio) {
        audio = std::make_unique<SilentAudio>();
    }
    // A failed start has told the user already; the slot keeps its player, which plays nothing.
    const bool plays =
        audio->Open(parent, kOutputSampleRate, kOutputBitsPerSample, kOutputChunkBytes) != 0;
    {
        // Re-check under the exclusive lock, since another Open may have filled the slot while
        // this player was starting; this player is then discarded and 0 returned.
        std::unique_lock lock(m_slotsMutex);
        if (m_audio[i]) {
            return 0;
        }
        // Audio is committed before the video window exists; if a window is already in the slot
        // the call returns 0 with the new audio kept.
        m_audio[i] = std::move(audio);
        m_audioPlays[i] = plays;
        if (m_video[i]) {
            return 0;
        }
    }
    // The window is built and opened with no lock held, for the same message-box reason as the
    // audio player.
    auto window = std::make_unique<CVideoWindow>(m_prompt, m_devices);
    openVideo(*window);
    // Third check: a racing Open may have placed a window meanwhile, and this one is discarded.
    // The result is 1 only when this call filled both slots.
    std::unique_lock lock(m_slotsMutex);
    if (m_video[i]) {
        return 0;
    }
    m_video[i] = std::move(window);
    return 1;
}

int COutputManager::Open(int index, QWidget* parent, Rect area, Rect display, uint32_t fourcc) {
    return OpenSlots(index, parent,
                     [&](CVideoWindow& window) { window.Open(parent, area, display, fourcc); });
}

// Presenter path: the audio player is opened with a null parent.
int COutputManager::Open(int index, platform::video::Presenter* presenter, Rect area, Rect display,
                         uint32_t fourcc) {
    return OpenSlots(index, nullptr,
                     [&](CVideoWindow& window) { window.Open(presenter, area, display, fourcc); });
}

void COutputManager::Close(int index) {
    if (!InRange(index)) {
        return;
    }
    // Both players are moved out under the exclusive lock, which waits for every shared-locked
    // call, and closed after it is released, so their own Close runs with the slots free.
    std::unique_ptr<AudioOutput> audio;
    std::unique_ptr<CVideoWindow> video;
    {
        std::unique_lock lock(m_slotsMutex);
        audio = std::move(m_audio[static_cast<size_t>(index)]);
        video = std::move(m_video[static_cast<size_t>(index)]);
        m_audioPlays[static_cast<size_t>(index)] = false;
    }
    if (audio) {
        audio->Close();
    }
    if (video) {
        video->Close();
    }
}

// True only when the slot holds a player whose Open returned nonzero; the silent player counts as
// playing.
bool COutputManager::CanPlaySound(int index) const {
    if (!InRange(index)) {
        return false;
    }
    std::shared_lock lock(m_slotsMutex);
    return m_audio[static_cast<size_t>(index)] != nullptr &&
           m_audioPlays[static_cast<size_t>(index)];
}

// The shared lock is held across call, so the window cannot be closed in the middle of it; an
// empty slot skips call.
template <class Call>
void COutputManager::WithWindow(int index, Call call) const {
    if (!InRange(index)) {
        return;
    }
    std::shared_lock lock(m_slotsMutex);
    if (CVideoWindow* window = m_video[static_cast<size_t>(index)].get()) {
        call(*window);
    }
}

void COutputManager::SetOffset(int index, int x, int y) {
    WithWindow(index, [&](CVideoWindow& w) { w.SetOffset(x, y); });
}

void COutputManager::Activate(int index) {
    WithWindow(index, [](CVideoWindow& w) { w.Activate(); });
}

void COutputManager::Deactivate(int index) {
    WithWindow(index, [](CVideoWindow& w) { w.Deactivate(); });
}

void COutputManager::SetDisplayRect(int index, Rect display) {
    WithWindow(index, [&](CVideoWindow& w) { w.SetDisplayRect(display); });
}

void COutputManager::SetSpeakerIcon(int index, bool on) {
    WithWindow(index, [&](CVideoWindow& w) { w.SetSpeakerIcon(on); });
}

void COutputManager::SetMicIcon(int index, bool on) {
    WithWindow(index, [&](CVideoWindow& w) { w.SetMicIcon(on); });
}

void COutputManager::SetRegion(int index, int region, const std::array<int, 5>& values) {
    WithWindow(index, [&](CVideoWindow& w) { w.SetRegion(region, values); });
}

media::SnapshotResult COutputManager::Snapshot(int index, const std::string& path) {
    // An empty slot or a bad index yields ENODATA with an empty payload; otherwise the window's
    // own result replaces it.
    media::SnapshotResult result{ENODATA, {}};
    WithWindow(index, [&](CVideoWindow& w) { result = w.Snapshot(path); });
    return result;
}

// Raw PCM is passed as given; the player was opened at kOutputSampleRate and kOutputBitsPerSample,
// and nothing here converts.
void COutputManager::PushAudio(int index, const uint8_t* pcm, size_t bytes, bool flush) {
    if (!InRange(index)) {
        return;
    }
    std::shared_lock lock(m_slotsMutex);
    if (AudioOutput* audio = m_audio[static_cast<size_t>(index)].get()) {
        audio->Push(pcm, bytes, flush);
    }
}

void COutputManager::PushAudio(int index, const AudioBlock& block, bool flush) {
    if (!InRange(index)) {
        return;
    }
    std::shared_lock lock(m_slotsMutex);
    if (AudioOutput* audio = m_audio[static_cast<size_t>(index)].get()) {
        audio->PushBlock(block, flush);
    }
}

void COutputManager::DrawFrame(int index, const RendererPicture& picture) {
    WithWindow(index, [&](CVideoWindow& w) { w.DrawFrame(picture); });
}

void COutputManager::ShowImage(int index, int image) {
    WithWindow(index, [&](CVideoWindow& w) { w.ShowImage(image); });
}

void COutputManager::SetTextLine(int index, int line, std::string text) {
    WithWindow(index, [&](CVideoWindow& w) { w.SetTextLine(line, std::move(text), true); });
}

// The pointer is read under the shared lock but used after it is released; it stays valid only
// until that index is closed.
CVideoWindow* COutputManager::Window(int index) const {
    if (!InRange(index)) {
        return nullptr;
    }
    std::shared_lock lock(m_slotsMutex);
    return m_video[static_cast<size_t>(index)].get();
}

}  // namespace viewer
