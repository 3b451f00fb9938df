#include "platform/video/qt/presenter_widget.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <cstring>

namespace platform::video {

PresenterWidget::PresenterWidget(QWidget* parent) : QWidget(parent) {
    // Every pixel is ours: no background erase before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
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
    {
        std::lock_guard own(m_presentMutex);
        if (m_writing.width() != size.width || m_writing.height() != size.height) {
            m_writing = QImage(size.width, size.height, QImage::Format_RGB32);
        }
        const size_t row = static_cast<size_t>(size.width) * 4;
        for (int y = 0; y < size.height; ++y) {
            std::memcpy(m_writing.scanLine(y), bgra + static_cast<size_t>(pitch) * y, row);
        }
        std::lock_guard swap(m_swapMutex);
        m_writing.swap(m_waiting);
        m_waitingFresh = true;
    }
    if (!m_updatePosted.exchange(true)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_updatePosted = false;
                update();
            },
            Qt::QueuedConnection);
    }
}

void PresenterWidget::TakeWaiting() {
    std::lock_guard swap(m_swapMutex);
    if (m_waitingFresh) {
        m_shown.swap(m_waiting);
        m_waitingFresh = false;
    }
}

void PresenterWidget::paintEvent(QPaintEvent* event) {
    TakeWaiting();
    QPainter painter(this);
    const QRect all = rect();
    if (m_shown.isNull()) {
        painter.fillRect(event->rect(), Qt::black);
        return;
    }
    painter.drawImage(0, 0, m_shown);
    // A picture smaller than the window (a resize not drawn yet) leaves black around it.
    if (m_shown.width() < all.width()) {
        painter.fillRect(QRect(m_shown.width(), 0, all.width() - m_shown.width(), all.height()),
                         Qt::black);
    }
    if (m_shown.height() < all.height()) {
        painter.fillRect(QRect(0, m_shown.height(), all.width(), all.height() - m_shown.height()),
                         Qt::black);
    }
}

void PresenterWidget::resizeEvent(QResizeEvent* event) {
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
