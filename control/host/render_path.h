#pragma once
// How the host's web view draws. Qt WebEngine draws through Qt Quick, by default over OpenGL; on
// a display whose OpenGL is missing (no GLX: a remote X server, a bare Xvfb) or only a software
// rasteriser (Mesa's llvmpipe under Xvfb) the window stays black and the page never runs. The
// host then draws with Qt Quick's software renderer, unless the user chose a backend himself.
#include <optional>
#include <string>
#include <string_view>

namespace control::host {

enum class RenderPath {
    kUsersChoice,  // QT_QUICK_BACKEND or QSG_RHI_BACKEND is set: left as it is
    kOpenGl,
    kSoftware,
};

// True for the renderer string of an OpenGL that rasterises on the processor.
bool IsSoftwareRasteriser(std::string_view renderer);

// The path for the user's backend setting (empty when none) and the renderer of an OpenGL
// context made on this display (none when no context could be made).
RenderPath RenderPathFor(std::string_view usersBackend, const std::optional<std::string>& renderer);

// Probes the display's OpenGL and sets the path; after the application object exists and
// before the first web view.
RenderPath ChooseRenderPath();

}  // namespace control::host
