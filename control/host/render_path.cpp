/*
 * Decides how Qt Quick, and so the web view, draws. OpenGlRenderer makes a context current on an
 * offscreen surface and reads GL_RENDERER; RenderPathFor turns that string into a path.
 * ChooseRenderPath leaves an explicit backend alone and switches Qt Quick to software only when
 * the probe finds no usable OpenGL.
 */
#include "control/host/render_path.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <algorithm>
#include <array>
#include <cctype>

namespace control::host {

namespace {

std::optional<std::string> OpenGlRenderer() {
    QOpenGLContext context;
    if (!context.create()) {
        return std::nullopt;
    }
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) {
        return std::nullopt;
    }
    // The driver may return no string. That is treated the same as having no context.
    const auto* text = context.functions()->glGetString(GL_RENDERER);
    std::optional<std::string> renderer =
        text != nullptr ? std::optional<std::string>(reinterpret_cast<const char*>(text))
                        : std::nullopt;
    context.doneCurrent();
    return renderer;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

// The match is case-insensitive and on substrings: "LLVMpipe" lowercases to "llvmpipe" and
// matches.
bool IsSoftwareRasteriser(std::string_view renderer) {
    constexpr std::array<std::string_view, 4> kSoftware = {"llvmpipe", "softpipe", "swrast",
                                                           "software rasterizer"};
    const std::string lower = Lower(renderer);
    return std::any_of(kSoftware.begin(), kSoftware.end(), [&](std::string_view name) {
        return lower.find(name) != std::string::npos;
    });
}

RenderPath RenderPathFor(std::string_view usersBackend,
                         const std::optional<std::string>& renderer) {
    if (!usersBackend.empty()) {
        return RenderPath::kUsersChoice;
    }
    // No context, an empty renderer name or a software rasteriser all lead to the software
    // renderer.
    if (!renderer || renderer->empty() || IsSoftwareRasteriser(*renderer)) {
        return RenderPath::kSoftware;
    }
    return RenderPath::kOpenGl;
}

RenderPath ChooseRenderPath() {
    // Either variable alone is enough, because a non-empty part makes the joined value non-empty.
    const QByteArray backend = qgetenv("QT_QUICK_BACKEND") + qgetenv("QSG_RHI_BACKEND");
    if (!backend.isEmpty()) {
        return RenderPath::kUsersChoice;
    }
    const RenderPath path = RenderPathFor({}, OpenGlRenderer());
    if (path == RenderPath::kSoftware) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    return path;
}

}  // namespace control::host
