/*
 * Builds the black video window the control uses when no other factory is given: an owned child
 * QWidget filled black, six OSD flags that start all on, an alpha kept within 1..255, and speaker
 * and microphone switches that fail. MakeIdleVideoWindow is the file's only entry point, and the
 * owner passed in must outlive the window because only a reference is kept.
 */
#include "control/module/idle_video_window.h"

#include <QPalette>
#include <QWidget>
#include <algorithm>

namespace control::module {

namespace {

constexpr int32_t kOsdItems = 6;  // stream line, "Rec", (unused), events, speaker, microphone
constexpr int32_t kInitialAlpha = 125;

class IdleVideoWindow final : public VideoWindow {
public:
    IdleVideoWindow(QWidget* parent, VideoWindowOwner& owner)
        : m_widget(std::make_unique<QWidget>(parent)), m_owner(owner) {
        m_widget->setObjectName("CKestrin_Wnd");
        m_widget->setAutoFillBackground(true);
        QPalette palette = m_widget->palette();
        palette.setColor(QPalette::Window, Qt::black);
        m_widget->setPalette(palette);
        m_widget->show();
        std::fill(std::begin(m_osd), std::end(m_osd), true);
    }

    QWidget* Widget() override { return m_widget.get(); }

    bool GetOSD(int32_t item) override {
        // Items outside 0..5 read as off instead of indexing past the array.
        return item >= 0 && item < kOsdItems ? m_osd[item] : false;
    }
    void SetOSD(int32_t item, bool on) override {
        // Any item at or past kOsdItems sets all six at once, so SetOSD(6, false) clears every
        // flag; negative items are ignored.
        if (item >= kOsdItems) {
            std::fill(std::begin(m_osd), std::end(m_osd), on);
        } else if (item >= 0) {
            m_osd[item] = on;
        }
    }
    // Returns 1 whether switching on or off; only switching on raises the error event, with 1 as
    // the device id here and 2 for the microphone.
    int32_t SetUseAud(bool on) override {
        if (on) {
            m_owner.FireErrorMsg(1, 1, u"Not connected");
        }
        return 1;
    }
    int32_t SetUseMic(bool on) override {
        if (on) {
            m_owner.FireErrorMsg(2, 1, u"Not connected");
        }
        return 1;
    }
    int32_t GetTransAlpha() override { return m_alpha; }
    // Out-of-range values are pulled in, so 0 becomes 1 and 300 becomes 255.
    void SetTransAlpha(int32_t alpha) override { m_alpha = std::clamp(alpha, 1, 255); }

private:
    std::unique_ptr<QWidget> m_widget;
    VideoWindowOwner& m_owner;
    bool m_osd[kOsdItems];
    int32_t m_alpha = kInitialAlpha;
};

}  // namespace

std::unique_ptr<VideoWindow> MakeIdleVideoWindow(QWidget* parent, VideoWindowOwner& owner) {
    return std::make_unique<IdleVideoWindow>(parent, owner);
}

}  // namespace control::module
