#pragma once
// `CGlobal`: the process's skin store. It holds the 24 skin bitmaps (see viewer/core/skin_frame.h
// for what each index is), twelve icons in four groups of three, five colours and three fonts.
// The program loads it once, after the QApplication exists, and releases it before the
// QApplication ends. Bitmaps come from a loader, so a missing one can be shown in tests: it is
// traced as "[index] : bitmap handle is null", stays null and measures 0 x 0.
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "viewer/core/skin_frame.h"

class QWidget;

namespace viewer {

// Colours are kept as 0x00BBGGRR words.
inline constexpr int kSkinColourCount = 5;
inline constexpr int kSkinColourKey = 0;
inline constexpr int kSkinColourBackground = 1;
inline constexpr int kSkinColourCaptionText = 3;
inline constexpr int kSkinFontCount = 3;
inline constexpr int kSkinFontCaption = 1;
inline constexpr int kSkinIconGroups = 4;
inline constexpr int kSkinIconsPerGroup = 3;

QColor ColourFromWord(uint32_t bgr);

class CGlobal {
public:
    using BitmapLoader = std::function<QImage(int index)>;
    using IconLoader = std::function<QIcon()>;

    static CGlobal& Instance();

    // Drops any loaded bitmaps, then asks loader for each index.
    void LoadBitmaps(const BitmapLoader& loader);
    // Drops any icons, then puts loader's icon into all twelve places.
    void LoadIcons(const IconLoader& loader);

    // Out-of-range indexes are ignored (set) or answer 0, null, 0 x 0 or an empty icon (get).
    void SetColour(int index, uint32_t bgr);
    uint32_t GetColour(int index) const;
    const QImage* GetBitmap(int index) const;
    SkinSize GetBitmapSize(int index) const;
    SkinMetrics Metrics() const;
    QIcon GetIcon(int group, int item) const;
    const QFont* GetFont(int index) const;

    // Makes font index of face (a face ending in " Bold" is that face in bold) at points, bold
    // or not, and gives dialog font 0, whichever index was made. Nothing without a dialog or for
    // an index of 3 or more.
    const QFont* CreateFont(QWidget* dialog, int index, const QString& face, int points, bool bold);

    // Forgets bitmaps, icons and fonts (they must not outlive the QApplication).
    void Release();

private:
    std::array<QImage, kSkinBitmapCount> m_bitmaps;
    std::array<QIcon, kSkinIconGroups * kSkinIconsPerGroup> m_icons;
    std::array<uint32_t, kSkinColourCount> m_colours{};
    std::array<std::optional<QFont>, kSkinFontCount> m_fonts;
};

// The program's own skin art, drawn at start-up in the sizes the frame layout expects: caption
// 25 pixels high, 2-pixel edges, 17-pixel caption buttons. Null for indexes outside 0..23.
QImage DrawSkinBitmap(int index);
// The program's icon, a camera lens.
QIcon DrawSkinIcon();

}  // namespace viewer
