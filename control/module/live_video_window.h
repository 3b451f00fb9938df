#pragma once
// The live-view window as the control's child: the script calls it can serve go to the video
// window, its reports come back as the control's error event.
#include <memory>

#include "control/module/video_window.h"

namespace control::module {

std::unique_ptr<VideoWindow> MakeLiveVideoWindow(QWidget* parent, VideoWindowOwner& owner);

}  // namespace control::module
