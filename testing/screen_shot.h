#pragma once
// A screenshot of a picture on a real X server and its comparison with libswscale's BGRA of the
// same picture (test_pictures.h): the error over a band away from the overlay, the overlay's white
// text, and where an icon covers the picture.
#include <QImage>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "testing/qt_widgets.h"

namespace platform::video::testing {

// The screen's pixels in area as RGB32, once the middle of it is no longer black (the server
// paints a little after the widget has its picture); whatever it shows after boundMs otherwise.
inline QImage GrabScreen(const QWidget& onScreen, const QRect& area, int boundMs) {
    QImage shot;
    testing_support::ProcessUntil(
        [&] {
            shot = onScreen.screen()
                       ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                       .toImage()
                       .convertToFormat(QImage::Format_RGB32);
            return shot.pixel(area.width() / 2, area.height() / 2) != qRgb(0, 0, 0);
        },
        boundMs);
    return shot;
}

// Mean absolute difference per colour channel over band, against expected BGRA as wide as shot.
inline double MeanError(const QImage& shot, const std::vector<uint8_t>& expected,
                        const QRect& band) {
    const auto width = static_cast<size_t>(shot.width());
    double error = 0;
    int count = 0;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(shot.constScanLine(y));
        for (int x = band.left(); x <= band.right(); ++x) {
            for (int c = 0; c < 3; ++c) {
                error += std::abs(row[x * 4 + c] -
                                  expected[(static_cast<size_t>(y) * width + x) * 4 + c]);
                ++count;
            }
        }
    }
    return error / count;
}

inline int WhitePixels(const QImage& shot, const QRect& area) {
    int white = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            white += (shot.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
        }
    }
    return white;
}

// Whether the pixel is far from the expected picture: something, an icon, is drawn over it.
inline bool Differs(const QImage& shot, const std::vector<uint8_t>& expected, int x, int y) {
    const QRgb s = shot.pixel(x, y);
    const uint8_t* e =
        &expected[(static_cast<size_t>(y) * static_cast<size_t>(shot.width()) + x) * 4];
    return std::abs(qBlue(s) - e[0]) + std::abs(qGreen(s) - e[1]) + std::abs(qRed(s) - e[2]) > 60;
}

}  // namespace platform::video::testing
