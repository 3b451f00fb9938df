#pragma once
// The video window the control makes until the live-view window takes its place: a black area
// that shows nothing and answers every call as a window with no connection does. Play fails at
// once; switching the speaker or microphone on reports "Not connected" through the event.
#include "control/module/video_window.h"

namespace control::module {

std::unique_ptr<VideoWindow> MakeIdleVideoWindow(QWidget* parent, VideoWindowOwner& owner);

}  // namespace control::module
