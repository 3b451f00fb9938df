/*
 * Takes pictures presented on any thread, hands them to the GUI thread and paints the newest.
 * Present copies rows into m_writing and passes it to PresentSurface. That swaps it with m_waiting
 * under m_swapMutex and posts at most one pending update through the dispatcher. paintEvent then
 * swaps m_waiting into m_shown. Each swap hands the older surface back to its giver, so a
 * presenter gets back what m_waiting held, after a paint the surface shown before, never the one
 * painted now.
 */
#include "platform/qt/presenter_widget.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <cstring>

namespace platform::video {

PresenterWidget::PresenterWidget(QWidget* parent) : QWidget(parent) {
    // Every pixel is ours: no background erase before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Read once here; without a primary screen the size stays 0 by 0.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        m_screenWidth = screen->size().width();
        m_screenHeight = screen->size().height();
    }
}

PresenterWidget::~PresenterWidget() = default;

Size PresenterWidget::ClientSize() const {
    return {m_clientWidth.load(), m_clientHeight.load()};
}

Size PresenterWidget::ScreenSize() const {
    return {m_screenWidth.load(), m_screenHeight.load()};
}

void PresenterWidget::Present(const uint8_t* bgra, int pitch, Size size) {
    if (size.width <= 0 || size.height <= 0) {
        return;
    }
    std::lock_guard own(m_presentMutex);
    // After each swap m_writing holds whatever m_waiting held, possibly nothing or another size,
    // so the size is checked on every call.
    if (!m_writing || m_writing->Width() != size.width || m_writing->Height() != size.height) {
        m_writing = Surface::Make({size.width, size.height, PixelFormat::kBGRA});
        if (!m_writing) {
            return;
        }
    }
    // Bytes per row for four-byte BGRA, 1920 wide gives 7680; rows are copied one by one because
    // the source pitch and the surface's pitch may differ.
    const size_t row = static_cast<size_t>(size.width) * 4;
    for (int y = 0; y < size.height; ++y) {
        std::memcpy(m_writing->Data() + static_cast<size_t>(m_writing->Pitch()) * y,
                    bgra + static_cast<size_t>(pitch) * y, row);
    }
    // m_writing goes by reference so it comes back holding the surface swapped out.
    PresentSurface(m_writing, size);
}

void PresenterWidget::PresentSurface(std::unique_ptr<Surface>& surface, Size size) {
    // Only what the surface holds can be painted: anything else keeps the last picture.
    if (!surface || !surface->Data() || surface->Format() != PixelFormat::kBGRA ||
        size.width <= 0 || size.height <= 0 || size.width > surface->Width() ||
        size.height > surface->Height()) {
        // Returning here leaves the caller's surface with the caller.
        return;
    }
    {
        std::lock_guard swap(m_swapMutex);
        m_waiting.swap(surface);
        m_waitingSize = size;
        m_waitingFresh = true;
    }
    // Only the first picture since the last update posts one; later ones just replace m_waiting,
    // so pictures nobody painted are dropped rather than queued.
    if (!m_updatePosted.exchange(true)) {
        m_gui.Post([this] {
            // Cleared before update(), so a picture presented while this paint runs posts another
            // update.
            m_updatePosted = false;
            update();
        });
    }
}

void PresenterWidget::TakeWaiting() {
    std::lock_guard swap(m_swapMutex);
    if (m_waitingFresh) {
        m_shown.swap(m_waiting);
        // Sizes swap with their surfaces so each size stays with its picture.
        std::swap(m_shownSize, m_waitingSize);
        m_waitingFresh = false;
        // Counted only when a paint takes a fresh picture.
        m_picturesShown.fetch_add(1, std::memory_order_relaxed);
    }
}

QImage PresenterWidget::ShownView() const {
    if (!m_shown) {
        return {};
    }
    // Wraps the surface's memory; valid while m_shown is, which only the GUI thread changes.
    return QImage(static_cast<const uchar*>(m_shown->Data()), m_shownSize.width, m_shownSize.height,
                  m_shown->Pitch(), QImage::Format_RGB32);
}

QImage PresenterWidget::ShownImage() const {
    // The view shares m_shown's memory, which a later paint may swap away; the copy outlives that.
    return ShownView().copy();
}

void PresenterWidget::paintEvent(QPaintEvent* event) {
    TakeWaiting();
    QPainter painter(this);
    const QRect all = rect();
    const QImage shown = ShownView();
    // Nothing presented yet: the damaged area is painted black.
    if (shown.isNull()) {
        painter.fillRect(event->rect(), Qt::black);
        return;
    }
    painter.drawImage(0, 0, shown);
    // A picture smaller than the window (a resize not drawn yet) leaves black around it.
    if (shown.width() < all.width()) {
        painter.fillRect(QRect(shown.width(), 0, all.width() - shown.width(), all.height()),
                         Qt::black);
    }
    if (shown.height() < all.height()) {
        painter.fillRect(QRect(0, shown.height(), all.width(), all.height() - shown.height()),
                         Qt::black);
    }
}

void PresenterWidget::resizeEvent(QResizeEvent* event) {
    // Stored in atomics so ClientSize can read them on a presenting thread without a lock.
    m_clientWidth = width();
    m_clientHeight = height();
    QWidget::resizeEvent(event);
}

void PresenterWidget::showEvent(QShowEvent* event) {
    m_visible = true;
    QWidget::showEvent(event);
}

void PresenterWidget::hideEvent(QHideEvent* event) {
    m_visible = false;
    QWidget::hideEvent(event);
}

}  // namespace platform::video
