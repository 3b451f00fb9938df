// Which way the host draws: the user's backend setting wins; otherwise OpenGL only when the
// display gives a context that is not a software rasteriser.
#include "control/host/render_path.h"

#include <gtest/gtest.h>

namespace {

using control::host::RenderPath;
using control::host::RenderPathFor;

TEST(RenderPathTest, OpenGlOnlyWhenTheDisplayHasHardwareAndTheUserChoseNothing) {
    struct Case {
        const char* what;
        const char* backend;
        std::optional<std::string> renderer;
        RenderPath path;
    };
    const Case cases[] = {
        {"no OpenGL context", "", std::nullopt, RenderPath::kSoftware},
        {"empty renderer", "", std::string(), RenderPath::kSoftware},
        {"Mesa under Xvfb", "", std::string("llvmpipe (LLVM 15.0.6, 256 bits)"),
         RenderPath::kSoftware},
        {"old Mesa", "", std::string("Software Rasterizer"), RenderPath::kSoftware},
        {"softpipe", "", std::string("softpipe"), RenderPath::kSoftware},
        {"a graphics card", "", std::string("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"),
         RenderPath::kOpenGl},
        {"another", "", std::string("NVIDIA GeForce GTX 1050/PCIe/SSE2"), RenderPath::kOpenGl},
        {"the user's software", "software", std::nullopt, RenderPath::kUsersChoice},
        {"the user's OpenGL on llvmpipe", "opengl", std::string("llvmpipe"),
         RenderPath::kUsersChoice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RenderPathFor(c.backend, c.renderer), c.path);
    }
}

}  // namespace
