#include "control/ui/render_images.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace control::ui {

namespace {

// Paints a 352 x 240 grey gradient, then four rivets, then optionally the word. Gradient example:
// at (0, 0) v = 150; at (351, 239) v = 150 - 39 - 59 = 52, so v stays within 52..150 and fits a
// uchar.
QImage Plate(bool disconnected) {
    QImage image(352, 240, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            // Grey, darkening toward the bottom right.
            const int v = 150 - (x * 40 / image.width()) - (y * 60 / image.height());
            // Three bytes per RGB888 pixel, all set to v for a neutral grey; scanLine gives each
            // row's start, so row padding is skipped.
            row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = static_cast<uchar>(v);
        }
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(60, 60, 60));
    p.setBrush(QColor(200, 200, 200));
    // One rivet of radius 5 sits 14 pixels in from each corner.
    for (const QPoint c : {QPoint(14, 14), QPoint(338, 14), QPoint(14, 226), QPoint(338, 226)}) {
        p.drawEllipse(c, 5, 5);
    }
    if (disconnected) {
        QFont font("DejaVu Sans");
        font.setBold(true);
        font.setPixelSize(30);
        p.setFont(font);
        p.setPen(QColor(200, 200, 200));
        p.drawText(image.rect(), Qt::AlignCenter, "DISCONNECTED");
    }
    return image;
}

}  // namespace

// Only 1 and 3 give the plate; every other index, negative ones included, gives the black frame.
QImage StandInImage(int index) {
    switch (index) {
        case 1:
            return Plate(false);
        case 3:
            return Plate(true);
        default: {
            QImage black(160, 120, QImage::Format_RGB888);
            black.fill(Qt::black);
            return black;
        }
    }
}

QImage OverlayIconImage(OverlayIcon icon) {
    // kJoy has no look and kCount is not an icon: both give a null image, which the overlay skips
    // through isNull.
    if (icon == OverlayIcon::kJoy || icon == OverlayIcon::kCount) {
        return {};
    }
    struct Look {
        QColor fill;
        const char* text;
    };
    // Indexed by the enum's value, so the seven entries must stay in kRec..kRel order.
    static const Look kLooks[] = {
        {QColor(220, 30, 30), "R"},  {QColor(30, 120, 220), "S"}, {QColor(40, 170, 60), "A"},
        {QColor(200, 140, 20), "M"}, {QColor(230, 90, 20), "D"},  {QColor(150, 60, 200), "I"},
        {QColor(20, 170, 170), "O"},
    };
    const Look& look = kLooks[static_cast<int>(icon)];
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(QColor(20, 20, 20));
    p.setBrush(look.fill);
    p.drawRect(2, 2, 27, 27);
    QFont font("DejaVu Sans");
    font.setBold(true);
    font.setPixelSize(18);
    // No render hint and no font smoothing, so every pixel over the transparent fill is fully
    // opaque.
    font.setStyleStrategy(QFont::NoAntialias);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(2, 2, 28, 28), Qt::AlignCenter, look.text);
    return image;
}

}  // namespace control::ui
