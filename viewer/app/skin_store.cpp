/*
 * Keeps the process-wide skin store (bitmaps, icons, colours and fonts held in fixed arrays behind
 * range-checked accessors) and draws the program's own skin art. CGlobal::Instance() returns one
 * function-local object. LoadBitmaps and LoadIcons fill it from loaders, and DrawSkinBitmap and
 * DrawSkinIcon are the drawn art such loaders can return. Metrics() turns the loaded bitmaps into
 * the sizes the frame layout uses, so missing art measures 0 x 0. Release() empties the Qt objects
 * so none outlives the application.
 */
#include "viewer/app/skin_store.h"

#include <QPainter>
#include <QWidget>

#include "platform/trace/notepad_trace.h"

namespace viewer {

// The red byte is the lowest. Example: 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF.
QColor ColourFromWord(uint32_t bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

CGlobal& CGlobal::Instance() {
    // Built on the first call; C++ makes that first construction happen once even when several
    // threads call it.
    static CGlobal global;
    return global;
}

void CGlobal::LoadBitmaps(const BitmapLoader& loader) {
    for (int i = 0; i < kSkinBitmapCount; ++i) {
        // With no loader every index stays null, and each null index is traced.
        m_bitmaps[i] = loader ? loader(i) : QImage();
        if (m_bitmaps[i].isNull()) {
            platform::NotepadTrace("[%d] : bitmap handle is null\n", i);
        }
    }
}

void CGlobal::LoadIcons(const IconLoader& loader) {
    const QIcon icon = loader ? loader() : QIcon();
    // The one icon fills every group and item.
    m_icons.fill(icon);
}

void CGlobal::SetColour(int index, uint32_t bgr) {
    if (index >= 0 && index < kSkinColourCount) {
        m_colours[index] = bgr;
    }
}

uint32_t CGlobal::GetColour(int index) const {
    return index >= 0 && index < kSkinColourCount ? m_colours[index] : 0;
}

const QImage* CGlobal::GetBitmap(int index) const {
    if (index < 0 || index >= kSkinBitmapCount || m_bitmaps[index].isNull()) {
        return nullptr;
    }
    return &m_bitmaps[index];
}

SkinSize CGlobal::GetBitmapSize(int index) const {
    const QImage* image = GetBitmap(index);
    return image ? SkinSize{image->width(), image->height()} : SkinSize{};
}

SkinMetrics CGlobal::Metrics() const {
    SkinMetrics metrics;
    for (int i = 0; i < kSkinBitmapCount; ++i) {
        metrics.sizes[i] = GetBitmapSize(i);
    }
    return metrics;
}

QIcon CGlobal::GetIcon(int group, int item) const {
    if (group < 0 || group >= kSkinIconGroups || item < 0 || item >= kSkinIconsPerGroup) {
        return {};
    }
    return m_icons[group * kSkinIconsPerGroup + item];
}

const QFont* CGlobal::GetFont(int index) const {
    if (index < 0 || index >= kSkinFontCount || !m_fonts[index]) {
        return nullptr;
    }
    // Points into the stored optional, so the pointer stays valid until the slot is remade or
    // Release resets it.
    return &*m_fonts[index];
}

const QFont* CGlobal::CreateFont(QWidget* dialog, int index, const QString& face, int points,
                                 bool bold) {
    if (index < 0 || index >= kSkinFontCount || dialog == nullptr) {
        return nullptr;
    }
    QString family = face;
    bool heavy = bold;
    static const QString kBoldSuffix = QStringLiteral(" Bold");
    // A face such as "Sans Bold" becomes family "Sans" in bold, whatever bold was passed.
    if (family.endsWith(kBoldSuffix)) {
        family.chop(kBoldSuffix.size());
        heavy = true;
    }
    QFont font(family);
    // A point size of zero or less is raised to 1.
    font.setPointSize(points > 0 ? points : 1);
    font.setWeight(heavy ? QFont::Bold : QFont::Normal);
    font.setItalic(false);
    m_fonts[index] = font;
    // The dialog gets font 0 whenever slot 0 holds one, even when another index was just made;
    // before slot 0 exists the dialog's font is left alone.
    if (m_fonts[0]) {
        dialog->setFont(*m_fonts[0]);
    }
    return &*m_fonts[index];
}

void CGlobal::Release() {
    m_bitmaps.fill(QImage());
    m_icons.fill(QIcon());
    for (auto& font : m_fonts) {
        font.reset();
    }
}

namespace {

const QColor kCaptionTop(0x4A, 0x4A, 0x4A);
const QColor kCaptionBottom(0x1C, 0x1C, 0x1C);
const QColor kEdge(0x3A, 0x3A, 0x3A);
const QColor kGlyph(0xC8, 0xC8, 0xC8);

constexpr int kCaptionHeight = 25;
constexpr int kButton = 17;

QImage Blank(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(kEdge);
    return image;
}

QImage CaptionStrip(int w) {
    // A vertical gradient the caption's full height, closed by a one-pixel line of the edge colour
    // along its bottom row.
    QImage image(w, kCaptionHeight, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 0, kCaptionHeight);
    gradient.setColorAt(0, kCaptionTop);
    gradient.setColorAt(1, kCaptionBottom);
    p.fillRect(image.rect(), gradient);
    p.setPen(kEdge);
    p.drawLine(0, kCaptionHeight - 1, w - 1, kCaptionHeight - 1);
    return image;
}

enum class Glyph { kClose, kMaximise, kMinimise, kRestore, kNone };

// shade 0 normal, 1 hover, 2 pressed.
QImage Button(Glyph glyph, int shade) {
    QImage image(kButton, kButton, QImage::Format_RGB32);
    const QColor faces[] = {QColor(0x30, 0x30, 0x30), QColor(0x50, 0x50, 0x50),
                            QColor(0x10, 0x10, 0x10)};
    // shade indexes faces directly; every caller in this file passes 0, 1 or 2.
    image.fill(faces[shade]);
    QPainter p(&image);
    p.setPen(QColor(0x60, 0x60, 0x60));
    p.drawRect(0, 0, kButton - 1, kButton - 1);
    // A pressed button draws its glyph one pixel right and down; a hovered close glyph takes its
    // own colour.
    const int o = shade == 2 ? 1 : 0;
    QPen pen(glyph == Glyph::kClose && shade == 1 ? QColor(0xFF, 0x60, 0x40) : kGlyph);
    pen.setWidth(2);
    p.setPen(pen);
    switch (glyph) {
        case Glyph::kClose:
            p.drawLine(5 + o, 5 + o, 11 + o, 11 + o);
            p.drawLine(11 + o, 5 + o, 5 + o, 11 + o);
            break;
        case Glyph::kMaximise:
            p.drawRect(4 + o, 4 + o, 8, 8);
            break;
        case Glyph::kMinimise:
            p.drawLine(4 + o, 12 + o, 12 + o, 12 + o);
            break;
        case Glyph::kRestore:
            p.drawRect(4 + o, 7 + o, 6, 6);
            p.drawLine(7 + o, 4 + o, 13 + o, 4 + o);
            p.drawLine(13 + o, 4 + o, 13 + o, 10 + o);
            break;
        case Glyph::kNone:
            break;
    }
    return image;
}

}  // namespace

QImage DrawSkinBitmap(int index) {
    switch (index) {
        case kSkinCaptionLeft:
            // The three caption pieces are 40, 8 and 30 pixels wide, all kCaptionHeight high.
            return CaptionStrip(40);
        case kSkinCaptionMiddle:
            return CaptionStrip(8);
        case kSkinCaptionRight:
            return CaptionStrip(30);
        case 3:
        case 4:
        case 5:
            // Each button occupies three consecutive indexes in the order normal, hover, pressed,
            // so index minus the first index gives the shade.
            return Button(Glyph::kClose, index - 3);
        case 9:
        case 10:
        case 11:
            return Button(Glyph::kMaximise, index - 9);
        case 12:
        case 13:
        case 14:
            return Button(Glyph::kMinimise, index - 12);
        case 15:
        case 16:
        case 17:
            return Button(Glyph::kRestore, index - 15);
        case 6:
        case 7:
        case 8:
        case 18:
            // These indexes get a plain, glyphless button face.
            return Button(Glyph::kNone, 0);
        case kSkinLeftEdge:
        case kSkinRightEdge:
            // Side edges are 2 wide, the bottom edge 2 high, and the bottom corners 2 by 2.
            return Blank(2, 8);
        case kSkinBottomLeft:
        case kSkinBottomRight:
            return Blank(2, 2);
        case kSkinBottomEdge:
            return Blank(8, 2);
        default:
            // Any other index returns a null image, which LoadBitmaps then traces.
            return {};
    }
}

QIcon DrawSkinIcon() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x30, 0x72, 0x99));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 8, 28, 18), 4, 4);
    p.setBrush(QColor(0xC8, 0xC8, 0xC8));
    p.drawEllipse(QPointF(16, 17), 7, 7);
    p.setBrush(QColor(0x10, 0x10, 0x10));
    p.drawEllipse(QPointF(16, 17), 4, 4);
    p.setBrush(QColor(0x30, 0x72, 0x99));
    p.drawRect(QRectF(9, 4, 8, 5));
    return QIcon(QPixmap::fromImage(image));
}

}  // namespace viewer
