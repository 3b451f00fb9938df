#pragma once
// The pictures the renderer shows while no video runs, the overlay's icons and the pan cursors:
// drawn here in code, so no artwork file ships with the control.
#include <QImage>

namespace control::ui {

// 0 and 2: black 160 x 120; 1: a 352 x 240 grey plate with a dark gradient and four rivets;
// 3: the same plate saying DISCONNECTED. 24-bit RGB.
QImage StandInImage(int index);

enum class OverlayIcon { kRec, kSch, kAud, kMic, kMot, kSen, kRel, kJoy, kCount };
// 32 x 32 with on/off alpha (blended edges would mix with the overlay's key colour); null for kJoy.
QImage OverlayIconImage(OverlayIcon icon);

}  // namespace control::ui
