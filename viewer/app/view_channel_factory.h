#pragma once
// The channel the program's main window plays with, its recordings and snapshots under folder
// (empty: the user's data folder).
#include <string>

#include "viewer/app/halvorin_dlg.h"

namespace viewer {

ViewChannelFactory MakeViewChannelFactory(std::string folder);

}  // namespace viewer
