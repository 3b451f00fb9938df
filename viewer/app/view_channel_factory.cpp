#include "viewer/app/view_channel_factory.h"

namespace viewer {

ViewChannelFactory MakeViewChannelFactory(std::string folder) {
    // Until the channel object is part of the build the window runs without one.
    (void)folder;
    return {};
}

}  // namespace viewer
