#pragma once
// A Qt widget as the presenter: pictures presented from any thread land in one of three surfaces
// (written, waiting, shown) that change hands by a pointer swap, and the GUI thread paints the
// newest. Neither side holds the lock for more than the swap, and the presenting side never gets
// back the surface being painted.
#include <QImage>
#include <QWidget>
#include <atomic>
#include <mutex>

#include "platform/qt/qt_dispatcher.h"

#include "platform/video/presenter.h"

namespace platform::video {

class PresenterWidget : public QWidget, public Presenter {
public:
    explicit PresenterWidget(QWidget* parent = nullptr);
    ~PresenterWidget() override;

    bool IsVisible() const override { return m_visible.load(); }
    Size ClientSize() const override;
    Size ScreenSize() const override;
    void Present(const uint8_t* bgra, int pitch, Size size) override;
    void PresentSurface(std::unique_ptr<Surface>& surface, Size size) override;

    // A copy of the picture the widget paints now (GUI thread).
    QImage ShownImage() const;
    // Pictures that reached the screen: each presented picture a paint took, not those a newer
    // one replaced before any paint (any thread).
    uint64_t PicturesShown() const { return m_picturesShown.load(std::memory_order_relaxed); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void TakeWaiting();

    QImage ShownView() const;

    std::mutex m_swapMutex;
    std::unique_ptr<Surface> m_writing;  // Present's own, under m_presentMutex
    std::unique_ptr<Surface> m_waiting;  // under m_swapMutex
    Size m_waitingSize;                  // under m_swapMutex
    bool m_waitingFresh = false;         // under m_swapMutex
    std::unique_ptr<Surface> m_shown;    // GUI thread
    Size m_shownSize;                    // GUI thread
    std::atomic<bool> m_updatePosted{false};
    std::atomic<uint64_t> m_picturesShown{0};
    std::atomic<bool> m_visible{false};
    std::atomic<int> m_clientWidth{0};
    std::atomic<int> m_clientHeight{0};
    std::atomic<int> m_screenWidth{0};
    std::atomic<int> m_screenHeight{0};
    std::mutex m_presentMutex;     // one copying presenter at a time owns m_writing
    platform::QtDispatcher m_gui;  // last: closed first when the widget goes
};

}  // namespace platform::video
