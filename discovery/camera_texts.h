#pragma once
// The texts a camera row shows from a find reply, the same in Sevrano's camera list and in
// Halvorin's finder list.
#include <string>
#include <string_view>

namespace discovery {

// A camera text as the list shows it. Control characters (C0, DEL, and C1 as the list reads the
// 8-bit texts as Latin-1) become '?', so a line break or an invisible character from the network
// can neither split a row nor hide what the camera sent.
std::string CameraListText(std::string_view text);

// A row's running number, "%2d".
std::string CameraRowNumber(int number);

}  // namespace discovery
