#pragma once
// Everything the channel shows or plays goes through here, by output index (0 to 5): an audio
// player and a video window per index, each made on opening and owned until closing. Calls on an
// empty slot or an index out of range do nothing. Pictures, audio blocks and texts may arrive on
// any thread while the GUI thread opens, closes and snapshots: the slots are guarded, and a
// close waits for the call in flight on that output.
#include <QWidget>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "platform/ui/prompt.h"
#include "viewer/app/video_window.h"
#include "viewer/core/stream_pipeline.h"

namespace viewer {

// The audio player's seam (its own class lives with the sound output).
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    virtual int Open(QWidget* parent, int sampleRate, int bitsPerSample, int chunkBytes) = 0;
    virtual void Close() = 0;
    virtual void Push(const uint8_t* pcm, size_t bytes, bool flush) = 0;
    // A decoded block with its own rate and channels; players that only know the rate they
    // were opened with take its samples.
    virtual void PushBlock(const AudioBlock& block, bool flush);
};

using AudioOutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

inline constexpr int kOutputCount = 6;
inline constexpr int kOutputSampleRate = 8000;
inline constexpr int kOutputBitsPerSample = 16;
inline constexpr int kOutputChunkBytes = 1000;

class COutputManager {
public:
    // Without an audio factory the audio slots hold players that drop what they are given.
    explicit COutputManager(platform::Prompt& prompt, AudioOutputFactory audio = {},
                            DeviceFactory devices = {});
    ~COutputManager();
    COutputManager(const COutputManager&) = delete;
    COutputManager& operator=(const COutputManager&) = delete;

    // 0 when the index is taken (nothing changes) or out of range, else 1 whatever the players'
    // own start-up gave.
    int Open(int index, QWidget* parent, platform::video::Rect area, platform::video::Rect display,
             uint32_t fourcc);
    int Open(int index, platform::video::Presenter* presenter, platform::video::Rect area,
             platform::video::Rect display, uint32_t fourcc);
    void Close(int index);
    void SetOffset(int index, int x, int y);
    void Activate(int index);
    void Deactivate(int index);
    void SetDisplayRect(int index, platform::video::Rect display);
    void SetSpeakerIcon(int index, bool on);
    void SetMicIcon(int index, bool on);
    void SetRegion(int index, int region, const std::array<int, 5>& values);
    media::SnapshotResult Snapshot(int index, const std::string& path);
    void PushAudio(int index, const uint8_t* pcm, size_t bytes, bool flush);
    void PushAudio(int index, const AudioBlock& block, bool flush);
    void DrawFrame(int index, const RendererPicture& picture);
    void ShowImage(int index, int image);
    void SetTextLine(int index, int line, std::string text);

    // Whether the index's audio player started and can play; false for an empty slot.
    bool CanPlaySound(int index) const;

    // The window of an index, for the owner's layout and for tests; null when empty.
    CVideoWindow* Window(int index) const;

private:
    template <class Open>
    int OpenSlots(int index, QWidget* parent, Open openVideo);
    template <class Call>
    void WithWindow(int index, Call call) const;

    platform::Prompt& m_prompt;
    AudioOutputFactory m_audioFactory;
    DeviceFactory m_devices;
    mutable std::shared_mutex m_slotsMutex;
    std::array<std::unique_ptr<AudioOutput>, kOutputCount> m_audio;
    std::array<std::unique_ptr<CVideoWindow>, kOutputCount> m_video;
    std::array<bool, kOutputCount> m_audioPlays{};
};

}  // namespace viewer
