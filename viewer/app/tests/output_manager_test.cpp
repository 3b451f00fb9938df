// The output manager and its video window on a window in memory: the active gate, redraws only
// for changed texts, slots, snapshots decoded back from their JPEG files, and calls from the
// decode, frame and GUI threads at once.
#include "viewer/app/output_manager.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>
#include <cerrno>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "testing/temp_folder.h"
#include "viewer/core/system_env.h"

namespace viewer {
namespace {

using platform::video::DeviceFaults;
using platform::video::kFourCCBGRA;
using platform::video::kFourCCYUY2;
using platform::video::MemoryPresenter;
using platform::video::Rect;
using platform::video::VideoDevice;

// The capture area passed to every Open call in this file, including the call on the faulty device
// and the refused call on slot 6.
constexpr Rect kArea{0, 0, 2048, 1536};

// Keeps every text passed to Show, in order, so a test can compare the whole sequence. For
// example, after a failed start it expects exactly one kNoSurfaceText.
class RecordingPrompt final : public platform::Prompt {
public:
    std::vector<std::string> shown;
    void Show(std::string_view text) override { shown.emplace_back(text); }
};

// The audio output built by the manager's factory. Open checks the format the manager asks for
// (8000 Hz, 16 bits, 1000-byte chunks) and reports success. Push only adds the byte count to a
// counter that the test reads.
class CountingAudio final : public AudioOutput {
public:
    explicit CountingAudio(std::atomic<long long>& pushed) : m_pushed(pushed) {}
    int Open(QWidget*, int rate, int bits, int chunk) override {
        EXPECT_EQ(rate, 8000);
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(chunk, 1000);
        return 1;
    }
    void Close() override {}
    void Push(const uint8_t*, size_t bytes, bool) override {
        m_pushed += static_cast<long long>(bytes);
    }

private:
    // This points at the counter owned by Outputs, so the audio object must not outlive the
    // Outputs that made it.
    std::atomic<long long>& m_pushed;
};

// Builds a tightly packed 4-byte-per-pixel buffer in blue, green, red, alpha order from a 0xRRGGBB
// value. For example, 0x2040C0 gives the bytes C0 40 20 FF. The size_t cast keeps width * height *
// 4 from overflowing int.
std::vector<uint8_t> Solid(int width, int height, uint32_t rgb) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = static_cast<uint8_t>(rgb);
        pixels[i + 1] = static_cast<uint8_t>(rgb >> 8);
        pixels[i + 2] = static_cast<uint8_t>(rgb >> 16);
        pixels[i + 3] = 0xFF;
    }
    return pixels;
}

// Member order matters here. The prompt and the counter are declared before the manager, so they
// are built before it and destroyed after it. The factory lambda reaches the counter through this.
struct Outputs {
    RecordingPrompt prompt;
    std::atomic<long long> pushed{0};
    MemoryPresenter window{{640, 480}};
    COutputManager manager{prompt, [this] { return std::make_unique<CountingAudio>(pushed); }};
    // Opens slot 0 on the 640x480 memory window. By default the display covers the whole window
    // and the input is BGRA.
    int Open(Rect display = {0, 0, 640, 480}, uint32_t fourcc = kFourCCBGRA) {
        return manager.Open(0, &window, kArea, display, fourcc);
    }
};

TEST(OutputManagerTest, PicturesWaitForActivation) {
    Outputs o;
    ASSERT_EQ(o.Open(), 1);
    const auto pixels = Solid(320, 240, 0xFF0000);
    o.manager.DrawFrame(0, {kFourCCBGRA, 320, 240, pixels.data()});
    o.manager.ShowImage(0, kImageVideo);
    // Before Activate, neither a frame nor an image request presents anything.
    EXPECT_EQ(o.window.Presentations(), 0);
    // Texts and flags still reach the renderer while inactive.
    o.manager.SetTextLine(0, 1, "kept");
    EXPECT_EQ(o.manager.Window(0)->TextLine(1), "kept");
    EXPECT_EQ(o.window.Presentations(), 0);

    o.manager.Activate(0);
    o.manager.DrawFrame(0, {kFourCCBGRA, 320, 240, pixels.data()});
    // After activation the 320x240 frame is scaled to the 640x480 display, so the window's centre
    // is red. The mask drops the top byte so that only colour is compared.
    EXPECT_EQ(o.window.Pixel(320, 240) & 0xFFFFFF, 0xFF0000u);
    o.manager.Deactivate(0);
    EXPECT_EQ(o.window.Pixel(320, 240) & 0xFFFFFF, 0u);  // black image 0
    // After Deactivate, both frames and icon changes must leave the presentation count unchanged.
    const int shown = o.window.Presentations();
    o.manager.DrawFrame(0, {kFourCCBGRA, 320, 240, pixels.data()});
    o.manager.SetSpeakerIcon(0, true);
    EXPECT_EQ(o.window.Presentations(), shown);
}

TEST(OutputManagerTest, RedrawsOnlyForChangesAndMicWaitsForTheNext) {
    Outputs o;
    ASSERT_EQ(o.Open(), 1);
    o.manager.Activate(0);
    const int start = o.window.Presentations();
    o.manager.SetTextLine(0, 0, "CAM 1");
    // Setting the same text a second time does not present again, so the two calls count as one.
    o.manager.SetTextLine(0, 0, "CAM 1");
    EXPECT_EQ(o.window.Presentations(), start + 1);
    o.manager.SetTextLine(0, 0, "CAM 2");
    EXPECT_EQ(o.window.Presentations(), start + 2);
    // A mic icon change alone does not present.
    o.manager.SetMicIcon(0, true);
    EXPECT_EQ(o.window.Presentations(), start + 2);
    // A speaker icon change presents at once, making three presentations in all.
    o.manager.SetSpeakerIcon(0, true);
    EXPECT_EQ(o.window.Presentations(), start + 3);
}

TEST(OutputManagerTest, SlotsOpenOnceAndEmptySlotsDoNothing) {
    Outputs o;
    ASSERT_EQ(o.Open(), 1);
    CVideoWindow* first = o.manager.Window(0);
    // A second Open on an already open slot returns 0 and keeps the same window object.
    EXPECT_EQ(o.Open(), 0);
    EXPECT_EQ(o.manager.Window(0), first);
    // These indices are negative, unopened or out of range. Each call must do nothing, the
    // snapshot must report a nonzero error, and Window must return null.
    for (int index : {-1, 1, 5, 6, 1000}) {
        o.manager.Activate(index);
        o.manager.SetTextLine(index, 0, "x");
        o.manager.PushAudio(index, nullptr, 10, false);
        EXPECT_NE(o.manager.Snapshot(index, "/nonexistent/x.jpg").error, 0);
        EXPECT_EQ(o.manager.Window(index), nullptr);
    }
    // Open refuses slot 6.
    EXPECT_EQ(o.manager.Open(6, &o.window, kArea, {0, 0, 10, 10}, kFourCCBGRA), 0);
    // A push on the open slot reaches CountingAudio with its byte count unchanged, so the counter
    // reads exactly 10.
    o.manager.PushAudio(0, nullptr, 10, false);
    EXPECT_EQ(o.pushed, 10);
    // Close frees the slot, so the next Open on it succeeds again.
    o.manager.Close(0);
    EXPECT_EQ(o.manager.Window(0), nullptr);
    EXPECT_EQ(o.Open(), 1);
}

TEST(OutputManagerTest, StartUpErrorsAreShownOnceAndTheOutputStaysHarmless) {
    RecordingPrompt prompt;
    MemoryPresenter window({640, 480});
    DeviceFaults faults;
    // A 16-bit display paired with YUY2 input makes the surface fail at start.
    faults.displayBitsPerPixel = 16;
    // An empty audio factory; the video device is made from the injected faults instead.
    COutputManager manager(prompt, {}, [faults] { return std::make_unique<VideoDevice>(faults); });
    // Open still reports success and shows the surface text exactly once. After that, draws, texts
    // and snapshots present nothing, and the snapshot fails.
    EXPECT_EQ(manager.Open(0, &window, kArea, {0, 0, 640, 480}, kFourCCYUY2), 1);
    EXPECT_EQ(prompt.shown, std::vector<std::string>{kNoSurfaceText});
    manager.Activate(0);
    const auto pixels = Solid(64, 48, 0x123456);
    manager.DrawFrame(0, {kFourCCYUY2, 64, 48, pixels.data()});
    manager.SetTextLine(0, 2, "EVENT : Cr");
    EXPECT_NE(manager.Snapshot(0, "/tmp/never-written.jpg").error, 0);
    EXPECT_EQ(window.Presentations(), 0);
}

// Width and height come from the JPEG header; rgb holds 3 bytes per pixel. rgb is empty when
// decoding fails, and width and height stay 0 when the header cannot be read.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Reads the header first so the buffer can be sized before decompressing. A pitch of 0 means rows
// are packed at width * 3 bytes. The handle is destroyed on every path.
Decoded DecodeJpeg(const std::vector<uint8_t>& bytes) {
    Decoded out;
    tjhandle handle = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &out.width, &out.height,
                            &subsampling, &colourspace) == 0) {
        out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
        if (tjDecompress2(handle, bytes.data(), bytes.size(), out.rgb.data(), out.width, 0,
                          out.height, TJPF_RGB, 0) != 0) {
            // Clearing rgb lets callers detect a failed decode by checking for emptiness.
            out.rgb.clear();
        }
    }
    tjDestroy(handle);
    return out;
}

// Quality 100 makes every quantiser 1.
bool AllQuantisersOne(const std::vector<uint8_t>& bytes) {
    int tables = 0;
    // Scans for the JPEG quantisation-table marker 0xFF 0xDB. Starting at 2 skips the
    // start-of-image marker, and i + 4 keeps both length bytes inside the buffer.
    for (size_t i = 2; i + 4 < bytes.size(); ++i) {
        if (bytes[i] != 0xFF || bytes[i + 1] != 0xDB) {
            continue;
        }
        // The big-endian length counts its own two bytes, so the segment ends at i + 2 + length.
        // One 8-bit table has length 2 + 1 + 64 = 67, which puts the end at i + 69.
        const size_t length = size_t{bytes[i + 2]} << 8 | bytes[i + 3];
        size_t at = i + 4;
        const size_t end = i + 2 + length;
        while (at < end && end <= bytes.size()) {
            // A nonzero high nibble in the table's first byte marks 16-bit entries.
            const bool wide = (bytes[at] >> 4) != 0;
            ++at;
            for (int k = 0; k < 64; ++k) {
                const int q = wide ? (bytes[at] << 8 | bytes[at + 1]) : bytes[at];
                at += wide ? 2 : 1;
                if (q != 1) {
                    return false;
                }
            }
            ++tables;
        }
        // Skips to the end of the segment; the loop's ++i then lands on the first byte after it.
        i = end - 1;
    }
    // A file without any quantisation table returns false, not true.
    return tables > 0;
}

// Returns the whole file as bytes, or an empty vector if the file cannot be opened.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(OutputManagerTest, SnapshotIsThePictureWithItsOverlayAtItsOwnSize) {
    testing_support::TempFolder folder("viewer-snapshot");
    Outputs o;
    // The display is 352x240, exactly half of the 704x480 frame. The snapshot must come out at the
    // frame size, with the overlay scaled up by 2.
    ASSERT_EQ(o.Open({0, 0, 352, 240}), 1);
    o.manager.Activate(0);
    o.manager.SetTextLine(0, 0, "WWWWWW");
    o.manager.SetSpeakerIcon(0, true);
    // Left half blue, right half yellow: a mirrored or shifted snapshot shows.
    std::vector<uint8_t> pixels = Solid(704, 480, 0x2040C0);
    for (int y = 0; y < 480; ++y) {
        for (int x = 352; x < 704; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * 704 + x) * 4];
            p[0] = 0x20;
            p[1] = 0xD0;
            p[2] = 0xE0;
        }
    }
    o.manager.DrawFrame(0, {kFourCCBGRA, 704, 480, pixels.data()});
    const std::string path = folder.Path() + "/2026-12-12-220000.jpg";
    ASSERT_EQ(o.manager.Snapshot(0, path).error, 0);
    const std::vector<uint8_t> bytes = ReadAll(path);
    EXPECT_TRUE(AllQuantisersOne(bytes));
    const Decoded shot = DecodeJpeg(bytes);
    ASSERT_EQ(shot.width, 704);
    ASSERT_EQ(shot.height, 480);
    ASSERT_FALSE(shot.rgb.empty());
    // The sum of the three channel differences must be under 30, which tolerates JPEG rounding.
    auto near = [&](int x, int y, int r, int g, int b) {
        const uint8_t* p = &shot.rgb[(static_cast<size_t>(y) * 704 + x) * 3];
        return std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) < 30;
    };
    // These are the centres of the left and right halves. Swapped colours would reveal a mirrored
    // snapshot or red and blue exchanged.
    EXPECT_TRUE(near(176, 240, 0x20, 0x40, 0xC0));
    EXPECT_TRUE(near(528, 240, 0xE0, 0xD0, 0x20));
    // The text top left and the speaker icon bottom left, both scaled back up.
    int white = 0;
    // Counts near-white pixels in the top-left band. More than 40 shows that the text overlay was
    // drawn into the snapshot.
    for (int y = 2; y < 40; ++y) {
        for (int x = 2; x < 200; ++x) {
            white += near(x, y, 255, 255, 255);
        }
    }
    EXPECT_GT(white, 40);
    // Display point (18, 222), doubled to (36, 444), must not be plain background: the icon covers
    // it.
    EXPECT_FALSE(near(2 * (2 + 16), 2 * (240 - 2 - 16), 0x20, 0x40, 0xC0));
    // Only the snapshot is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(OutputManagerTest, AFailedSnapshotLeavesNoFileAndSaysSo) {
    testing_support::TempFolder folder("viewer-snapshot");
    Outputs o;
    ASSERT_EQ(o.Open(), 1);
    o.manager.Activate(0);
    const auto pixels = Solid(64, 48, 0x00FF00);
    o.manager.DrawFrame(0, {kFourCCBGRA, 64, 48, pixels.data()});
    // A missing parent folder fails with ENOENT rather than creating the folder.
    EXPECT_EQ(o.manager.Snapshot(0, folder.Path() + "/missing/shot.jpg").error, ENOENT);
    // A folder in the way of the name is passed over like a file: the picture takes the next.
    std::filesystem::create_directory(folder.Path() + "/taken.jpg");
    // The child folder makes taken.jpg a non-empty directory. Snapshot then picks the next free
    // name and returns it in path.
    std::filesystem::create_directory(folder.Path() + "/taken.jpg/inside");
    const media::SnapshotResult taken = o.manager.Snapshot(0, folder.Path() + "/taken.jpg");
    EXPECT_EQ(taken.error, 0);
    EXPECT_EQ(taken.path, folder.Path() + "/taken (2).jpg");
    std::filesystem::remove(taken.path);
    size_t files = 0;
    // With the snapshot removed, a recursive count of zero regular files proves the failed attempt
    // left nothing, not even inside the directory.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path())) {
        files += entry.is_regular_file();
    }
    EXPECT_EQ(files, 0u);
}

// The decode thread's pictures, a frame thread's texts, the audio thread's blocks and the GUI
// thread's rectangles and snapshots at once; ThreadSanitizer watches this one.
TEST(OutputManagerTest, CallsFromEveryThreadAtOnce) {
    testing_support::TempFolder folder("viewer-threads");
    Outputs o;
    ASSERT_EQ(o.Open(), 1);
    o.manager.Activate(0);
    const auto pixels = Solid(320, 240, 0x406080);
    // This flag is shared by all three worker threads. It is atomic so that setting it from the
    // main thread is seen without a data race.
    std::atomic<bool> stop{false};
    std::thread decode([&] {
        while (!stop) {
            o.manager.DrawFrame(0, {kFourCCBGRA, 320, 240, pixels.data()});
        }
    });
    std::thread frames([&] {
        // Four lines and seven suffixes keep the texts changing, so changed-text redraws happen
        // throughout.
        for (int i = 0; !stop; ++i) {
            o.manager.SetTextLine(0, i % 4, " 320X240, 30fps, " + std::to_string(i % 7));
        }
    });
    std::thread audio([&] {
        // 1000 bytes matches the chunk size that CountingAudio::Open checks.
        const uint8_t block[1000] = {};
        while (!stop) {
            o.manager.PushAudio(0, block, sizeof block, false);
        }
    });
    for (int i = 0; i < 20; ++i) {
        // The display grows from 300x200 to 490x390 over the 20 rounds while the other threads
        // keep drawing.
        o.manager.SetDisplayRect(0, {0, 0, 300 + i * 10, 200 + i * 10});
        o.manager.SetSpeakerIcon(0, i % 2);
        // Each one takes a name of its own: only the last is kept.
        std::filesystem::remove(folder.Path() + "/shot.jpg");
        EXPECT_EQ(o.manager.Snapshot(0, folder.Path() + "/shot.jpg").error, 0);
    }
    // Deactivating and reactivating while the threads still run exercises the gate under load.
    o.manager.Deactivate(0);
    o.manager.Activate(0);
    // The threads are stopped and joined before Close, so no manager call overlaps it.
    stop = true;
    decode.join();
    frames.join();
    audio.join();
    o.manager.Close(0);
    EXPECT_GT(o.pushed.load(), 0);
    // The last snapshot has the frame's width of 320, not the display's width.
    EXPECT_EQ(DecodeJpeg(ReadAll(folder.Path() + "/shot.jpg")).width, 320);
}

}  // namespace
}  // namespace viewer
